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

// NOLINTNEXTLINE(readability-function-size): still to be split into named parts
int run(int argc, char** argv) {
  CLI::App app{"Computes the absolute risk of every patient of a CSV file from a rate table, on every CPU, "
               "with the same arithmetic as the voralex calculator.",
               "voralex-batch"};
  std::string table_path;
  std::string patients_path = "-";
  std::string output_path;
  std::string plot_path;
  std::string jobs_text;
  bool curve = false;
  bool quiet = false;
  // An empty name (an unset shell variable, say) would quietly mean
  // standard output, or no plot at all.
  const CLI::Validator not_empty(
      [](const std::string& name) { return name.empty() ? std::string("an empty file name") : std::string(); }, "");
  app.add_option("TABLE", table_path, "Rate table in the calculator's data-file format, opened as named")
      ->required()
      ->check(not_empty);
  CLI::Option* const patients_option = app.add_option("PATIENTS", patients_path,
                 "CSV file of patients with the columns age, rr, years and optionally prevalence, "
                 "and rr_lower and rr_upper, the ends of rr's confidence interval, which add the "
                 "probability at each end (standard input when absent or -)")
      ->check(not_empty);
  app.add_option("-o,--output", output_path, "Write the output CSV to FILE instead of standard output")
      ->check(not_empty)
      ->type_name("FILE");
  // Checked after the parse, so that every faulty value gets the same words.
  CLI::Option* const jobs_option =
      app.add_option("-j,--jobs", jobs_text, "Worker threads (default: the CPUs available to the process)")
          ->type_name("N:UINT in [1 - 1024]");
  app.add_flag("--curve", curve, "One output row per patient and whole year of follow-up");
  app.add_option("--plot", plot_path, "Draw the curves of the first 12 computed patients into FILE.svg")
      ->check(not_empty)
      ->type_name("FILE.svg");
  std::vector<std::string> plot_ids;
  app.add_option("--plot-id", plot_ids,
                 "Draw the patient of this id instead (repeatable, at most 12; an id's first computed row)")
      ->check(CLI::Validator(
          [](const std::string& id) { return id.empty() ? std::string("an empty id") : std::string(); }, ""))
      ->allow_extra_args(false)
      ->type_name("ID")
      ->needs("--plot");
  app.add_flag("-q,--quiet", quiet, "No progress line on standard error");
  app.set_version_flag("--version", std::string("voralex-batch ") + VORALEX_BATCH_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e) == 0 ? kAllComputed : kUsage;
    // --help or --version into a full disk or a closed pipe did not show.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return kFileFailure;
    return status;
  }
  unsigned jobs = 0;
  if (jobs_option->count() != 0) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    constexpr std::size_t kMaxJobDigits = 4;
    if (!jobs_text.empty() && jobs_text.size() <= kMaxJobDigits && std::all_of(jobs_text.begin(), jobs_text.end(), digit)) {
      jobs = static_cast<unsigned>(std::stoul(jobs_text));
    }
    if (jobs < 1 || jobs > kMaxJobs) {
      complain("-j takes a whole number from 1 to " + std::to_string(kMaxJobs));
      return kUsage;
    }
  }
  // A name of an open descriptor is taken now, before the files of the run
  // are opened among the descriptors.
  std::optional<NewFile> output_file;
  if (!output_path.empty()) output_file.emplace(output_path);
  std::optional<NewFile> picture;
  if (!plot_path.empty()) picture.emplace(plot_path);

  // The plot's ids, each once, in the order given.
  {
    std::vector<std::string> distinct;
    for (std::string& id : plot_ids) {
      if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) distinct.push_back(std::move(id));
    }
    plot_ids = std::move(distinct);
  }
  if (plot_ids.size() > kMaxPlotCurves) {
    complain("--plot-id: " + std::to_string(plot_ids.size()) + " patients named, and a plot draws at most " +
             std::to_string(kMaxPlotCurves));
    return kUsage;
  }

  const bool from_stdin = patients_path == "-";
  // With no patients file named and a terminal for standard input, the run
  // would wait silently for rows typed by hand; "-" asks for that.
  if (patients_option->count() == 0 && ::isatty(0) == 1) {
    complain("no patients file named, and standard input is a terminal: name a CSV file, "
             "give it on standard input, or give - to type the rows");
    return kUsage;
  }
  const std::string patients_name = from_stdin ? std::string("standard input") : patients_path;

  // An output must not overwrite an input.
  if (const std::string clash = files_clash({.table = table_path,
                                             .patients = patients_path,
                                             .from_stdin = from_stdin,
                                             .output = output_path,
                                             .plot = plot_path});
      !clash.empty()) {
    complain(clash);
    return kUsage;
  }

  Outcome outcome;
  std::optional<model::RateTable> table;
  {
    model::TableResult loaded = model::load_table(table_path);
    if (loaded) {
      table = *loaded.table;
      // Values read cut, as the calculator reads them: said, not refused.
      for (const model::TableWarning& w : table->warnings()) complain(table_path + ": " + w.message);
    } else {
      complain(table_path + ": " + loaded.error.message);
      if (loaded.error.kind == model::TableError::Kind::kOpen) return kFileFailure;
      outcome.raise(kTableFault);
    }
  }

  int patients_fd = 0;
  if (!from_stdin) {
    patients_fd = ::open(patients_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (patients_fd < 0) {
      complain(patients_path + ": " + reason(errno));
      return kFileFailure;
    }
  }
  FdSource source(patients_fd);
  RecordReader reader(source);

  // The header.
  std::string header_bytes;
  RecordInfo header_info;
  std::vector<std::string_view> names;
  std::string names_scratch;
  Columns columns;
  const Mode mode = curve ? Mode::kCurve : Mode::kProbability;
  const bool header_read = reader.next(header_bytes, header_info);
  if (!header_read && reader.failed()) {
    complain(patients_name + ": " + reason(reader.error_number()));
    return kFileFailure;
  }
  if (const std::string fault =
          header_refusal(header_read, header_bytes, header_info, mode, names, names_scratch, columns);
      !fault.empty()) {
    complain(patients_name + ": " + fault);
    if (!header_read) return kUsage;
    outcome.raise(kUsage);
  }
  if (outcome.status() != kAllComputed) return outcome.status();

  // Both files are made before the run, so that one that cannot be written
  // or replaced ends the run before any row is computed.
  for (std::optional<NewFile>* file : {&output_file, &picture}) {
    if (!*file) continue;
    if (const std::string fault = (*file)->create(); !fault.empty()) {
      complain(fault);
      return kFileFailure;
    }
  }
  const int output_fd = output_file ? output_file->fd() : 1;
  const std::string output_name = output_path.empty() ? std::string("standard output") : output_path;
  Output out(output_fd);
  std::string head;
  append_header(head, names, mode, columns);
  out.write(head);

  RunOptions options;
  options.mode = mode;
  options.threads = jobs != 0 ? jobs : model::available_cpus();
  options.plot = !plot_path.empty();
  options.plot_ids = plot_ids;
  // The progress line shares no terminal with the output rows: written
  // between them, it would end up inside a row on the screen.
  options.progress = !quiet && ::isatty(2) == 1 && !same_terminal(output_fd, 2);
  take_progress_delays_from_environment(options);
  // A regular file's size tells the share read; a pipe's or a terminal's does not.
  if (struct stat st {}; options.progress && ::fstat(patients_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(patients_fd, 0, SEEK_CUR);
    const off_t start = at >= 0 ? at - static_cast<off_t>(reader.bytes_read()) : 0;
    if (st.st_size > start) options.input_bytes = static_cast<unsigned long long>(st.st_size - start);
  }
  RunResult result;
  if (out.failed()) {
    result.write_failed = true;
  } else {
    result = run_rows(reader, columns, *table, out, options);
  }

  if (result.out_of_memory_line != 0) {
    complain(patients_name + ": line " + std::to_string(result.out_of_memory_line) + ": out of memory");
    return kFileFailure;
  }
  if (result.read_failed) {
    complain(patients_name + ": " + reason(reader.error_number()));
    return kFileFailure;
  }
  if (result.write_failed || out.failed()) {
    if (!out.broken_pipe()) complain(output_name + ": " + reason(out.error_number()));
    return kFileFailure;
  }
  // Both files written, then both renamed: a plot that cannot be written
  // leaves the output's old file as it was.
  if (picture) {
    Output plot_out(picture->fd());
    if (!plot_out.write(render_plot(result.curves, {table_path, result.rows - result.rejected}))) {
      if (!plot_out.broken_pipe()) complain(plot_path + ": " + reason(plot_out.error_number()));
      return kFileFailure;
    }
  }
  if (const std::string fault = put_in_place(output_file ? &*output_file : nullptr, picture ? &*picture : nullptr);
      !fault.empty()) {
    complain(fault);
    return kFileFailure;
  }
  for (std::size_t k = 0; k < plot_ids.size(); ++k) {  // the plot's ids that it could not draw
    if (k < result.plot_ids_found.size() && result.plot_ids_found[k]) continue;
    complain("--plot-id \"" + plot_ids[k] + "\": no computed patient of " + patients_name + " has this id");
  }

  if (result.unordered > 0) {
    // A warning: the rows are computed, and their limits written as computed.
    complain(patients_name + ": " + unordered_rows_summary(result.unordered, result.rows, result.first_unordered_lines));
  }
  if (result.rejected > 0) {
    complain(patients_name + ": " + rejected_rows_summary(result.rejected, result.rows, result.first_rejected_lines));
    outcome.raise(kRowsRejected);
  }
  return outcome.status();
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
