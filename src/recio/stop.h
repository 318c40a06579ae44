// Stops, the run-time error report, and floating-point faults.
#pragma once

#include <string_view>

#include "base/fpflags.h"

namespace voralex::recio {

// Exit statuses of the process.
inline constexpr int kExitDone = 0;     // a stop: "Finished.", the plain stop
inline constexpr int kExitError = 1;    // the run-time error report
// The stop "[Aborted]" (input ended during start-up, a faulty data file).
// This program's own choice: a run that did nothing is not reported as a
// success, so a script can tell it from a finished one.
inline constexpr int kExitAborted = 2;

/// Stop with a stop text: a pending screen line is ended, the text and a line
/// end go to standard output, every stream is closed, and the process ends
/// with `status`.  A failure to write the screen or a file on the way is the
/// run-time error report instead (exit status 1).
[[noreturn]] void stop(std::string_view text, int status = kExitDone);

/// The plain stop: as stop(), with "Stop - Program terminated.", status 0.
[[noreturn]] void stop_plain();

/// The stop of a run that did nothing: as stop(), with "[Aborted]", status
/// kExitAborted.
[[noreturn]] void stop_aborted();

// Run-time error codes: an errno value for a failed system operation, or one
// of these for a failure that the system does not report itself.
enum RuntimeCode : int {
  kRecordTooLong = 1001,   // a line of more than 130 characters typed at a console
  kEndOfInput = 1002,      // input ended where the program has no branch for it
  kFileTooLarge = 1003,    // a file read past the most bytes its stream reads (limit_reading)
  kInvalidOperation = 1207,
  kDivisionByZero = 1208,
  kOverflow = 1209,
};

// The run-time error report on standard error: a line end, "run-time error ",
// the code, the operation and the file name, a line end, the message and a
// line end.  Buffered output is written out first; exit status 1.
[[noreturn]] void runtime_error(int code, std::string_view operation, std::string_view file,
                                std::string_view message);

/// The run-time error report of `fault` (an invalid operation, a division by
/// zero or an overflow); returns at once for FpFault::kNone.
void report_fp_fault(FpFault fault);

/// The run-time error report if a floating-point fault has been raised since
/// the last clear_fp_faults() (base/fpflags.h); returns when none was.
void check_fp_faults();

}  // namespace voralex::recio
