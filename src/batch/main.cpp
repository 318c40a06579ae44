// voralex-batch: the absolute risks of many patients from a CSV file, on
// every core, with the calculator's arithmetic.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.h"
#include "clashes.h"
#include "csv/csv.h"
#include "output.h"
#include "plot.h"
#include "rows.h"
#include "runner.h"
#include "voralex/model.h"

namespace {

using namespace voralex::batch;
namespace model = voralex::model;

// Exit statuses; when several apply, the first of 1, 4, 2, 3 wins.
enum Status : int {
  kAllComputed = 0,
  kFileFailure = 1,
  kTableFault = 2,
  kRowsRejected = 3,
  kUsage = 4,
};

class Outcome {
 public:
  void raise(Status s) noexcept {
    if (rank(s) > rank(status_)) status_ = s;
  }
  [[nodiscard]] Status status() const noexcept { return status_; }

 private:
  static int rank(Status s) noexcept {
    switch (s) {
      case kFileFailure: return 4;
      case kUsage: return 3;
      case kTableFault: return 2;
      case kRowsRejected: return 1;
      case kAllComputed: break;
    }
    return 0;
  }
  Status status_ = kAllComputed;
};

// A message on one line of standard error.  Control characters (a NUL or a
// line end in a file's bytes or in a file name) are shown as \xHH, so that
// the message is neither cut short nor split.
void complain(const std::string& text) {
  std::string line = "voralex-batch: " + voralex::escape_bytes(text, voralex::kControlBytes) + '\n';
  // Nothing more can be done when standard error itself fails.
  static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
}

std::string reason(int error) { return std::strerror(error); }

constexpr unsigned kMaxJobs = model::kMostThreads;

// The progress line's delays from VORALEX_BATCH_PROGRESS_DELAYS, meant for
// tests: "FIRST,EVERY", whole milliseconds up to a day ("0,0": a line after
// every block of rows; "0,86400000": one line only).  A value of another
// form leaves them as they are.
void take_progress_delays_from_environment(RunOptions& options) {
  const char* const value = std::getenv("VORALEX_BATCH_PROGRESS_DELAYS");
  if (value == nullptr) return;
  constexpr unsigned long kMostMilliseconds = 86'400'000;
  const auto milliseconds = [](std::string_view text) -> std::optional<std::chrono::milliseconds> {
    unsigned long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n > kMostMilliseconds) {
      return std::nullopt;
    }
    return std::chrono::milliseconds(n);
  };
  const std::string_view text(value);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return;
  const auto first = milliseconds(text.substr(0, comma));
  const auto every = milliseconds(text.substr(comma + 1));
  if (!first || !every) return;
  options.progress_first = *first;
  options.progress_every = *every;
}

// The command line's values.
struct Arguments {
  std::string table_path;
  std::string patients_path = "-";
  std::string output_path;
  std::string plot_path;
  std::string jobs_text;
  std::vector<std::string> plot_ids;
  bool curve = false;
  bool quiet = false;
  bool patients_named = false;  // PATIENTS given, "-" among its values
  bool jobs_given = false;
};

// The options whose presence, not only their value, counts.
struct CountedOptions {
  CLI::Option* patients;
  CLI::Option* jobs;
};

// An empty name (an unset shell variable, say) would quietly mean standard
// output, or no plot at all.
CLI::Validator not_empty(const char* what) {
  return CLI::Validator(
      [what](const std::string& value) { return value.empty() ? std::string(what) : std::string(); }, "");
}

// The files and the rows' form.
CountedOptions add_file_options(CLI::App& app, Arguments& args) {
  app.add_option("TABLE", args.table_path, "Rate table in the calculator's data-file format, opened as named")
      ->required()
      ->check(not_empty("an empty file name"));
  CLI::Option* const patients = app.add_option("PATIENTS", args.patients_path,
                 "CSV file of patients with the columns age, rr, years and optionally prevalence, "
                 "and rr_lower and rr_upper, the ends of rr's confidence interval, which add the "
                 "probability at each end (standard input when absent or -)")
      ->check(not_empty("an empty file name"));
  app.add_option("-o,--output", args.output_path, "Write the output CSV to FILE instead of standard output")
      ->check(not_empty("an empty file name"))
      ->type_name("FILE");
  // Checked after the parse, so that every faulty value gets the same words.
  CLI::Option* const jobs =
      app.add_option("-j,--jobs", args.jobs_text, "Worker threads (default: the CPUs available to the process)")
          ->type_name("N:UINT in [1 - 1024]");
  app.add_flag("--curve", args.curve, "One output row per patient and whole year of follow-up");
  return {.patients = patients, .jobs = jobs};
}

