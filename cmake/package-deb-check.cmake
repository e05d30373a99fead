# Read by cpack when it runs: a package is made from a Release tree only, so that what is shipped is the
# optimised program that was tested as such, never a Debug build.
if(NOT CPACK_REGTOOLS_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "regremove packages are made from a Release build (this tree is "
                      "'${CPACK_REGTOOLS_BUILD_TYPE}'): cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release")
endif()
