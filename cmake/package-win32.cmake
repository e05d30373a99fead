# The Windows release: `cmake --build --preset win32 --target package` makes
# regremove-VERSION-win32.zip with the three programs, the README and the licence.
install(TARGETS regremove regremove-con drivetype RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME regremove)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME regremove-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_VENDOR "The regtools authors")
include(CPack)
