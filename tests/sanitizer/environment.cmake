# Read by CTest before it runs the sanitizer build's tests (the top
# CMakeLists.txt lists it in TEST_INCLUDE_FILES): every test, and every program
# a test starts, inherits these settings, whether CTest is run by hand or by
# scripts/test.sh. Options already set by the caller come last and win.
#
# A leak fails the run except those in lsan.supp; undefined behaviour stops
# the test at its first report, so that it fails instead of scrolling past.
function(ombrix_sanitizer_option variable ours)
  if("$ENV{${variable}}" STREQUAL "")
    set(ENV{${variable}} "${ours}")
  else()
    set(ENV{${variable}} "${ours}:$ENV{${variable}}")
  endif()
endfunction()

ombrix_sanitizer_option(ASAN_OPTIONS "detect_leaks=1:check_initialization_order=1")
ombrix_sanitizer_option(LSAN_OPTIONS
  "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
ombrix_sanitizer_option(UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")
