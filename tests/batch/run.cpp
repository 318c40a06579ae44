/*
 * Turns the batch tests' requests into sessions of the shared process runner. The helpers
 * run_batch, shell and run_calculator each fill a RunSpec and hand it to run, which copies it into
 * a SessionSpec, calls run_session and moves the result into a Run. read_file stands apart and
 * throws when the file cannot be opened.
 */
#include "run.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "session.h"

namespace voralex::batch::testing {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Run run(const RunSpec& spec) {
  voralex::testing::SessionSpec session;
  session.program = spec.program;
  session.args = spec.args;
  session.input = spec.input;
  session.files = spec.files;
  // Under VORALEX_WRAPPER (valgrind, say) as the calculator's runs are.
  session.wrapped = spec.program == VORALEX_BATCH_BINARY;
  session.stdout_to = spec.stdout_broken_pipe ? voralex::testing::Stdout::kBrokenPipe : voralex::testing::Stdout::kFile;
  session.timeout_seconds = 0;  // a run takes what it takes: under valgrind, minutes
  voralex::testing::SessionResult r = voralex::testing::run_session(session);
  return {std::move(r.out), std::move(r.err), r.status, std::move(r.files)};
}

Run run_batch(std::vector<std::string> args, Files files, std::string input) {
  RunSpec spec;
  spec.program = VORALEX_BATCH_BINARY;
  spec.args = std::move(args);
  spec.files = std::move(files);
  spec.input = std::move(input);
  return run(spec);
}

Run shell(const std::string& script, Files files, std::string input) {
  RunSpec spec;
  spec.program = "/bin/sh";
  // After -c and the script, sh takes the next argument as $0. The program of the session is then
  // /bin/sh, so run leaves it unwrapped.
  spec.args = {"-c", script, VORALEX_BATCH_BINARY};
  spec.files = std::move(files);
  spec.input = std::move(input);
  return run(spec);
}

Run run_calculator(std::string input, Files files) {
  RunSpec spec;
  spec.program = VORALEX_BINARY;
  spec.files = std::move(files);
  spec.input = std::move(input);
  return run(spec);
}

}  // namespace voralex::batch::testing