// The plot, the progress line and the version.
void add_other_options(CLI::App& app, Arguments& args) {
  app.add_option("--plot", args.plot_path, "Draw the curves of the first 12 computed patients into FILE.svg")
      ->check(not_empty("an empty file name"))
      ->type_name("FILE.svg");
  app.add_option("--plot-id", args.plot_ids,
                 "Draw the patient of this id instead (repeatable, at most 12; an id's first computed row)")
      ->check(not_empty("an empty id"))
      ->allow_extra_args(false)
      ->type_name("ID")
      ->needs("--plot");
  app.add_flag("-q,--quiet", args.quiet, "No progress line on standard error");
  app.set_version_flag("--version", std::string("voralex-batch ") + VORALEX_BATCH_VERSION);
}

// Reads the command line into `args`; the exit status when the run ends
// there (--help, --version, a usage error).
std::optional<int> parse_arguments(int argc, char** argv, Arguments& args) {
  CLI::App app{"Computes the absolute risk of every patient of a CSV file from a rate table, on every CPU, "
               "with the same arithmetic as the voralex calculator.",
               "voralex-batch"};
  const CountedOptions counted = add_file_options(app, args);
  add_other_options(app, args);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e) == 0 ? kAllComputed : kUsage;
    // --help or --version into a full disk or a closed pipe did not show.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return kFileFailure;
    return status;
  }
  args.patients_named = counted.patients->count() != 0;
  args.jobs_given = counted.jobs->count() != 0;
  return std::nullopt;
}

// The -j value: its digits, up to four, from 1 to kMaxJobs; 0 for any other.
unsigned jobs_of(const std::string& text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  constexpr std::size_t kMaxJobDigits = 4;
  if (text.empty() || text.size() > kMaxJobDigits || !std::all_of(text.begin(), text.end(), digit)) return 0;
  const auto jobs = static_cast<unsigned>(std::stoul(text));
  return jobs <= kMaxJobs ? jobs : 0;
}

// The plot's ids, each once, in the order given.
void keep_first_of_each(std::vector<std::string>& ids) {
  std::vector<std::string> distinct;
  for (std::string& id : ids) {
    if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) distinct.push_back(std::move(id));
  }
  ids = std::move(distinct);
}

// One run's state, from the command line to the exit status.  The files
// are declared first: they go last, the plot before the output.
struct Batch {
  Arguments args;
  std::optional<NewFile> output_file;
  std::optional<NewFile> picture;
  unsigned jobs = 0;  // none given
  bool from_stdin = true;
  std::string patients_name;
  Mode mode = Mode::kProbability;
  Outcome outcome;
  std::optional<model::RateTable> table;
  // The header's names, which may view its bytes or the scratch beside them.
  std::string header_bytes;
  RecordInfo header_info;
  std::vector<std::string_view> names;
  std::string names_scratch;
  Columns columns;
};

