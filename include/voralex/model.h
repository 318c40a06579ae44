// The absolute-risk model of voralex, for programs that embed the calculation.
//
//   auto loaded = voralex::model::load_table("rates.dat");
//   if (!loaded) { std::cerr << loaded.error.message << '\n'; return 2; }
//   const voralex::model::Result r =
//       voralex::model::compute(*loaded.table, {.age = 50, .relative_risk = 2, .years = 10});
//   if (!r.error) std::cout << r.probability << '\n';
//
// The same arithmetic as the calculator, bit for bit: a patient's probability
// is the single-precision value the calculator edits as F5.3 on its result
// line.  Every call checks its arguments and returns an error instead of
// stopping or writing anything; a table is immutable once loaded, and any
// number of threads may compute patients on the same table at once.
//
// Every call that computes (parse_table, load_table, compute, compute_curve)
// runs under the default floating-point environment, whatever the caller's:
// traps masked, rounding to nearest, no flush to zero and no denormals read
// as zero.  Results and errors are those of that environment, bit for bit,
// and the caller finds its own environment as it left it: its flags (none
// raised by the call, none it raised lost or blamed on the call), rounding
// mode, enabled traps and flush-to-zero and denormals-are-zero bits.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voralex::model {

/// Why a data file was refused.
struct TableError {
  enum class Kind {
    kNone,
    kOpen,            // the file cannot be opened or read (message holds the system's reason)
    kRow,             // a data row is not five numbers
    kWidth,           // a row's interval is not as wide as the first row's
    kContiguity,      // a row does not start one year after the previous row's end
    kNoRows,          // no data rows at all
    kTooManyRows,     // more than 200 rows, the extrapolated ones included
    kUnusable,        // an age range the model cannot work from (a negative start,
                      // a single row, ages beyond 32 bits)
    kOverflow,        // a rate, or the extrapolation, overflows single precision
  };
  Kind kind = Kind::kNone;
  int line = 0;         // physical line of the file (first line 1), 0 when the fault has none
  std::string message;  // in words, with the line: "line 9: 4 numbers where 5 are needed"
  explicit operator bool() const noexcept { return kind != Kind::kNone; }
};

/// The kind in one lower-case word, as the R and Python packages name it:
/// "open", "row", "width", "contiguity", "empty", "size", "unusable",
/// "overflow"; "" for kNone.
[[nodiscard]] std::string_view kind_name(TableError::Kind kind) noexcept;

/// What a loaded table holds that its file does not show: a value of a data
/// row longer than the characters the calculator reads it from (12 for a
/// number with a decimal point, 9 for one without) is read from those alone,
/// as the calculator reads it, and the table says so.
struct TableWarning {
  int line = 0;         // physical line of the file (first line 1)
  /// In words, with the line: "line 14: 0.000012345678 is read as its first
  /// 12 characters, 0.0000123456".
  std::string message;
};

struct TableResult;
struct Patient;
struct Result;
class CurveCache;

/// The loaded, checked and extrapolated rate table.  Cheap to copy: copies
/// share one immutable table.  A patient is computed from the table itself:
/// a thread meeting a table for the first time pays nothing for it.
/// One row of a table: a data row as read, or a row that the extrapolation
/// added.  Rates per 100,000 per year.
struct TableRow {
  long long first_age = 0;  // a data row's start age; an added row's first age as the calculator lists it
  long long last_age = 0;   // a data row's end age (inclusive); an added row's last age as listed
  float column3 = 0.0F;     // the two rates whose difference is the competing rate
  float column4 = 0.0F;
  float outcome = 0.0F;     // the outcome rate (column 5)
  float competing = 0.0F;   // the competing rate the model uses: column 3 minus column 4
  bool added = false;       // added by the extrapolation
};

class RateTable {
 public:
  // Moving copies, so that a table moved from is still the same table.
  RateTable(const RateTable&) noexcept = default;
  RateTable& operator=(const RateTable&) noexcept = default;
  ~RateTable() = default;

