# The Linux release: what `cmake --install` puts where, and the Debian package CPack makes of it.
# `cmake --build DIR --target package` in a Release tree writes DIR/regremove_VERSION_ARCH.deb.
include(GNUInstallDirs)

# The man pages carry the version and go out compressed, as man-db reads them and Debian ships them.
# gzip -n keeps the name and time out of the file, so that the same sources give the same package.
set(REGTOOLS_MAN_PAGES)
foreach(page regremove drivetype)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
                     COMMAND gzip -9 -n -f -k ${page}.1
                     DEPENDS ${PROJECT_BINARY_DIR}/man/${page}.1
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man VERBATIM)
  list(APPEND REGTOOLS_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${REGTOOLS_MAN_PAGES})

# Debian wants the changes of a package beside its copyright, in its own changelog format.
configure_file(${PROJECT_SOURCE_DIR}/cmake/package-deb.changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
                   COMMAND gzip -9 -n -f -k changelog
                   DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
                   WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc VERBATIM)
add_custom_target(deb_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)

# Directories made by the install get the usual modes whatever the umask of the one who packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
install(TARGETS regremove drivetype RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${REGTOOLS_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/regremove RENAME copyright)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/regremove)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME regremove)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove Windows registry keys and values from hive files")
set(CPACK_PACKAGE_CONTACT "regtools maintainers <maintainers@regtools.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs load are read from the programs themselves, never listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description: CPack puts the summary above it and indents it as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "regremove removes one registry key with its values and whole subtree, or one
value of a key, from Windows registry hive files offline (a mounted Windows
disk, a virtual machine image, a profile's NTUSER.DAT), with the options,
messages and exit codes of the Windows tool. Dirty hives are brought up to
date from their transaction logs first, the whole hive is checked before it
is trusted, and the file is replaced whole or not at all.

drivetype prints the drive-type code of the file system holding a path.")
# A Debug tree would ship unoptimised programs: the package is made from a Release build only.
set(CPACK_REGTOOLS_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-deb-check.cmake)
include(CPack)