// The command line's faults that the parser does not see; the exit status
// when there is one.  The output files take their names first.
std::optional<int> refuse_usage(Batch& b) {
  Arguments& args = b.args;
  if (args.jobs_given) {
    b.jobs = jobs_of(args.jobs_text);
    if (b.jobs == 0) {
      complain("-j takes a whole number from 1 to " + std::to_string(kMaxJobs));
      return kUsage;
    }
  }
  // A name of an open descriptor is taken now, before the files of the run
  // are opened among the descriptors.
  if (!args.output_path.empty()) b.output_file.emplace(args.output_path);
  if (!args.plot_path.empty()) b.picture.emplace(args.plot_path);
  keep_first_of_each(args.plot_ids);
  if (args.plot_ids.size() > kMaxPlotCurves) {
    complain("--plot-id: " + std::to_string(args.plot_ids.size()) + " patients named, and a plot draws at most " +
             std::to_string(kMaxPlotCurves));
    return kUsage;
  }
  b.from_stdin = args.patients_path == "-";
  // With no patients file named and a terminal for standard input, the run
  // would wait silently for rows typed by hand; "-" asks for that.
  if (!args.patients_named && ::isatty(0) == 1) {
    complain("no patients file named, and standard input is a terminal: name a CSV file, "
             "give it on standard input, or give - to type the rows");
    return kUsage;
  }
  b.patients_name = b.from_stdin ? std::string("standard input") : args.patients_path;
  // An output must not overwrite an input.
  if (const std::string clash = files_clash({.table = args.table_path,
                                             .patients = args.patients_path,
                                             .from_stdin = b.from_stdin,
                                             .output = args.output_path,
                                             .plot = args.plot_path});
      !clash.empty()) {
    complain(clash);
    return kUsage;
  }
  return std::nullopt;
}

// Loads the table.  Values read cut, as the calculator reads them, are
// said, not refused; a faulty table is said and the header still read.  The
// exit status when a table that cannot be opened ends the run.
std::optional<int> load_table(Batch& b) {
  model::TableResult loaded = model::load_table(b.args.table_path);
  if (loaded) {
    b.table = *loaded.table;
    for (const model::TableWarning& w : b.table->warnings()) complain(b.args.table_path + ": " + w.message);
    return std::nullopt;
  }
  complain(b.args.table_path + ": " + loaded.error.message);
  if (loaded.error.kind == model::TableError::Kind::kOpen) return kFileFailure;
  b.outcome.raise(kTableFault);
  return std::nullopt;
}

// The patients' descriptor, 0 for standard input; -1 (said) when the file
// cannot be opened.
int open_patients(const Batch& b) {
  if (b.from_stdin) return 0;
  const int fd = ::open(b.args.patients_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) complain(b.args.patients_path + ": " + reason(errno));
  return fd;
}

// Reads and checks the header; the exit status when the run ends there
// (with the table's fault among them).
std::optional<int> read_header(Batch& b, RecordReader& reader) {
  b.mode = b.args.curve ? Mode::kCurve : Mode::kProbability;
  const bool header_read = reader.next(b.header_bytes, b.header_info);
  if (!header_read && reader.failed()) {
    complain(b.patients_name + ": " + reason(reader.error_number()));
    return kFileFailure;
  }
  if (const std::string fault =
          header_refusal(header_read, b.header_bytes, b.header_info, b.mode, b.names, b.names_scratch, b.columns);
      !fault.empty()) {
    complain(b.patients_name + ": " + fault);
    if (!header_read) return kUsage;
    b.outcome.raise(kUsage);
  }
  if (b.outcome.status() != kAllComputed) return b.outcome.status();
  return std::nullopt;
}

// Both files are made before the run, so that one that cannot be written
// or replaced ends the run before any row is computed.
bool create_files(Batch& b) {
  for (std::optional<NewFile>* file : {&b.output_file, &b.picture}) {
    if (!*file) continue;
    if (const std::string fault = (*file)->create(); !fault.empty()) {
      complain(fault);
      return false;
    }
  }
  return true;
}