  /// The start age of the first interval: the youngest age a patient may have.
  [[nodiscard]] int first_age() const noexcept;
  /// The width of every interval, in years.
  [[nodiscard]] int width() const noexcept;
  /// Data rows read from the file, and rows added by the extrapolation.
  [[nodiscard]] int data_rows() const noexcept;
  [[nodiscard]] int added_rows() const noexcept;
  /// What the table was read with that its file does not show, in the order
  /// of the file; empty for most tables.
  [[nodiscard]] std::span<const TableWarning> warnings() const noexcept;
  /// The data rows, then the rows added by the extrapolation.
  [[nodiscard]] std::vector<TableRow> rows() const;

 private:
  struct Impl;
  explicit RateTable(std::shared_ptr<const Impl> impl) noexcept : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend class CurveCache;
  friend struct Internals;  // the library's calls, which compute from the table itself
};

/// A table or the reason it was refused.
struct [[nodiscard]] TableResult {
  std::optional<RateTable> table;
  TableError error;
  explicit operator bool() const noexcept { return table.has_value(); }
};

/// Reads a data file in the calculator's format (comment lines beginning
/// with "!", rows of five numbers: first and last age of the interval, two
/// rates whose difference is the competing rate, the outcome rate, per
/// 100,000 per year), checks it and extends it by straight lines to age 105.
/// The file is opened exactly as named.  A Ctrl-Z ends the file.  A FIFO or
/// pipe is read from the writers it has when the call opens it (it never
/// waits for one to come), and no more than 16 MiB is read: an endless
/// device is refused, not read forever.
TableResult load_table(const std::filesystem::path& path);

/// The bytes of a data file as load_table reads them, or why they cannot be
/// had (an error of kind kOpen): parse_table(bytes) is then load_table(path).
struct [[nodiscard]] DataFileBytes {
  std::string bytes;
  TableError error;
  explicit operator bool() const noexcept { return !error; }
};
DataFileBytes read_data_file(const std::filesystem::path& path);

/// The same from the bytes of a data file.
TableResult parse_table(std::string_view bytes);

/// One patient.  Ages and years in years; the prevalence, when present, in
/// percent, corrects the relative risk as the calculator does after "y".
/// The ends of the relative risk's confidence interval, both or neither,
/// ask for the probability at each end as well: computed as the same
/// patient with that relative risk (same age, years and prevalence), at
/// whatever level the interval was given.
struct Patient {
  float age = 0.0F;
  float relative_risk = 0.0F;
  float years = 0.0F;
  std::optional<float> prevalence;
  std::optional<float> rr_lower = std::nullopt;
  std::optional<float> rr_upper = std::nullopt;
};

/// Why a patient was not computed: the kind, and in words.
struct PatientError {
  enum class Kind {
    kNone,
    kNotFinite,              // a value is an infinity or NaN
    kAgeAbove999,            // the calculator's limit of a reasonable answer
    kRelativeRiskAbove999,
    kYearsAbove999,
    kAgeBelowTable,          // below the first interval's start
    kAgeAbove100,
    kAgePlusYearsAbove100,
    kPrevalenceOutOfRange,   // below 0 or above 100
    kNegativeRelativeRisk,
    kNegativeYears,
    kInvalidOperation,       // floating-point faults of the calculation
    kDivisionByZero,
    kOverflow,
    kProbabilityOutOfRange,  // rates of the table (negative ones) give a result that the
                             // calculator shows outside 0.000 to 1.000
    kLimitAlone,             // rr_lower without rr_upper, or rr_upper without rr_lower
    kLimitsOutOfOrder,       // rr_lower <= rr <= rr_upper does not hold
  };
  /// The number of kinds, kNone among them: a table by kind has this many
  /// entries, the kind's value its index (the library refuses to compile
  /// when a kind is added beyond the count).
  static constexpr std::size_t kKinds = static_cast<std::size_t>(Kind::kLimitsOutOfOrder) + 1;
  /// The end of the relative risk's interval at which the patient was
  /// refused, for the reason `kind` gives (kRelativeRiskAbove999 at the
  /// upper end, a floating-point fault at either...); kNone when the
  /// patient itself was.
  enum class Limit { kNone, kLower, kUpper };
  /// The value of a patient that a kind of refusal is about, where a form
  /// shows it: kLimits the end of the interval that was given (both are
  /// given when they are out of order), kResult the calculation (a fault of
  /// its arithmetic, a result outside 0 to 1, a value not finite).
  enum class Field { kNone, kAge, kRelativeRisk, kYears, kPrevalence, kLimits, kResult };
  /// The field `kind` is about, stated beside the kind's words; kNone only
  /// for Kind::kNone.
  [[nodiscard]] static Field field_of(Kind kind) noexcept;
  Kind kind = Kind::kNone;
  /// In words, for example "age plus years is above 100", or at an end
  /// "at rr_upper, floating-point overflow in the calculation"; empty for
  /// kNone.  Static text: it outlives every call.
  std::string_view message;
  Limit limit = Limit::kNone;
  explicit operator bool() const noexcept { return kind != Kind::kNone; }
};

