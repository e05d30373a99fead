# The Wine prefixes of this build tree, one per architecture, and how a test runs in one. Every Wine
# test runs in both: the 32-bit Windows that the tools were first written for, and 64-bit Windows,
# where they run under WOW64 with the registry's 32-bit view. Each prefix is made once per build tree
# (wineboot is slow) and its wineserver is started and stopped around the tests that need it.
set(WINE_SH ${CMAKE_SOURCE_DIR}/scripts/wine.sh)
set(WINE_ARCHES win32 win64)
set(WINE_PREFIX_win32 ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_PREFIX_win64 ${CMAKE_BINARY_DIR}/wineprefix64)

foreach(arch IN LISTS WINE_ARCHES)
  add_test(NAME wine_up.${arch} COMMAND bash ${WINE_SH} up ${WINE_PREFIX_${arch}} ${arch})
  set_tests_properties(wine_up.${arch} PROPERTIES FIXTURES_SETUP wine_${arch})
  add_test(NAME wine_down.${arch} COMMAND bash ${WINE_SH} down ${WINE_PREFIX_${arch}})
  set_tests_properties(wine_down.${arch} PROPERTIES FIXTURES_CLEANUP wine_${arch})
endforeach()

# wine_test(NAME ARCH COMMAND...): a test in that architecture's prefix, alone in its registry.
function(wine_test name arch)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_${arch} RESOURCE_LOCK wine_registry_${arch})
endfunction()

# wine_run_test(NAME ARCH PROGRAM ARG...): a Windows program run in that prefix, its exit code the test's.
function(wine_run_test name arch)
  wine_test(${name} ${arch} bash ${WINE_SH} run ${WINE_PREFIX_${arch}} ${ARGN})
endfunction()
