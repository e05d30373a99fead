# Each Windows product carries an application manifest and a version resource (cmake/product.rc.in).
#   product_resources(TARGET "What it does")
function(product_resources target description)
  set(RC_NAME ${target})
  set(RC_DESCRIPTION "${description}")
  set(RC_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/product.manifest)
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/product.rc.in ${rc} @ONLY)
  # windres reads the manifest itself; make a change to it rebuild the resource.
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${RC_MANIFEST})
  target_sources(${target} PRIVATE ${rc})
endfunction()