struct [[nodiscard]] Result {
  PatientError error;
  /// The whole age of the calculator's result line: age + years cut toward zero.
  int age_reached = 0;
  /// The probability of the outcome by that age, single precision.
  float probability = 0.0F;
  /// With the patient's rr_lower and rr_upper: the probability at each end,
  /// bit for bit what compute() gives the same patient with that relative
  /// risk.  Absent without them, and on an error.
  std::optional<float> probability_lower;
  std::optional<float> probability_upper;
  /// With them: true when probability_lower <= probability <=
  /// probability_upper does not hold.  The probability grows with the
  /// relative risk on a table whose rates are not negative, up to the
  /// integration's tolerance (which reverses steps of a few percent at
  /// relative risks of a few hundred); on one with negative rates it need
  /// not grow at all.  The ends are as computed, never sorted.
  bool limits_unordered = false;
};

/// One patient's absolute risk.  Checks in the calculator's order (the 999
/// limits of age, relative risk and years, the age range, age plus years,
/// the prevalence), then refuses a negative relative risk or number of
/// years, which the calculator would pass on to a meaningless result, then
/// one end of the interval without the other and ends out of order.  Then
/// the patient, and with limits each end in turn, lower first: an end
/// refused (an rr_upper above 999, a fault of its calculation...) refuses
/// the patient with its reason and says which end.  On an error,
/// age_reached and probability are 0 and there are no limits.
Result compute(const RateTable& table, const Patient& patient) noexcept;

/// As compute(), and `cumulative` receives the running probability after
/// each whole year of follow-up (empty when there is none, or on an error);
/// its last value is the probability.
Result compute_curve(const RateTable& table, const Patient& patient,
                    std::vector<float>& cumulative);

/// As compute_curve(), and `lower` and `upper` the running probability at
/// each end of the interval (empty for a patient without limits, or on an
/// error).
Result compute_curve(const RateTable& table, const Patient& patient, std::vector<float>& cumulative,
                     std::vector<float>& lower, std::vector<float>& upper);

/// The yearly curves of the patients computed on one table, kept so that a
/// patient met again is not computed again.  Patients share a curve when
/// they have the same whole age and the same relative risk after the
/// prevalence correction (to the bit, with the same floating-point faults of
/// the correction): the calculation integrates whole years from the whole
/// age, so a patient followed 10 years is the first 10 years of the same
/// patient followed 40.  What a caller can rely on: the results are those
/// of compute() and compute_curve(), bit for bit, whatever the cache holds;
/// the cache holds at most capacity() curves, its memory (a few hundred
/// bytes a curve) reserved when it is made and touched as curves come, never
/// more; once full, it keeps the curves of patients met again rather than
/// those met once, so that rows that never repeat neither push out the
/// curves of those that do nor pay for keeping curves nobody reads.  Any
/// number of threads may use one cache at once.
class CurveCache {
 public:
  static constexpr std::size_t kDefaultCurves = 28672;

