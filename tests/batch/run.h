// Runs a program as a whole process with given input and arguments in a
// fresh folder, and collects its output, its standard error and its status:
// voralex-batch's words for the tests' one process runner (session.h).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace voralex::batch::testing {

struct Run {
  std::string out;     // standard output
  std::string err;     // standard error
  int status = -1;     // exit status, or -1 when a signal ended it
  std::map<std::string, std::string> files;  // the folder's files afterwards
};

struct RunSpec {
  std::string program;
  std::vector<std::string> args;
  std::string input;                          // standard input
  std::map<std::string, std::string> files;   // written into the folder first
  bool stdout_broken_pipe = false;            // standard output a pipe nobody reads
};

/// Runs the program in a new temporary folder (removed afterwards).
Run run(const RunSpec& spec);

using Files = std::map<std::string, std::string>;
/// voralex-batch with these arguments, files and standard input.
Run run_batch(std::vector<std::string> args, Files files, std::string input = {});
/// `script` run by /bin/sh in the test folder, with voralex-batch as "$0".
Run shell(const std::string& script, Files files, std::string input = {});
/// The calculator with these typed answers and files.
Run run_calculator(std::string input, Files files);

/// The bytes of a file.
std::string read_file(const std::string& path);

}  // namespace voralex::batch::testing
