// The library's public calls over the routines: tables loaded into values
// that any thread may share, and patients checked before they are computed.
// A patient is computed from the shared table itself, with the patient's
// tables and the integrator's storage on the calling thread's stack.
#include "voralex/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/fpflags.h"
#include "base/trunc.h"
#include "io/descriptor.h"
#include "io/in_buffer.h"
#include "lib/curve_store.h"
#include "lib/default_fp.h"
#include "lib/table_errors.h"
#include "model/rate_table.h"
#include "model/routines.h"

namespace voralex::model {

namespace detail {

// What a RateTable shares between its copies.
struct TableData {
  TableRows rows;  // the rows as read, with their counts
  RateData rates;  // what the model computes from: OUTRAT, CMPRAT, MIDAGE, IWIDTH
  std::vector<TableWarning> warnings;
  std::optional<AgeRates> at_ages;  // the rates at whole ages, for the curves computed
};

}  // namespace detail

struct RateTable::Impl : detail::TableData {};
struct CurveCache::Store : detail::CurveStore {
  using detail::CurveStore::CurveStore;
};

// What the library's calls reach of a table and a cache.
struct Internals {
  static std::shared_ptr<detail::TableData> new_table() { return std::make_shared<RateTable::Impl>(); }
  static RateTable table_of(std::shared_ptr<detail::TableData> data) {
    return RateTable(std::static_pointer_cast<const RateTable::Impl>(std::move(data)));
  }
  static const detail::TableData& data(const RateTable& table) noexcept { return *table.impl_; }
  static detail::CurveStore& store(CurveCache& cache) noexcept { return *cache.store_; }
};

int RateTable::first_age() const noexcept { return impl_->rows.ISTART(1); }
int RateTable::width() const noexcept { return impl_->rates.IWIDTH; }
int RateTable::data_rows() const noexcept { return impl_->rows.NROWS; }
int RateTable::added_rows() const noexcept {
  return impl_->rows.NEXTRA > 0 ? impl_->rows.NEXTRA + 1 : 0;
}
std::span<const TableWarning> RateTable::warnings() const noexcept { return impl_->warnings; }

std::vector<TableRow> RateTable::rows() const {
  const TableRows& t = impl_->rows;
  const RateData& m = impl_->rates;
  const int last = t.NROWS + added_rows();
  std::vector<TableRow> rows;
  rows.reserve(static_cast<std::size_t>(last));
  for (int r = 1; r <= last; ++r) {
    const bool added = r > t.NROWS;
    const ListedAges listed = added ? listed_ages(m, r) : ListedAges{t.ISTART(r), t.IEND(r)};
    rows.push_back({.first_age = listed.S, .last_age = listed.E, .column3 = t.RATE3(r), .column4 = t.RATE4(r),
                    .outcome = m.OUTRAT(r), .competing = m.CMPRAT(r), .added = added});
  }
  return rows;
}

namespace {

using Kind = TableError::Kind;
using ErrorKind = PatientError::Kind;
using detail::describe_fault;
using detail::join;
using detail::table_error;

// Half the last place of the result line's three decimals.
constexpr float kShownAsZero = 0.0005F;

// Reads a whole table from the bytes of a data file into `data`.
TableError read_table(std::string_view bytes, detail::TableData& data) {
  io::InBuffer in;
  in.attach_memory(bytes);
  Text<kDataLineLength> LINE;
  std::array<float, kValuesPerRow> VAL{};
  const auto next_line = [&in](TextRef line) {
    line.fill_blank();
    io::LineInfo info;
    // Bytes in memory cannot fail to be read; a Ctrl-Z ends a data file.
    return in.read_line(line.data(), line.size(), info) == io::InBuffer::Result::kLine;
  };
  const auto no_echo = [](std::string_view) {};

  const TableFault fault = read_rate_table(next_line, no_echo, data.rows, data.rates, LINE, VAL);
  if (fault) return describe_fault(fault, data.rows);
  for (const CutValue& cut : data.rows.cut) data.warnings.push_back(detail::describe_cut(cut));
  data.at_ages = age_rates(data.rates, data.rows.ISTART(1));
  return {};
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

ErrorKind check(const detail::TableData& t, const Patient& p) {
  const auto finite_or_absent = [](std::optional<float> v) { return !v || std::isfinite(*v); };
  const bool finite = std::isfinite(p.age) && std::isfinite(p.relative_risk) && std::isfinite(p.years) &&
                      finite_or_absent(p.prevalence) && finite_or_absent(p.rr_lower) &&
                      finite_or_absent(p.rr_upper);
  if (!finite) return ErrorKind::kNotFinite;
  // The calculator's checks, in its order and with its comparisons.
  if (above_largest_answer(p.age)) return ErrorKind::kAgeAbove999;
  if (above_largest_answer(p.relative_risk)) return ErrorKind::kRelativeRiskAbove999;
  if (above_largest_answer(p.years)) return ErrorKind::kYearsAbove999;
  if (age_below_table(p.age, t.rows.ISTART(1))) return ErrorKind::kAgeBelowTable;
  if (age_above_largest(p.age)) return ErrorKind::kAgeAbove100;
  if (years_pass_largest_age(p.age, p.years)) return ErrorKind::kAgePlusYearsAbove100;
  if (p.prevalence && prevalence_out_of_range(*p.prevalence)) return ErrorKind::kPrevalenceOutOfRange;
  // Values the calculator passes on to a meaningless result.
  if (p.relative_risk < 0.0F) return ErrorKind::kNegativeRelativeRisk;
  if (p.years < 0.0F) return ErrorKind::kNegativeYears;
  // The interval of the relative risk; its ends are checked as patients of
  // their own when they are computed.
  if (p.rr_lower.has_value() != p.rr_upper.has_value()) return ErrorKind::kLimitAlone;
  if (p.rr_lower && !(*p.rr_lower <= p.relative_risk && p.relative_risk <= *p.rr_upper)) {
    return ErrorKind::kLimitsOutOfOrder;
  }
  return ErrorKind::kNone;
}

ErrorKind error_of(FpFault fault) {
  switch (fault) {
    case FpFault::kNone:
      return ErrorKind::kNone;
    case FpFault::kInvalidOperation:
      return ErrorKind::kInvalidOperation;
    case FpFault::kDivisionByZero:
      return ErrorKind::kDivisionByZero;
    case FpFault::kOverflow:
      break;
  }
  return ErrorKind::kOverflow;
}

// The words of each kind of error, and the field it is about.
struct Said {
  std::string_view words;
  PatientError::Field field;
};
constexpr Said said(ErrorKind error) noexcept {
  using F = PatientError::Field;
  switch (error) {
    case ErrorKind::kNone:
      return {{}, F::kNone};
    case ErrorKind::kNotFinite:
      return {"a value is not a finite number", F::kResult};
    case ErrorKind::kAgeAbove999:
      return {"age is above 999", F::kAge};
    case ErrorKind::kRelativeRiskAbove999:
      return {"rr is above 999", F::kRelativeRisk};
    case ErrorKind::kYearsAbove999:
      return {"years is above 999", F::kYears};
    case ErrorKind::kAgeBelowTable:
      return {"age is below the first age of the table", F::kAge};
    case ErrorKind::kAgeAbove100:
      return {"age is above 100", F::kAge};
    case ErrorKind::kAgePlusYearsAbove100:
      return {"age plus years is above 100", F::kYears};
    case ErrorKind::kPrevalenceOutOfRange:
      return {"prevalence is outside 0 to 100", F::kPrevalence};
    case ErrorKind::kNegativeRelativeRisk:
      return {"rr is negative", F::kRelativeRisk};
    case ErrorKind::kNegativeYears:
      return {"years is negative", F::kYears};
    case ErrorKind::kInvalidOperation:
      return {"floating-point invalid operation in the calculation (such as 0/0)", F::kResult};
    case ErrorKind::kDivisionByZero:
      return {"floating-point division by zero in the calculation", F::kResult};
    case ErrorKind::kOverflow:
      return {"floating-point overflow in the calculation", F::kResult};
    case ErrorKind::kProbabilityOutOfRange:
      return {"the table's rates give a result outside 0 to 1", F::kResult};
    case ErrorKind::kLimitAlone:
      return {"only one of rr_lower and rr_upper is given", F::kLimits};
    case ErrorKind::kLimitsOutOfOrder:
      return {"rr_lower <= rr <= rr_upper does not hold", F::kLimits};
  }
  return {{}, F::kNone};  // no kind
}
constexpr std::string_view words(ErrorKind error) noexcept { return said(error).words; }
// Every kind has words and is counted; the value after the last is none.
static_assert(!words(static_cast<ErrorKind>(PatientError::kKinds - 1)).empty());
static_assert(words(static_cast<ErrorKind>(PatientError::kKinds)).empty(),
              "a kind beyond PatientError::kKinds: count it there");
// Every kind names its field, and only kNone none.
constexpr bool every_kind_has_a_field() noexcept {
  for (std::size_t k = 1; k < PatientError::kKinds; ++k) {
    if (said(static_cast<ErrorKind>(k)).field == PatientError::Field::kNone) return false;
  }
  return said(ErrorKind::kNone).field == PatientError::Field::kNone;
}
static_assert(every_kind_has_a_field(), "a kind of refusal without the field it is about");

using Limit = PatientError::Limit;

constexpr std::size_t kErrorKinds = PatientError::kKinds;

// The words of an error at an end of the interval, made once: "rr is
// negative" becomes "rr_lower is negative", the others are said "at
// rr_lower, ...".
std::string_view words(ErrorKind kind, Limit limit) noexcept {
  if (limit == Limit::kNone || kind == ErrorKind::kNone) return words(kind);
  static const auto kAtEnds = [] {
    std::array<std::array<std::string, kErrorKinds>, 2> texts;
    for (std::size_t end = 0; end < texts.size(); ++end) {
      const std::string name = end == 0 ? "rr_lower" : "rr_upper";
      for (std::size_t k = 0; k < kErrorKinds; ++k) {
        const std::string_view w = words(static_cast<ErrorKind>(k));
        texts[end][k] = w.starts_with("rr ") ? name + std::string(w.substr(2)) : "at " + name + ", " + std::string(w);
      }
    }
    return texts;
  }();
  return kAtEnds[limit == Limit::kLower ? 0 : 1][static_cast<std::size_t>(kind)];
}

PatientError error(ErrorKind kind, Limit limit = Limit::kNone) noexcept {
  if (kind == ErrorKind::kNone) return {};  // the common case, without words
  return {.kind = kind, .message = words(kind, limit), .limit = limit};
}

// The calculator's answer to the prevalence question.
std::string_view answer(const Patient& p) { return p.prevalence ? "Y" : "N"; }

Result finish(const Patient& p, float prob, FpFault fault);

// The whole years of a checked patient.
int whole_years(const Patient& p) { return std::max(0, cut_to_int(static_cast<double>(p.years))); }

// One patient; `curve`, when given, is sized to the whole years and filled.
Result calculate(const detail::TableData& t, const Patient& p, std::vector<float>* curve) {
  Result r;
  r.error = error(check(t, p));
  if (r.error) return r;
  if (curve != nullptr) {
    curve->resize(static_cast<std::size_t>(whole_years(p)));
  }

  clear_fp_faults();
  // The status is kDone or kFault here (IRRSEL is 1, and one-year intervals
  // leave no round-off case); a fault is the flags' to tell.
  const float prob =
      absolute_risk(p.age, p.relative_risk, p.years, answer(p), p.prevalence.value_or(0.0F),
                    curve != nullptr ? std::span<float>(*curve) : std::span<float>(), t.rates)
          .value;
  return finish(p, prob, raised_fp_fault());
}

// Whether a computed probability is one.  Negative rates in the table
// (given, or made by the extrapolation) can drive the sum anywhere without a
// floating-point fault; such a number is no probability.  The integration's
// own error may pass 1 by a little (1.0001 at a relative risk of 999 on high
// rates), which the calculator's result line shows as 1.000: only a result
// it would show outside 0.000 to 1.000 is refused.
bool shown_in_range(float prob) { return prob > -kShownAsZero && prob < 1.0F + kShownAsZero; }

// The refusal of a computed patient whose calculation raised `fault`, or
// else whose probability is out of range.
PatientError refusal_of(FpFault fault) {
  return fault != FpFault::kNone ? error(error_of(fault)) : error(ErrorKind::kProbabilityOutOfRange);
}

// A computed patient's result from its probability and the fault its
// calculation raised, written into `r` as Result{} leaves it; the age
// reached too unless `age_wanted` is false (an end of the interval gives its
// patient only its probability).  Inline in every share's path, which GCC
// leaves as a call otherwise.
[[gnu::always_inline]] inline void finish_into(Result& r, const Patient& p, float prob, FpFault fault,
                                               bool age_wanted = true) {
  if (fault != FpFault::kNone || !shown_in_range(prob)) {
    r.error = refusal_of(fault);
    return;
  }
  r.probability = prob;
  if (age_wanted) r.age_reached = cut_to_int(static_cast<double>(p.age) + static_cast<double>(p.years));
}

Result finish(const Patient& p, float prob, FpFault fault) {
  Result r;
  finish_into(r, p, prob, fault);
  return r;
}

// The patient of one end of `p`'s interval: the same patient with that
// relative risk, and no interval.
Patient at_end(const Patient& p, float relative_risk) {
  Patient end = p;
  end.relative_risk = relative_risk;
  end.rr_lower.reset();
  end.rr_upper.reset();
  return end;
}

// Joins the results at the ends of the interval to the patient's: the first
// that was refused refuses the patient, with its reason and end; else the
// patient has its limits.
void join_limits(Result& r, const Result& lower, const Result& upper) {
  if (r.error) return;
  for (const auto& [end, limit] : {std::pair{&lower, Limit::kLower}, std::pair{&upper, Limit::kUpper}}) {
    if (end->error) {
      r = Result{};
      r.error = error(end->error.kind, limit);
      return;
    }
  }
  r.probability_lower = lower.probability;
  r.probability_upper = upper.probability;
  r.limits_unordered = !(lower.probability <= r.probability && r.probability <= upper.probability);
}

// One patient with its limits, if it has them, as compute_curve: the curves
// are filled when given, and empty on an error.
Result calculate_all(const detail::TableData& t, const Patient& p, std::vector<float>* curve,
                     std::vector<float>* lower_curve, std::vector<float>* upper_curve) {
  const auto clear = [](std::vector<float>* c) {
    if (c != nullptr) c->clear();
  };
  clear(lower_curve);
  clear(upper_curve);
  Result r = calculate(t, p, curve);
  if (!r.error && p.rr_lower && p.rr_upper) {
    const Result lower = calculate(t, at_end(p, *p.rr_lower), lower_curve);
    const Result upper = lower.error ? Result{} : calculate(t, at_end(p, *p.rr_upper), upper_curve);
    join_limits(r, lower, upper);
  }
  if (r.error) {
    clear(curve);
    clear(lower_curve);
    clear(upper_curve);
  }
  return r;
}

// The patients of a call are grouped this many at a time (with their ends
// of the interval), on the stack.
constexpr std::size_t kGroupedAtOnce = 256;

// How many curves ahead of the one being given out the store's lines are
// fetched.
constexpr std::size_t kFetchedAhead = 16;

// A checked patient of a call, or one end of a checked patient's interval:
// the relative risk computed, and where its result and curve go.  The whole
// age and years are the patient's, worked out once for it and its ends.
struct Job {
  const Patient* patient;
  Result* result;
  std::vector<float>* curve;  // nullptr: none wanted
  float relative_risk;
  int whole_age;
  int years;                  // whole years
  bool refused;               // an end refused by the checks: its result holds why
  bool end;                   // an end of the patient's interval
};

// The patient a job computes.
Patient patient_of(const Job& job) { return at_end(*job.patient, job.relative_risk); }

// The checks of an end of a checked patient's interval, as check() of the
// patient at that end: its relative risk is all that differs, and the
// patient's checks that stand before or after those of the relative risk
// have passed.
ErrorKind check_end(float relative_risk) {
  if (above_largest_answer(relative_risk)) return ErrorKind::kRelativeRiskAbove999;
  if (relative_risk < 0.0F) return ErrorKind::kNegativeRelativeRisk;
  return ErrorKind::kNone;
}

// The jobs of a group gathered by curve: each curve's key, place in the
// store and longest follow-up, with its jobs linked from the first.
class Gathering {
 public:
  static constexpr std::uint32_t kNoJob = std::numeric_limits<std::uint32_t>::max();
  struct Curve {
    std::uint64_t key;
    detail::CurveStore::Place place;
    int need;             // the longest follow-up of its jobs, in whole years
    std::uint32_t first;  // its first job
    std::size_t way;      // where the store's slot was seen ahead: a hint
  };
  struct Member {
    int years;            // whole years
    std::uint32_t next;   // the next job of the same curve, or kNoJob
  };

  /// Adds job `j` of the curve `key` over `years` whole years; a curve met
  /// for the first time has its set's line in the store fetched.
  void add(const detail::CurveStore& store, std::uint64_t key, int years, std::uint32_t j) noexcept;

  [[nodiscard]] std::span<Curve> curves() noexcept { return std::span(curves_).first(count_); }
  [[nodiscard]] const Member& member(std::uint32_t j) const noexcept { return members_[j]; }

 private:
  static constexpr unsigned kSlotBits = 9;  // twice the jobs a group holds: a probe ends soon
  static_assert(std::size_t{1} << kSlotBits >= 2 * kGroupedAtOnce);
  std::array<std::uint16_t, std::size_t{1} << kSlotBits> slot_{};  // a curve's index + 1, or 0
  std::array<Curve, kGroupedAtOnce> curves_;    // NOLINT(cppcoreguidelines-pro-type-member-init): written before it is read
  std::array<Member, kGroupedAtOnce> members_;  // NOLINT(cppcoreguidelines-pro-type-member-init): written before it is read
  std::size_t count_ = 0;
};

void Gathering::add(const detail::CurveStore& store, std::uint64_t key, int years, std::uint32_t j) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;  // the top bits of the product mix every bit
  constexpr std::size_t kMask = (std::size_t{1} << kSlotBits) - 1;
  std::size_t s = static_cast<std::size_t>((key * kMultiplier) >> (64U - kSlotBits));
  for (; slot_[s] != 0; s = (s + 1) & kMask) {
    Curve& c = curves_[slot_[s] - 1U];
    if (c.key != key) continue;
    members_[j] = {years, c.first};
    c.first = j;
    c.need = std::max(c.need, years);
    return;
  }
  const detail::CurveStore::Place place = store.place_of(key);
  store.prefetch_set(place);
  curves_[count_] = {key, place, years, j, detail::CurveStore::kWays};
  members_[j] = {years, kNoJob};
  slot_[s] = static_cast<std::uint16_t>(++count_);
}

// The key of a job's curve.  The correction and its faults are the
// patient's own; without a prevalence there is no arithmetic, and no fault.
std::uint64_t key_of(const Job& job) {
  const Patient& p = *job.patient;
  float risk = job.relative_risk;
  FpFaultSet correction = 0;
  if (p.prevalence) {
    risk = prevalence_corrected_risk(job.relative_risk, *p.prevalence);
    // The values are finite: an invalid operation makes a NaN, a division
    // by zero or an overflow an infinity, each carried to the result.  A
    // finite result raised none; another is made again to read its faults.
    if (!std::isfinite(risk)) {
      clear_fp_faults();
      risk = prevalence_corrected_risk(job.relative_risk, *p.prevalence);
      correction = raised_fp_faults();
    }
  }
  return detail::curve_key(job.whole_age, risk, correction);
}

// Computes the curve of a job's tables over `years` years, grown from the
// first `from` years that `shared` holds (yearly_curve's terms).  False when
// the tables cannot be prepared (then each patient is computed alone).
bool compute_shared(const detail::TableData& t, const Job& job, int years, int from,
                    detail::SharedCurve& shared) {
  const Patient& p = *job.patient;
  PatientTables tables;
  clear_fp_faults();
  if (prepare_patient(p.age, job.relative_risk, answer(p), p.prevalence.value_or(0.0F), t.rates, tables,
                      t.at_ages ? &*t.at_ages : nullptr) != ModelStatus::kDone) {
    return false;
  }
  shared.head.faults.prepared = raised_fp_faults();
  shared.head.years = years;
  shared.head.end = yearly_curve(years, shared.curve, t.rates, tables, shared.head.faults, from);
  return true;
}

// One patient alone, as compute or compute_curve.
void compute_alone(const detail::TableData& t, const Patient& p, Result& r,
                   std::vector<float>* curve) {
  r = calculate(t, p, curve);
  if (r.error && curve != nullptr) curve->clear();
}

}  // namespace

PatientError::Field PatientError::field_of(Kind kind) noexcept { return said(kind).field; }

CurveCache::CurveCache(const RateTable& table, std::size_t curves)
    : table_(table), store_(std::make_unique<Store>(curves)) {}

CurveCache::~CurveCache() = default;

std::size_t CurveCache::capacity() const noexcept { return store_->capacity(); }

namespace {

// Gives a job of a group its result (and its curve, when wanted) from the
// group's `shared` curve over its `years`; computes it alone when there is
// no shared curve (nullptr) or the curve cannot answer it.  The job's
// result is as Result{} leaves it.
void give_share(const detail::TableData& t, const Job& job, int years, const detail::SharedCurve* shared) {
  Result& r = *job.result;
  const YearlyShare share = shared != nullptr
                                ? yearly_share(years, shared->curve, shared->head.end, shared->head.faults)
                                : YearlyShare{.alone = true};
  if (share.alone) {
    compute_alone(t, patient_of(job), r, job.curve);
    return;
  }
  // A point's result reads its patient's age and years; an end's, its
  // probability only.
  // A share almost always raised no fault.
  const FpFault fault = share.faults == 0 ? FpFault::kNone : first_fp_fault(share.faults);
  finish_into(r, *job.patient, share.prob, fault, !job.end);
  if (job.curve != nullptr && !r.error) {
    job.curve->assign(static_cast<std::size_t>(years), 0.0F);
    std::copy_n(shared->curve.begin(), share.entries, job.curve->begin());
  }
}

// Computes the jobs of one curve of a group: from the curve kept in the
// store when it covers them, else from one computed for them all, kept when
// worth keeping.  `copy_curves`: some of the group's jobs want their curve.
void compute_curve_jobs(detail::CurveStore& store, const detail::TableData& t, std::span<const Job> jobs,
                        const Gathering& gathered, const Gathering::Curve& curve, bool copy_curves,
                        detail::SharedCurve& shared) {
  using Found = detail::CurveStore::Found;
  const int need = curve.need;
  // From a kept curve, its head and the values the jobs are given; from
  // one too short, all of it, to grow.
  const auto copy = [&](const detail::CurveHead& head, const float* values) {
    shared.head = head;
    const int written = head.written();
    if (copy_curves || !head.covers(need)) {
      std::copy_n(values, std::min(need, written), shared.curve.begin());
      return;
    }
    const auto take = [&](int y) {
      if (y >= 0 && y < written) shared.curve[static_cast<std::size_t>(y)] = values[y];
    };
    for (std::uint32_t j = curve.first; j != Gathering::kNoJob; j = gathered.member(j).next) {
      take(gathered.member(j).years - 1);
    }
    if (head.end.status != ModelStatus::kDone) {
      take(head.end.year - 1);
      take(head.end.year);
    }
  };
  int kept_years = 0;
  const Found found = store.find(curve.key, curve.place, curve.way, need, copy, kept_years);
  bool ready = found == Found::kCurve;
  // A lone patient whose curve is not worth keeping is computed as the
  // one-patient call computes it.
  const bool lone = gathered.member(curve.first).next == Gathering::kNoJob && found == Found::kFirstMet;
  if (!ready && !lone) {
    // A curve kept too short at least doubles, so that a patient whose
    // follow-ups creep upwards is not computed again and again.
    const Job& first = jobs[curve.first];
    const int years = kept_years > 0 ? std::max(need, std::min(kLargestAge - first.whole_age, 2 * kept_years)) : need;
    // A kept curve whose years raised no fault of their own is grown from
    // where it ends.
    const detail::CurveHead& kept = shared.head;
    const bool grown = found == Found::kShorter && kept.end.status == ModelStatus::kDone &&
                       kept.faults.years.by(kept_years - 1) == 0;
    ready = compute_shared(t, first, years, grown ? kept_years : 0, shared);
    if (ready && found != Found::kFirstMet) store.keep(curve.key, curve.place, shared);
  }
  for (std::uint32_t j = curve.first; j != Gathering::kNoJob; j = gathered.member(j).next) {
    give_share(t, jobs[j], gathered.member(j).years, ready ? &shared : nullptr);
  }
}

// Computes a group's jobs, those of the same curve together, the store's
// lines of a later curve fetched while an earlier one's are read: the
// lookups of a group overlap, instead of waiting one by one.
void compute_jobs(detail::CurveStore& store, const detail::TableData& t, std::span<const Job> jobs,
                  bool copy_curves) {
  Gathering gathered;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (!jobs[j].refused) {
      gathered.add(store, key_of(jobs[j]), jobs[j].years, static_cast<std::uint32_t>(j));
    }
  }
  detail::SharedCurve shared;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled before it is read
  const std::span<Gathering::Curve> curves = gathered.curves();
  const auto fetch = [&](std::size_t c) {
    if (c < curves.size()) curves[c].way = store.prefetch_slot(curves[c].place, curves[c].need);
  };
  for (std::size_t c = 0; c < kFetchedAhead; ++c) fetch(c);
  for (std::size_t c = 0; c < curves.size(); ++c) {
    fetch(c + kFetchedAhead);
    compute_curve_jobs(store, t, jobs, gathered, curves[c], copy_curves, shared);
  }
}

}  // namespace

