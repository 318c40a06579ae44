// Stops, the run-time error report and floating-point faults.
#include "recio/stop.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fpflags.h"
#include "recio/state.h"

namespace voralex::recio {

namespace detail {

[[noreturn]] void finish(int status) {
  State& s = state();
  if (s.exit_hook != nullptr) {
    s.stopping = false;
    s.exit_hook(status);
  }
  std::_Exit(status);
}

}  // namespace detail

namespace {

void write_stderr(std::string_view bytes) noexcept {
  io::OutBuffer& err = detail::state().stderr_buf;
  // Nothing is left to report a failure of standard error to.
  static_cast<void>(err.write(bytes) && err.flush());
}

}  // namespace

[[noreturn]] void stop(std::string_view text, int status) {
  detail::State& s = detail::state();
  if (s.stopping) runtime_error(EIO, "stop", {}, "The program failed while it was stopping.");
  s.stopping = true;
  const bool was_pending = s.screen.pending;
  if (was_pending) detail::put_stdout("\r\n");
  detail::put_stdout(text);
  detail::put_stdout("\r\n");
  std::string failed;
  if (!detail::close_all(&failed)) {
    const int err = errno;
    s.stopping = false;
    runtime_error(err, "close", failed,
                  "Writing out " + failed + " failed: " + std::strerror(err) + ".");
  }
  if (was_pending) detail::put_stdout("\r\n");
  // The stop text is the last thing written: a failure to write it out is
  // reported like any other failed write.
  detail::flush_stdout();
  detail::finish(status);
}

[[noreturn]] void stop_plain() { stop("Stop - Program terminated.", kExitDone); }

[[noreturn]] void stop_aborted() { stop("[Aborted]", kExitAborted); }

[[noreturn]] void runtime_error(int code, std::string_view operation, std::string_view file,
                                std::string_view message) {
  detail::State& s = detail::state();
  if (!s.stopping) {
    s.stopping = true;
    // Everything written before the failing operation reaches its file; a
    // stream that fails again here is not reported a second time.
    s.stdout_buf.flush();
    for (detail::Unit& u : s.units) {
      if (u.kind == detail::Kind::kFile) u.out->flush();
    }
  }
  std::string report = "\r\nrun-time error " + std::to_string(code) + " " + std::string(operation);
  if (!file.empty()) report += " " + std::string(file);
  report += "\r\n";
  report += message;
  report += "\r\n";
  write_stderr(report);
  for (detail::Unit& u : s.units) {
    if (u.kind == detail::Kind::kFile) u.out->close();
  }
  s.stdout_buf.discard();
  s.stdout_buf.attach_fd(STDOUT_FILENO);
  detail::finish(kExitError);
}

void report_fp_fault(FpFault fault) {
  switch (fault) {
    case FpFault::kNone:
      return;
    case FpFault::kInvalidOperation:
      runtime_error(kInvalidOperation, "floating-point invalid operation", {},
                    "An arithmetic operation had no defined result (such as zero divided by zero).");
    case FpFault::kDivisionByZero:
      runtime_error(kDivisionByZero, "floating-point division by zero", {},
                    "A number was divided by zero.");
    case FpFault::kOverflow:
      break;
  }
  runtime_error(kOverflow, "floating-point overflow", {},
                "A result was too large for its number format.");
}

void check_fp_faults() {
  const FpFault fault = raised_fp_fault();
  if (fault == FpFault::kNone) return;
  clear_fp_faults();
  report_fp_fault(fault);
}

}  // namespace voralex::recio