  /// A cache for `table` with room for at least `curves` curves of up to 48
  /// years each (rounded up to the store's own sizes: capacity() says how
  /// many); longer curves take more room, so that it holds about half as
  /// many of 100 years.  Throws
  /// std::length_error when no address space holds that many, and
  /// std::bad_alloc when their memory cannot be had.
  explicit CurveCache(const RateTable& table, std::size_t curves = kDefaultCurves);
  ~CurveCache();
  CurveCache(const CurveCache&) = delete;
  CurveCache& operator=(const CurveCache&) = delete;

  [[nodiscard]] const RateTable& table() const noexcept { return table_; }
  [[nodiscard]] std::size_t capacity() const noexcept;

 private:
  struct Store;
  RateTable table_;
  std::unique_ptr<Store> store_;
  friend struct Internals;
};

/// Many patients on the cache's table: results[i] is what
/// compute(cache.table(), patients[i]) gives, and with `curves`, curves[i]
/// what compute_curve gives, bit for bit, errors included.  The patients of
/// the same curve are computed once, up to the longest follow-up among them
/// (or taken from the cache), and each is given the value after its own
/// whole years, charged the floating-point faults of the calculation up to
/// its own years alone.  A patient's limits are computed as patients of
/// their own relative risks, sharing curves as any patients do.  `results`
/// holds one entry per patient; `curves` is empty (no curves wanted) or
/// holds one per patient, and so do `lower` and `upper` (the curves at the
/// ends of the interval, as compute_curve gives them).  Other sizes are the
/// caller's mistake: std::invalid_argument, before anything is computed or
/// written.  Patients are best
/// given a few dozen or more at a time: the call then fetches the cache's
/// memory for several at once.
void compute_patients(CurveCache& cache, std::span<const Patient> patients,
                      std::span<Result> results, std::span<std::vector<float>> curves = {},
                      std::span<std::vector<float>> lower = {}, std::span<std::vector<float>> upper = {});

// ---- The columns of the results --------------------------------------------

/// What a column of a patient's results holds.
enum class ResultValue {
  kAgeReached,             // Result::age_reached
  kProbability,            // Result::probability
  kYear,                   // the year of follow-up, from 1
  kYearEndAge,             // the whole age at that year's end
  kCumulativeProbability,  // the curve's value after that year
  kError,                  // why the patient was not computed; empty when it was
  kProbabilityLower,       // Result::probability_lower
  kProbabilityUpper,       // Result::probability_upper
  kCumulativeLower,        // the curve at the lower end after that year
  kCumulativeUpper,        // the curve at the upper end after that year
};

/// One column that a patient's results add to its row.
struct ResultColumn {
  std::string_view name;
  ResultValue value;
  bool per_patient;  // in the one row of a patient
  bool per_year;     // in the rows of a patient and year of follow-up (a curve)
  bool with_limits;  // only when the relative risk comes with confidence limits
};

/// The results' columns, in the order they follow a patient's own fields:
/// the one list that voralex-batch, the page, the R and Python packages
/// write and refuse as input names.  A column is added here alone: each
/// front end writes value_of() of every column of result_columns(), held
/// as its kind_of() says.
inline constexpr auto kResultColumns = std::to_array<ResultColumn>({
    {"age_reached", ResultValue::kAgeReached, true, false, false},
    {"probability", ResultValue::kProbability, true, false, false},
    {"probability_lower", ResultValue::kProbabilityLower, true, false, true},
    {"probability_upper", ResultValue::kProbabilityUpper, true, false, true},
    {"year", ResultValue::kYear, false, true, false},
    {"year_end_age", ResultValue::kYearEndAge, false, true, false},
    {"cumulative_probability", ResultValue::kCumulativeProbability, false, true, false},
    {"cumulative_probability_lower", ResultValue::kCumulativeLower, false, true, true},
    {"cumulative_probability_upper", ResultValue::kCumulativeUpper, false, true, true},
    {"error", ResultValue::kError, true, true, false},
});

/// The columns of a patient's row (per_year false) or of a patient's rows
/// by year (per_year true), in order; the confidence limits' columns only
/// `with_limits`.  The error column is the last of each.
[[nodiscard]] inline std::vector<ResultColumn> result_columns(bool per_year, bool with_limits = false) {
  std::vector<ResultColumn> columns;
  for (const ResultColumn& c : kResultColumns) {
    if ((per_year ? c.per_year : c.per_patient) && (with_limits || !c.with_limits)) columns.push_back(c);
  }
  return columns;
}