void compute_patients(CurveCache& cache, std::span<const Patient> patients, std::span<Result> results,
                      std::span<std::vector<float>> curves, std::span<std::vector<float>> lower,
                      std::span<std::vector<float>> upper) {
  const std::size_t n = patients.size();
  for (const std::size_t size : {results.size(), curves.empty() ? n : curves.size(),
                                 lower.empty() ? n : lower.size(), upper.empty() ? n : upper.size()}) {
    if (size != n) throw std::invalid_argument("compute_patients: a span's size is not the patients' count");
  }
  const detail::DefaultFloatingPoint fp;
  const detail::TableData& t = Internals::data(cache.table());
  const auto wanted = [](std::span<std::vector<float>> c) { return !c.empty(); };
  const bool want_curves = wanted(curves);
  const bool want_lower = wanted(lower);
  const bool want_upper = wanted(upper);
  std::array<Job, kGroupedAtOnce> jobs;  // NOLINT(cppcoreguidelines-pro-type-member-init): written before it is read
  constexpr std::size_t kJobsOfAPatient = 3;
  std::vector<Result> ends;  // the results at the ends of the intervals, when there are any
  for (std::size_t i = 0; i < n;) {
    // A group of jobs, with room for a patient's two ends beside it.
    std::size_t count = 0;
    std::size_t ends_used = 0;
    for (; i < n && count + kJobsOfAPatient <= jobs.size(); ++i) {
      const Patient& p = patients[i];
      Result& r = results[i];
      r = Result{};
      if (want_curves) curves[i].clear();
      if (want_lower) lower[i].clear();
      if (want_upper) upper[i].clear();
      r.error = error(check(t, p));
      if (r.error) continue;
      const int whole_age = cut_to_int(static_cast<double>(p.age));
      const int years = whole_years(p);
      jobs[count++] = {&p, &r, want_curves ? &curves[i] : nullptr, p.relative_risk, whole_age, years, false, false};
      if (!p.rr_lower || !p.rr_upper) continue;
      // Room for the ends of as many patients as a group of this call holds.
      if (ends.empty()) ends.resize(2 * std::min(n, kGroupedAtOnce / kJobsOfAPatient));
      for (const auto& [risk, curve] : {std::pair{*p.rr_lower, want_lower ? &lower[i] : nullptr},
                                        std::pair{*p.rr_upper, want_upper ? &upper[i] : nullptr}}) {
        Result& end = ends[ends_used++];
        end = Result{};
        end.error = error(check_end(risk));
        jobs[count++] = {&p, &end, curve, risk, whole_age, years, static_cast<bool>(end.error), true};
      }
    }
    compute_jobs(Internals::store(cache), t, std::span(jobs).first(count), want_curves || want_lower || want_upper);
    // Each patient with its ends, as compute_curve joins them.
    for (std::size_t j = 0; j < count; ++j) {
      const Job& point = jobs[j];
      if (!point.patient->rr_lower || !point.patient->rr_upper) continue;
      const Job& at_lower = jobs[j + 1];
      const Job& at_upper = jobs[j + 2];
      j += 2;
      join_limits(*point.result, *at_lower.result, *at_upper.result);
      for (const Job* job : {&point, &at_lower, &at_upper}) {
        if (job->curve != nullptr && (point.result->error || job->result->error)) job->curve->clear();
      }
    }
  }
}

