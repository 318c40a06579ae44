# The labels of the GoogleTest tests, set by their names once discovery has
# listed them: CTest reads this file after the files of the discovered
# tests.  The runs of the test command choose by label (CMakePresets.json,
# scripts/valgrind.sh):
#
#   threads        starts a thread: the library's worker pool or std::thread,
#                  and every test of voralex_batch_tests, each of which runs
#                  voralex-batch (which computes on a pool, at several -j);
#                  the ThreadSanitizer run takes these
#   address-limit  limits the process's address space, in which
#                  ThreadSanitizer cannot start
#   faults         a floating-point fault transcript, which the clang run
#                  takes to show the flags raised and tested as under GCC
#   fp-report      must end in a floating-point report, which valgrind
#                  (raising no flags) cannot give: valgrind leaves these out

# Name patterns of each label in voralex_tests and voralex_batch_text_tests.
set(_voralex_threads "Threads")
set(_voralex_address_limit "MoreThanCanStart")
set(_voralex_faults "Fault|Overflow|FloatingPoint|RunTimeError")
set(_voralex_fp_report
    "OverflowingExtrapolatedRateIsRunTimeError|ZeroRiskAtFullPrevalenceIsARunTimeError"
    "|OverflowBehindFiniteIntegrandIsARunTimeError"
    "|AFloatingPointFaultRejectsTheRowAndTheRunGoesOn|FaultyTable\\.OneMessageWithTheFileTheLineAndTheReason")
string(CONCAT _voralex_fp_report ${_voralex_fp_report})

# Labels `test`, a thread test whatever its name when `threads` is true.
function(_voralex_label test threads)
  set(labels "")
  if(threads OR test MATCHES "${_voralex_threads}")
    list(APPEND labels threads)
  endif()
  if(test MATCHES "${_voralex_address_limit}")
    list(APPEND labels address-limit)
  endif()
  if(test MATCHES "${_voralex_faults}")
    list(APPEND labels faults)
  endif()
  if(test MATCHES "${_voralex_fp_report}")
    list(APPEND labels fp-report)
  endif()
  if(labels)
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
  endif()
endfunction()

foreach(_voralex_test IN LISTS voralex_tests_TESTS voralex_batch_text_tests_TESTS)
  _voralex_label("${_voralex_test}" FALSE)
endforeach()
foreach(_voralex_test IN LISTS voralex_batch_tests_TESTS)
  _voralex_label("${_voralex_test}" TRUE)
endforeach()