/// What a value of the results is, which decides how a front end holds it:
/// a probability (single precision: written as the shortest decimal that
/// reads back as the same float, held as a float or a double, which is
/// exact), a whole number, or a text (the reason a patient was refused).
enum class ValueKind { kProbability, kWhole, kText };

/// The kind of each value.
[[nodiscard]] constexpr ValueKind kind_of(ResultValue value) noexcept {
  switch (value) {
    case ResultValue::kProbability:
    case ResultValue::kCumulativeProbability:
    case ResultValue::kProbabilityLower:
    case ResultValue::kProbabilityUpper:
    case ResultValue::kCumulativeLower:
    case ResultValue::kCumulativeUpper: return ValueKind::kProbability;
    case ResultValue::kAgeReached:
    case ResultValue::kYear:
    case ResultValue::kYearEndAge: return ValueKind::kWhole;
    case ResultValue::kError: return ValueKind::kText;
  }
  return ValueKind::kText;  // not reached: every value is named above
}

/// A patient's place in one of its rows by year: the year of follow-up
/// (from 1; 0 in the one row of a patient with no whole year, at its whole
/// age), the whole age at the year's end, and the running probability
/// after it, at the ends of the interval too when the patient has one.  A
/// patient's one row (per_year false) reads none of it.
struct CurvePoint {
  long year = 0;
  long year_end_age = 0;
  float cumulative = 0.0F;
  std::optional<float> lower = std::nullopt;
  std::optional<float> upper = std::nullopt;
};

/// Hands the value of column `value` in a row of patient result `r` (and,
/// in a row by year, at `point`) to `to`, as its kind: to.probability(float),
/// to.whole(long) or to.text(std::string_view) when it is present, and
/// to.absent(ValueKind) when the field is empty: a refused patient's
/// numbers, the limits of a patient without them (in a file or frame that
/// has them), the error of a computed patient.  A refused patient's error
/// is the text of its refusal.  Inline, so that a front end's writer
/// compiles to one switch over the values.
template <class To>
constexpr void hand_value(ResultValue value, const Result& r, const CurvePoint& point, To&& to) {
  if (r.error.kind != PatientError::Kind::kNone) {
    if (value == ResultValue::kError) to.text(r.error.message);
    else to.absent(kind_of(value));
    return;
  }
  const auto probability = [&to](std::optional<float> p) {
    if (p) to.probability(*p);
    else to.absent(ValueKind::kProbability);
  };
  switch (value) {
    case ResultValue::kAgeReached: to.whole(r.age_reached); return;
    case ResultValue::kProbability: to.probability(r.probability); return;
    case ResultValue::kYear: to.whole(point.year); return;
    case ResultValue::kYearEndAge: to.whole(point.year_end_age); return;
    case ResultValue::kCumulativeProbability: to.probability(point.cumulative); return;
    case ResultValue::kError: to.absent(ValueKind::kText); return;
    case ResultValue::kProbabilityLower: probability(r.probability_lower); return;
    case ResultValue::kProbabilityUpper: probability(r.probability_upper); return;
    case ResultValue::kCumulativeLower: probability(point.lower); return;
    case ResultValue::kCumulativeUpper: probability(point.upper); return;
  }
}

/// One value of a row of results, as hand_value() hands it.  `present`
/// false: the field is empty.
struct ColumnValue {
  ValueKind kind = ValueKind::kText;
  bool present = false;
  float probability = 0.0F;    // kProbability
  long whole = 0;              // kWhole
  std::string_view text = {};  // kText: the reason, static text (it outlives every call)
};

