/*
 * Three thin wrappers each fill a RunSpec for one program and hand it to a common runner. The
 * runner writes the input files and standard input into a fresh temporary folder, forks, and
 * executes the program there with its streams redirected to dot-files. After waiting for the child
 * it reads those files back, gathers the folder's other files and deletes the folder.
 */
#include "run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace voralex::batch::testing {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Run run(const RunSpec& spec) {
  std::string pattern = (fs::temp_directory_path() / "voralex-batch-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `dir` can be taken from `pattern` only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  const fs::path dir = pattern;
  for (const auto& [name, bytes] : spec.files) {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // Standard streams go through files, not pipes, so large input or output cannot block parent and
  // child on each other.
  std::ofstream(dir / ".stdin", std::ios::binary) << spec.input;

  int pipe_fds[2] = {-1, -1};
  if (spec.stdout_broken_pipe && ::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const int in = ::open(".stdin", O_RDONLY);
    const int out = spec.stdout_broken_pipe ? pipe_fds[1] : ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Setup failures leave with 127, the same status as a failed exec, so a test sees them as an
    // exit status.
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The child must drop its own read end too; while it held one, writes to the pipe would not
    // fail.
    if (spec.stdout_broken_pipe) ::close(pipe_fds[0]);
    // Under VORALEX_WRAPPER (valgrind, say) as the calculator's runs are.
    std::vector<std::string> args;
    if (const char* w = std::getenv("VORALEX_WRAPPER"); w != nullptr && spec.program == VORALEX_BATCH_BINARY) {
      std::istringstream words(w);
      for (std::string word; words >> word;) args.push_back(word);
    }
    args.push_back(spec.program);
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of `args`, which must therefore be complete by now and
    // stay unchanged until the exec.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (spec.stdout_broken_pipe) {
    ::close(pipe_fds[1]);
    ::close(pipe_fds[0]);  // nobody reads: the program meets a closed pipe
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Run r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (!spec.stdout_broken_pipe) r.out = read_file((dir / ".stdout").string());
  r.err = read_file((dir / ".stderr").string());
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // Keys are relative to the folder, so a file in a subfolder appears as "sub/name".
    const std::string name = fs::relative(entry.path(), dir).string();
    if (name == ".stdin" || name == ".stdout" || name == ".stderr") continue;
    r.files[name] = read_file(entry.path().string());
  }
  fs::remove_all(dir);
  return r;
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
  // After -c and the script, sh takes the next argument as $0. VORALEX_WRAPPER is not applied
  // here, since the program is /bin/sh.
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