TableResult parse_table(std::string_view bytes) {
  const detail::DefaultFloatingPoint fp;
  std::shared_ptr<detail::TableData> data = Internals::new_table();
  TableResult result;
  result.error = read_table(bytes, *data);
  if (result.error.kind != Kind::kNone) return result;
  result.table = Internals::table_of(std::move(data));
  return result;
}

TableResult load_table(const std::filesystem::path& path) {
  DataFileBytes read = read_data_file(path);
  if (!read) {
    TableResult result;
    result.error = std::move(read.error);
    return result;
  }
  return parse_table(read.bytes);
}

DataFileBytes read_data_file(const std::filesystem::path& path) {
  DataFileBytes result;
  const auto refuse = [&result](std::string_view why, int err) {
    result.error = table_error(Kind::kOpen, 0, join({why, std::strerror(err)}));
    return std::move(result);
  };
  if (path.native().find('\0') != std::string::npos) return refuse("cannot be opened: ", EINVAL);
  // Opened without waiting: a FIFO that no program writes to would hold the
  // open forever.  The reads then wait as usual, for the writers the FIFO has.
  Descriptor d;
  d.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (d.fd < 0) return refuse("cannot be opened: ", errno);
  struct stat st {};
  if (::fstat(d.fd, &st) == 0 && S_ISDIR(st.st_mode)) return refuse("cannot be opened: ", EISDIR);
  if (const int flags = ::fcntl(d.fd, F_GETFL); flags >= 0) ::fcntl(d.fd, F_SETFL, flags & ~O_NONBLOCK);

  // The bytes up to a Ctrl-Z, which ends a data file, or to the end; within
  // a bound, so that an endless device such as /dev/zero cannot keep the
  // call reading.
  std::string bytes;
  std::array<char, 8192> chunk{};
  for (;;) {
    const long k = io::read_some(d.fd, chunk.data(), chunk.size());
    if (k < 0) return refuse("cannot be read: ", errno);
    if (k == 0) break;
    const std::string_view got(chunk.data(), static_cast<std::size_t>(k));
    const std::size_t ctrl_z = got.find('\x1a');
    bytes.append(got.substr(0, ctrl_z == std::string_view::npos ? got.size() : ctrl_z + 1));
    if (ctrl_z != std::string_view::npos) break;
    if (bytes.size() > kLargestDataFile) {
      result.error = detail::too_large_file();
      return result;
    }
  }
  result.bytes = std::move(bytes);
  return result;
}

Result compute(const RateTable& table, const Patient& patient) noexcept {
  const detail::DefaultFloatingPoint fp;
  return calculate_all(Internals::data(table), patient, nullptr, nullptr, nullptr);
}

Result compute_curve(const RateTable& table, const Patient& patient, std::vector<float>& cumulative) {
  const detail::DefaultFloatingPoint fp;
  cumulative.clear();
  return calculate_all(Internals::data(table), patient, &cumulative, nullptr, nullptr);
}

Result compute_curve(const RateTable& table, const Patient& patient, std::vector<float>& cumulative,
                     std::vector<float>& lower, std::vector<float>& upper) {
  const detail::DefaultFloatingPoint fp;
  cumulative.clear();
  return calculate_all(Internals::data(table), patient, &cumulative, &lower, &upper);
}

}  // namespace voralex::model