/// The value of column `value` in a row of patient result `r` (and, in a
/// row by year, at `point`), as a value: what hand_value() hands.
[[nodiscard]] constexpr ColumnValue value_of(ResultValue value, const Result& r, const CurvePoint& point = {}) {
  struct Into {
    ColumnValue& v;
    constexpr void probability(float p) const { v = {.kind = ValueKind::kProbability, .present = true, .probability = p}; }
    constexpr void whole(long n) const { v = {.kind = ValueKind::kWhole, .present = true, .whole = n}; }
    constexpr void text(std::string_view t) const { v = {.kind = ValueKind::kText, .present = true, .text = t}; }
    constexpr void absent(ValueKind k) const { v = {.kind = k}; }
  };
  ColumnValue v;
  hand_value(value, r, point, Into{v});
  return v;
}

/// Where the columns a patient needs stand in a row of a patients file.
struct PatientColumns {
  std::size_t count = 0;  // fields of the header
  std::size_t age = 0;
  std::size_t rr = 0;
  std::size_t years = 0;
  std::optional<std::size_t> prevalence;
  std::optional<std::size_t> id;  // labels a patient; the first of the name counts
  std::optional<std::size_t> rr_lower;  // the relative risk's confidence limits: both or neither
  std::optional<std::size_t> rr_upper;
  /// Whether the rows carry confidence limits (and the results their columns).
  [[nodiscard]] bool with_limits() const noexcept { return rr_lower.has_value(); }
};

/// The columns a patient's row may name, in the order PatientColumns holds
/// them: their names, and the index of each in ColumnMatch's arrays.
inline constexpr std::array<std::string_view, 7> kPatientColumnNames = {
    "age", "rr", "years", "prevalence", "id", "rr_lower", "rr_upper"};
/// A column a patient's row may name; its value indexes kPatientColumnNames
/// and ColumnMatch's arrays.
enum class PatientColumn : std::size_t { kAge, kRr, kYears, kPrevalence, kId, kRrLower, kRrUpper };

/// What a header's names say of the columns a patient needs, every fault
/// found and none chosen: a front end words them, in the order it refuses
/// them.  Positions are those of the names; a name matches a column in any
/// case of its ASCII letters and with nothing around it.
struct ColumnMatch {
  /// A position for each column, by PatientColumn; empty where no name names it.
  using Places = std::array<std::optional<std::size_t>, kPatientColumnNames.size()>;
  /// Where each column (by PatientColumn) is named first.
  Places first;
  /// Where each column is named a second time; never for id, which only
  /// labels a patient (its first name counts).
  Places again;
  /// The first name that is the name of one of the results' columns.
  std::optional<std::size_t> output_named;
  /// The required columns (age, rr, years) that no name names, in that order.
  [[nodiscard]] std::vector<std::string_view> lacking() const;
  /// Where column `c` is named first, if it is.
  [[nodiscard]] const std::optional<std::size_t>& at(PatientColumn c) const noexcept {
    return first[static_cast<std::size_t>(c)];
  }
};

/// Matches a header's names against the columns a patient needs and the
/// results' columns of those rows (result_columns(per_year), with the
/// limits' columns when a name is rr_lower or rr_upper).  `numbering`: a
/// column the caller's results begin with when no name is id (a patient's
/// number), or empty for none; it is matched as the results' columns are.
[[nodiscard]] ColumnMatch match_patient_columns(const std::vector<std::string_view>& names, bool per_year,
                                                std::string_view numbering = {});

/// Finds the columns in a header's names as voralex-batch, the page and the
/// Python package refuse them (match_patient_columns worded).  Returns the
/// reason the header is refused, in words ("the header lacks the column rr;
/// it names ..."), or an empty text: the first name that is a results'
/// column or that names a column again, else a required column (age, rr,
/// years) missing, with the likely cause when one shows (the encoding, the
/// separator, a lone CR, blanks around a name), else one of rr_lower and
/// rr_upper without the other.
[[nodiscard]] std::string find_patient_columns(const std::vector<std::string_view>& names, bool per_year,
                                               PatientColumns& columns);

// ---- Many patients on many threads ------------------------------------------