// The run's settings for the rows.
RunOptions options_of(const Batch& b, int output_fd, int patients_fd, const RecordReader& reader) {
  RunOptions options;
  options.mode = b.mode;
  options.threads = b.jobs != 0 ? b.jobs : model::available_cpus();
  options.plot = !b.args.plot_path.empty();
  options.plot_ids = b.args.plot_ids;
  // The progress line shares no terminal with the output rows: written
  // between them, it would end up inside a row on the screen.
  options.progress = !b.args.quiet && ::isatty(2) == 1 && !same_terminal(output_fd, 2);
  take_progress_delays_from_environment(options);
  // A regular file's size tells the share read; a pipe's or a terminal's does not.
  if (struct stat st {}; options.progress && ::fstat(patients_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(patients_fd, 0, SEEK_CUR);
    const off_t start = at >= 0 ? at - static_cast<off_t>(reader.bytes_read()) : 0;
    if (st.st_size > start) options.input_bytes = static_cast<unsigned long long>(st.st_size - start);
  }
  return options;
}

// Says why the rows stopped short, if they did: true then.
bool rows_failed(const Batch& b, const RunResult& result, const RecordReader& reader, const Output& out) {
  if (result.out_of_memory_line != 0) {
    complain(b.patients_name + ": line " + std::to_string(result.out_of_memory_line) + ": out of memory");
    return true;
  }
  if (result.read_failed) {
    complain(b.patients_name + ": " + reason(reader.error_number()));
    return true;
  }
  if (result.write_failed || out.failed()) {
    const std::string output_name =
        b.args.output_path.empty() ? std::string("standard output") : b.args.output_path;
    if (!out.broken_pipe()) complain(output_name + ": " + reason(out.error_number()));
    return true;
  }
  return false;
}

// Both files written, then both renamed: a plot that cannot be written
// leaves the output's old file as it was.  False, said, when one fails.
bool finish_files(Batch& b, const RunResult& result) {
  if (b.picture) {
    Output plot_out(b.picture->fd());
    if (!plot_out.write(render_plot(result.curves, {b.args.table_path, result.rows - result.rejected}))) {
      if (!plot_out.broken_pipe()) complain(b.args.plot_path + ": " + reason(plot_out.error_number()));
      return false;
    }
  }
  if (const std::string fault =
          put_in_place(b.output_file ? &*b.output_file : nullptr, b.picture ? &*b.picture : nullptr);
      !fault.empty()) {
    complain(fault);
    return false;
  }
  return true;
}

// The warnings and the rejected rows after a completed run; its exit status.
int summarise(Batch& b, const RunResult& result) {
  const std::vector<std::string>& plot_ids = b.args.plot_ids;
  for (std::size_t k = 0; k < plot_ids.size(); ++k) {  // the plot's ids that it could not draw
    if (k < result.plot_ids_found.size() && result.plot_ids_found[k]) continue;
    complain("--plot-id \"" + plot_ids[k] + "\": no computed patient of " + b.patients_name + " has this id");
  }
  if (result.unordered > 0) {
    // A warning: the rows are computed, and their limits written as computed.
    complain(b.patients_name + ": " +
             unordered_rows_summary(result.unordered, result.rows, result.first_unordered_lines));
  }
  if (result.rejected > 0) {
    complain(b.patients_name + ": " +
             rejected_rows_summary(result.rejected, result.rows, result.first_rejected_lines));
    b.outcome.raise(kRowsRejected);
  }
  return b.outcome.status();
}

// Writes the header and computes the rows into the output; the exit status.
int compute_rows(Batch& b, RecordReader& reader, int patients_fd) {
  const int output_fd = b.output_file ? b.output_file->fd() : 1;
  Output out(output_fd);
  std::string head;
  append_header(head, b.names, b.mode, b.columns);
  out.write(head);
  const RunOptions options = options_of(b, output_fd, patients_fd, reader);
  RunResult result;
  if (out.failed()) {
    result.write_failed = true;
  } else {
    result = run_rows(reader, b.columns, *b.table, out, options);
  }
  if (rows_failed(b, result, reader, out) || !finish_files(b, result)) return kFileFailure;
  return summarise(b, result);
}

int run(int argc, char** argv) {
  Batch b;
  if (const std::optional<int> ended = parse_arguments(argc, argv, b.args)) return *ended;
  if (const std::optional<int> ended = refuse_usage(b)) return *ended;
  if (const std::optional<int> ended = load_table(b)) return *ended;
  const int patients_fd = open_patients(b);
  if (patients_fd < 0) return kFileFailure;
  FdSource source(patients_fd);
  RecordReader reader(source);
  if (const std::optional<int> ended = read_header(b, reader)) return *ended;
  if (!create_files(b)) return kFileFailure;
  return compute_rows(b, reader, patients_fd);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output pipe shows as EPIPE from write(2) and ends the run quietly.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  // A file-size limit shows as EFBIG from write(2): a message, and the
  // temporary file removed, instead of a run killed with its file left.
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  on_ending_signals_clean_up();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    complain("out of memory");
    return kFileFailure;
  } catch (const std::exception& e) {  // threads that cannot start
    complain(e.what());
    return kFileFailure;
  }
}