/// Patients in one chunk of work handed to a thread: enough for a thread to
/// spend milliseconds on it, few enough that a stop is seen promptly and the
/// threads share the work evenly.  With its yearly curve a patient gives up
/// to 100 values, so a chunk of patients with curves holds fewer.  The one
/// place these sizes are set: voralex-batch, the R package and the page's
/// workers take them from here.
[[nodiscard]] constexpr std::size_t patients_per_chunk(bool with_curves) noexcept {
  return with_curves ? 32 : 256;
}

/// More threads than any machine has CPUs: a caller's count is capped here.
inline constexpr unsigned kMostThreads = 1024;

/// From this many patients a call is best made through compute_patients with
/// a cache of shared curves; fewer are computed sooner one by one, without
/// the cache's making.  The R and Python packages take it from here.
inline constexpr std::size_t kSharedCurvesFrom = 64;

/// How often for_each_chunk's calling thread asks its stop, by default.
inline constexpr std::chrono::milliseconds kStopPoll{10};

/// The CPUs this process may run on: those of its affinity mask, or, when it
/// cannot be read, the CPUs online; at least 1, at most kMostThreads.
[[nodiscard]] unsigned available_cpus() noexcept;

/// Worker threads that compute chunks of work which the calling thread hands
/// them and takes back in its own order (submit, then wait).  Each thread
/// computes through a worker of its own, made on that thread: state that is
/// kept from chunk to chunk and shared with no other thread.  A chunk is
/// named by a number the caller chooses (an index into its own storage),
/// which may be handed out again once it has been waited for.
///
/// Only the thread that made the pool calls its members.  The threads start
/// with the signal mask of that thread at construction.
class WorkerPool {
 public:
  /// What one thread computes chunks with.
  class Worker {
   public:
    Worker() = default;
    virtual ~Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    /// Computes chunk `chunk`.  An exception ends the chunk: wait() on it
    /// throws it again.
    virtual void compute(std::size_t chunk) = 0;
  };
  /// Makes a thread's worker, on that thread.  A thread whose worker cannot
  /// be made (the function throws) ends, as one that could not start.
  using MakeWorker = std::function<std::unique_ptr<Worker>()>;

  /// Starts up to `threads` threads, one at a time, each once the one before
  /// has made its worker.  It starts no more once `room_for_another` (when
  /// given, asked before each) says false, once a thread cannot be had (a
  /// limit on threads or memory), or once a worker cannot be made: size()
  /// says how many run, possibly none.
  WorkerPool(unsigned threads, MakeWorker make, const std::function<bool()>& room_for_another = {});
  /// close().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// The threads running.
  [[nodiscard]] std::size_t size() const noexcept;

  /// Hands `chunk` to the threads; chunks start in the order handed.  Not
  /// after close().
  void submit(std::size_t chunk);
  /// Waits until `chunk`, handed before, has been computed; throws what its
  /// computation threw.
  void wait(std::size_t chunk);
  /// Computes a chunk handed but not yet started on the calling thread,
  /// through `worker`: false when there was none.
  bool compute_one_here(Worker& worker);
  /// Drops the chunks not yet started, waits for those being computed and
  /// joins the threads.  Idempotent.
  void close() noexcept;

 private:
  struct State;
  struct Threads;
  std::shared_ptr<State> state_;
  std::unique_ptr<Threads> threads_;
};

/// Runs work(c) for every chunk c in [0, chunks) on up to `threads` threads,
/// the calling thread one of them, and returns true once every chunk is
/// done.  The calling thread asks `stop` (when given) between its chunks,
/// at most every `poll_every`, from its own thread: once it says true no
/// more chunks start, and the call returns false once those being computed
/// are done and every thread is joined.  A chunk that throws stops the call
/// the same way, and, unless `stop` said true, the first such exception is
/// thrown again once every thread is joined.  Threads that cannot be had are done without: the
/// chunks are computed all the same, by fewer threads.  Chunks are
/// independent: which thread computes which, and when, is unspecified; a
/// caller keeps its output's order by writing chunk c's results in place c.
bool for_each_chunk(std::size_t chunks, unsigned threads, const std::function<void(std::size_t)>& work,
                    const std::function<bool()>& stop = {},
                    std::chrono::milliseconds poll_every = kStopPoll);

}  // namespace voralex::model
