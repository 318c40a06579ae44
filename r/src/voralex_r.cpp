// The R calls of the package: tables behind external pointers, and patients
// computed in chunks on worker threads that never call R.
//
// The main thread computes chunks too, and between its chunks asks R whether
// an interrupt or a time limit is pending (inside R_ToplevelExec, so that R
// never jumps over these frames).  When one is, the workers are stopped and
// joined, every C++ object is gone, and only then is the interrupt or the
// error signalled.
#include <R_ext/Visibility.h>
#include <Rcpp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "voralex/model.h"

#ifdef __FAST_MATH__
#error "voralex must not be compiled with -ffast-math: it changes the model's results"
#endif

namespace {

namespace model = voralex::model;

// Patients per chunk, the library's: a few milliseconds of work, so that an
// interrupt is seen promptly and the threads share the work evenly.  Every
// chunk's curves are kept until the call's end, so a chunk with curves is
// no smaller.
constexpr std::size_t kPatientsPerChunk = model::patients_per_chunk(false);
// From the library's kSharedCurvesFrom patients a call shares curves between
// patients met again, through a cache of its own with room for a curve a
// patient (at most the default); fewer are computed one by one.
using model::kSharedCurvesFrom;
// The main thread asks R about interrupts at most this often.
constexpr auto kInterruptPoll = model::kStopPoll;
// More threads than any machine has CPUs is a mistake in the call.
constexpr int kMostThreads = static_cast<int>(model::kMostThreads);

// --- Signalling after the C++ frames are gone ------------------------------

struct Interrupted {};           // an interrupt is to be signalled
struct Signalled {               // an R condition caught on the main thread,
  SEXP condition;                // preserved, to be signalled again
};

// The outcome of a call's C++ part: a result, or what to signal.
struct Outcome {
  SEXP result = R_NilValue;
  bool interrupted = false;
  SEXP condition = nullptr;  // preserved
  std::array<char, 512> message{};
};

template <class F>
void run_guarded(Outcome& o, F&& f) noexcept {
  try {
    o.result = f();
  } catch (const Interrupted&) {
    o.interrupted = true;
  } catch (const Signalled& s) {
    o.condition = s.condition;
  } catch (const std::bad_alloc&) {
    std::snprintf(o.message.data(), o.message.size(), "%s", "cannot allocate the memory the call needs");
  } catch (const std::exception& e) {
    std::snprintf(o.message.data(), o.message.size(), "%s", e.what());
  } catch (...) {
    std::snprintf(o.message.data(), o.message.size(), "%s", "unknown C++ exception");
  }
}

// Signals what the C++ part left to signal, from a frame with nothing to
// destroy; else returns its result.
SEXP finish(Outcome& o) {
  if (o.interrupted) Rf_onintr();
  if (o.condition != nullptr) {
    SEXP cond = PROTECT(o.condition);
    R_ReleaseObject(cond);
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);  // not reached
  }
  if (o.message[0] != '\0') Rf_error("%s", o.message.data());
  return o.result;
}

// --- Interrupts --------------------------------------------------------------

struct CaughtError {
  SEXP condition = nullptr;  // an error R raised (a time limit, memory refused), preserved
};

// What a check asks R: whether an interrupt or an error (a time limit) is
// pending; at the start of a phase, after calling the option
// voralex.phase_hook, when it is a function, with the phase's name (a seam
// for the tests, which make a stop pending there).
struct Check {
  CaughtError caught;
  const char* phase = nullptr;
};

void call_phase_hook(const char* phase) {
  SEXP hook = Rf_GetOption1(Rf_install("voralex.phase_hook"));
  if (!Rf_isFunction(hook)) return;
  SEXP name = PROTECT(Rf_mkString(phase));
  SEXP call = PROTECT(Rf_lang2(hook, name));
  Rf_eval(call, R_GlobalEnv);
  UNPROTECT(2);
}

SEXP check_body(void* data) {
  const char* phase = static_cast<const Check*>(data)->phase;
  if (phase != nullptr) call_phase_hook(phase);
  R_CheckUserInterrupt();
  return R_NilValue;
}

SEXP keep_condition(SEXP condition, void* data) {
  R_PreserveObject(condition);
  static_cast<CaughtError*>(data)->condition = condition;
  return R_NilValue;
}

void check_fn(void* data) {
  R_tryCatchError(check_body, data, keep_condition, &static_cast<Check*>(data)->caught);
}

// An R vector, allocated where R's error (out of memory) is caught: it is
// signalled, in R's words, once the C++ frames are gone.
struct Allocation {
  SEXPTYPE type;
  R_xlen_t length;
};

SEXP allocate_body(void* data) {
  const auto* a = static_cast<const Allocation*>(data);
  return Rf_allocVector(a->type, a->length);
}

SEXP allocate(SEXPTYPE type, R_xlen_t length) {
  Allocation a{type, length};
  CaughtError failure;
  SEXP v = R_tryCatchError(allocate_body, &a, keep_condition, &failure);
  if (failure.condition != nullptr) throw Signalled{failure.condition};
  return v;
}

// Whether the call must stop: an interrupt (R left the check by a jump) or
// an error such as a time limit (caught, to be signalled again).
enum class Pending { kNothing, kInterrupt, kError };
Pending pending(Check& check) {
  if (R_ToplevelExec(check_fn, &check) == FALSE) return Pending::kInterrupt;
  return check.caught.condition != nullptr ? Pending::kError : Pending::kNothing;
}

void throw_pending(Pending why, const Check& check) {
  if (why == Pending::kInterrupt) throw Interrupted{};
  if (why == Pending::kError) throw Signalled{check.caught.condition};
}

// Asks R, as the phase `phase` of a call begins, whether to stop; throws
// what is to be signalled.
void check_at(const char* phase) {
  Check check;
  check.phase = phase;
  throw_pending(pending(check), check);
}

// Runs work(chunk) for every chunk on `threads` threads (the library's
// pool), the main thread one of them, asking R between its chunks whether
// to stop.  Returns when every chunk is done; after an interrupt, an error
// or a chunk that failed (out of memory), throws once every worker has
// finished its chunk and been joined.
template <class Work>
void run_chunks(std::size_t chunks, int threads, const Work& work) {
  Check check;
  Pending why = Pending::kNothing;
  bool failed = false;
  try {
    static_cast<void>(model::for_each_chunk(
        chunks, static_cast<unsigned>(threads), work,
        [&] {
          why = pending(check);
          return why != Pending::kNothing;
        },
        kInterruptPoll));
  } catch (...) {
    failed = true;
  }
  throw_pending(why, check);
  if (failed) throw std::bad_alloc();
}

// --- Tables -------------------------------------------------------------------

// A table behind an external pointer tagged voralex_table, owned by it:
// Rcpp deletes the table when R collects the pointer, or when R exits.
using TablePointer = Rcpp::XPtr<model::RateTable, Rcpp::PreserveStorage,
                                Rcpp::standard_delete_finalizer<model::RateTable>, true>;

SEXP table_tag() { return Rf_install("voralex_table"); }

// A new pointer that owns `table`.
TablePointer pointer_to(std::unique_ptr<model::RateTable> table) {
  TablePointer pointer(table.get(), true, table_tag());
  static_cast<void>(table.release());  // the pointer deletes it now
  return pointer;
}

const model::RateTable& table_of(SEXP pointer) {
  if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != table_tag()) {
    throw std::invalid_argument("table is not a voralex_table");
  }
  const TablePointer table(pointer);
  if (!table) {
    throw std::invalid_argument(
        "the table was saved and restored without the text it was read from: read it again with "
        "read_rate_table() or parse_rate_table()");
  }
  return *table;  // lives as long as the caller's argument
}

// A table's pointer, the table made again from the bytes it was read from
// when the pointer was saved and restored, or sent to another R process
// (which keeps the pointer without its address): the same bytes give the
// same table, bit for bit.  Every copy of the R object shares the pointer,
// so the table is made once.
SEXP restored(SEXP pointer, SEXP text) {
  if (TYPEOF(pointer) == EXTPTRSXP && R_ExternalPtrTag(pointer) == table_tag() &&
      R_ExternalPtrAddr(pointer) == nullptr && TYPEOF(text) == RAWSXP) {
    const Rcpp::RawVector raw(text);
    const std::string_view bytes(reinterpret_cast<const char*>(raw.begin()), static_cast<std::size_t>(raw.size()));
    model::TableResult again = model::parse_table(bytes);
    if (again) {
      // A restored pointer has no address and no finalizer: it is given
      // both, as pointer_to() gives a new one.
      TablePointer owner(pointer);
      R_SetExternalPtrAddr(pointer, std::make_unique<model::RateTable>(*again.table).release());
      owner.setDeleteFinalizer();
    }
  }
  static_cast<void>(table_of(pointer));  // refuses what is still no table
  return pointer;
}

// A table as list(pointer, first_age, width, data_rows, added_rows,
// warnings, text), `text` the bytes it was read from, or its fault as
// list(message, line, kind).
SEXP table_result(model::TableResult loaded, std::string_view bytes) {
  if (!loaded) {
    const model::TableError& e = loaded.error;
    return Rcpp::List::create(
        Rcpp::Named("message") = e.message,
        Rcpp::Named("line") = e.line > 0 ? e.line : NA_INTEGER, Rcpp::Named("kind") = std::string(model::kind_name(e.kind)));
  }
  auto owned = std::make_unique<model::RateTable>(*loaded.table);
  const model::RateTable& t = *owned;
  Rcpp::CharacterVector warnings;
  for (const model::TableWarning& w : t.warnings()) warnings.push_back(w.message);
  Rcpp::List out = Rcpp::List::create(Rcpp::Named("pointer") = R_NilValue, Rcpp::Named("first_age") = t.first_age(),
                                      Rcpp::Named("width") = t.width(), Rcpp::Named("data_rows") = t.data_rows(),
                                      Rcpp::Named("added_rows") = t.added_rows(), Rcpp::Named("warnings") = warnings,
                                      Rcpp::Named("text") = Rcpp::RawVector(bytes.begin(), bytes.end()));
  out[0] = pointer_to(std::move(owned));
  return out;
}

// --- Patients --------------------------------------------------------------

// R's NA for doubles: a NaN whose low word is 1954 (the test R_IsNA makes),
// done here so that the workers never call R.
bool is_na(double x) noexcept {
  return std::isnan(x) && (std::bit_cast<std::uint64_t>(x) & 0xFFFFFFFFU) == 1954U;
}

// A double rounded once, to nearest, to single precision.  A finite value
// beyond the single-precision range stands as the largest one of its sign,
// whose size or sign the checks then refuse; infinities and NaN stay.
float to_float(double x) noexcept {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::isfinite(x) && x > kLargest) return std::numeric_limits<float>::max();
  if (std::isfinite(x) && x < -kLargest) return -std::numeric_limits<float>::max();
  return static_cast<float>(x);  // deliberate: the one rounding to single precision
}

// The reasons a patient has no result: the library's, and a missing value
// or one that is not a finite number, named by its argument.
enum Reason : std::uint8_t {
  kAgeNa = 200,
  kRrNa,
  kYearsNa,
  kAgeNotFinite,
  kRrNotFinite,
  kYearsNotFinite,
  kPrevalenceNotFinite,
};

// An argument of length 1 or n.
struct Column {
  const double* values = nullptr;
  std::size_t length = 0;
  [[nodiscard]] double at(std::size_t i) const noexcept { return values[length == 1 ? 0 : i]; }
};

// The argument `name` as a column of `count` patients: of length `count`,
// or of length 1 for every patient; any other length is refused here,
// where its memory is read.
Column column_of(const Rcpp::NumericVector& v, const char* name, std::size_t count) {
  const auto length = static_cast<std::size_t>(v.size());
  if (count > 0 && length != count && length != 1) {
    throw std::invalid_argument(std::string(name) + " has " + std::to_string(length) + " values for " +
                                std::to_string(count) + " patients");
  }
  return {v.begin(), length};
}

struct Patients {
  Column age, rr, years;
  std::optional<Column> prevalence;
  std::size_t count = 0;
  std::optional<Column> rr_lower, rr_upper;  // both or neither

  // Patient i, or the reason it has none.
  [[nodiscard]] std::uint8_t read(std::size_t i, model::Patient& p) const noexcept {
    const double a = age.at(i);
    const double r = rr.at(i);
    const double y = years.at(i);
    if (is_na(a)) return kAgeNa;
    if (!std::isfinite(a)) return kAgeNotFinite;
    if (is_na(r)) return kRrNa;
    if (!std::isfinite(r)) return kRrNotFinite;
    if (is_na(y)) return kYearsNa;
    if (!std::isfinite(y)) return kYearsNotFinite;
    p.age = to_float(a);
    p.relative_risk = to_float(r);
    p.years = to_float(y);
    p.prevalence.reset();
    if (prevalence) {
      // NA, and NaN, which R's is.na() takes for one: no correction, as an
      // empty field.
      const double v = prevalence->at(i);
      if (std::isinf(v)) return kPrevalenceNotFinite;
      if (!std::isnan(v)) p.prevalence = to_float(v);
    }
    // A limit NA (or NaN) is absent, as an empty field: both, no limits;
    // one, the library refuses the patient.
    p.rr_lower.reset();
    p.rr_upper.reset();
    for (const auto& [column, limit] : {std::pair{&rr_lower, &p.rr_lower}, std::pair{&rr_upper, &p.rr_upper}}) {
      if (!*column) continue;
      const double v = (*column)->at(i);
      if (!std::isnan(v)) *limit = to_float(v);
    }
    return 0;
  }
};


// The library's words for the reasons one chunk met, by kind and by the
// end of the limits at which the patient was refused (none, the lower, the
// upper): each chunk keeps its own, so that the workers share nothing.
constexpr std::size_t kLibraryKinds = model::PatientError::kKinds * 3;
static_assert(kLibraryKinds <= kAgeNa, "the library's kinds and the package's own reasons share one code");
using Words = std::array<std::string_view, kLibraryKinds>;

// A patient's reason as a code (0: computed), its words kept in `words`.
std::uint8_t code_of(const model::PatientError& e, Words& words) noexcept {
  const auto k = static_cast<std::size_t>(e.kind) + model::PatientError::kKinds * static_cast<std::size_t>(e.limit);
  words[k] = e.message;
  return static_cast<std::uint8_t>(k);
}

// The error texts by code, made on the main thread once the words are
// learnt, so that filling the rows with them allocates nothing.
class Reasons {
 public:
  void learn(const Words& words) {
    for (std::size_t k = 0; k < kLibraryKinds; ++k) {
      if (!words[k].empty()) words_[k] = words[k];
    }
  }
  void make() {
    texts_ = Rcpp::CharacterVector(allocate(STRSXP, kCodes));
    SET_STRING_ELT(texts_, 0, NA_STRING);
    for (std::size_t code = 1; code < kCodes; ++code) {
      const std::string t = text(static_cast<std::uint8_t>(code));
      SEXP chars = Rf_mkCharLenCE(t.data(), static_cast<int>(t.size()), CE_UTF8);
      SET_STRING_ELT(texts_, static_cast<R_xlen_t>(code), chars);
    }
  }
  [[nodiscard]] SEXP operator()(std::uint8_t code) const { return STRING_ELT(texts_, code); }

 private:
  static constexpr std::size_t kCodes = 256;
  [[nodiscard]] std::string text(std::uint8_t code) const {
    switch (code) {
      case kAgeNa: return "age is NA";
      case kRrNa: return "rr is NA";
      case kYearsNa: return "years is NA";
      case kAgeNotFinite: return "age is not a finite number";
      case kRrNotFinite: return "rr is not a finite number";
      case kYearsNotFinite: return "years is not a finite number";
      case kPrevalenceNotFinite: return "prevalence is not a finite number";
      default: return std::string(code < kLibraryKinds ? words_[code] : std::string_view("unknown error"));
    }
  }
  Words words_{};
  Rcpp::CharacterVector texts_;
};

std::size_t chunks_of(std::size_t n) { return (n + kPatientsPerChunk - 1) / kPatientsPerChunk; }

// A chunk's patients that have no missing value, computed together: those
// met again (in this chunk or another) share a curve through `cache`, when
// there is one.  With `curves`, each patient's curve too.
class ChunkPatients {
 public:
  // Reads patients [begin, end) of `in`; codes[k] is the reason patient
  // begin + k has none (0: it has one).
  void read(const Patients& in, std::size_t begin, std::size_t end, std::vector<std::uint8_t>& codes) {
    patients_.clear();
    codes.resize(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      model::Patient p;
      codes[i - begin] = in.read(i, p);
      if (codes[i - begin] == 0) patients_.push_back(p);
    }
  }
  void compute(const model::RateTable& table, model::CurveCache* cache, bool with_curves) {
    results_.resize(patients_.size());
    for (auto* c : {&curves_, &lower_, &upper_}) c->resize(with_curves ? patients_.size() : 0);
    if (cache != nullptr) {
      model::compute_patients(*cache, patients_, results_, curves_, lower_, upper_);
      return;
    }
    for (std::size_t k = 0; k < patients_.size(); ++k) {
      results_[k] = with_curves ? model::compute_curve(table, patients_[k], curves_[k], lower_[k], upper_[k])
                                : model::compute(table, patients_[k]);
    }
  }
  [[nodiscard]] const model::Patient& patient(std::size_t k) const { return patients_[k]; }
  [[nodiscard]] const model::Result& result(std::size_t k) const { return results_[k]; }
  [[nodiscard]] const std::vector<float>& curve(std::size_t k) const { return curves_[k]; }
  [[nodiscard]] const std::vector<float>& lower(std::size_t k) const { return lower_[k]; }
  [[nodiscard]] const std::vector<float>& upper(std::size_t k) const { return upper_[k]; }

 private:
  std::vector<model::Patient> patients_;
  std::vector<model::Result> results_;
  std::vector<std::vector<float>> curves_, lower_, upper_;  // the limits' empty without them
};


// The first column of a curve, the patient's number: data's patients are
// numbered by it when data has no id.
constexpr const char* kPatientNumber = "patient";

// The names of a call's columns: `first`, then the library's results'
// columns, in their order.
Rcpp::CharacterVector column_names(std::initializer_list<const char*> first, bool per_year, bool with_limits) {
  Rcpp::CharacterVector names;
  for (const char* name : first) names.push_back(name);
  for (const model::ResultColumn& c : model::result_columns(per_year, with_limits)) {
    names.push_back(std::string(c.name));
  }
  return names;
}

// One of a call's results' columns as R holds its kind: a whole number in
// an integer vector, a probability in a double one (exact: every float is
// a double), an empty field NA; a text (the reason) is set from the
// reasons' codes on R's thread alone.
struct ResultVector {
  model::ResultValue value;
  int* whole = nullptr;
  double* probability = nullptr;
  bool text = false;

  // Row `row` of a patient refused (by the library or for a missing value):
  // its numbers NA.
  void refused(R_xlen_t row) const {
    if (whole != nullptr) whole[row] = NA_INTEGER;
    if (probability != nullptr) probability[row] = NA_REAL;
  }
  // Row `row` of computed result `r` (at `point` in a row by year).
  void put(R_xlen_t row, const model::Result& r, const model::CurvePoint& point) const {
    struct At {
      const ResultVector& v;
      R_xlen_t row;
      void probability(float p) const { v.probability[row] = static_cast<double>(p); }
      void whole(long n) const { v.whole[row] = static_cast<int>(n); }  // ages and years: a few hundred at most
      void text(std::string_view /*the reasons are set apart*/) const {}
      void absent(model::ValueKind /*empty*/) const { v.refused(row); }
    };
    model::hand_value(value, r, point, At{*this, row});
  }
};

// The results' columns of a call of `rows` rows, allocated as their kinds
// hold them, in the library's order after `first`.
struct ResultVectors {
  Rcpp::List list;
  std::vector<ResultVector> columns;

  ResultVectors(std::initializer_list<SEXP> first, bool per_year, bool with_limits, R_xlen_t rows) {
    for (SEXP v : first) list.push_back(v);
    for (const model::ResultColumn& c : model::result_columns(per_year, with_limits)) {
      ResultVector& v = columns.emplace_back(ResultVector{c.value});
      switch (model::kind_of(c.value)) {
        case model::ValueKind::kWhole: v.whole = add(INTSXP, rows, INTEGER); break;
        case model::ValueKind::kProbability: v.probability = add(REALSXP, rows, REAL); break;
        case model::ValueKind::kText:
          v.text = true;
          list.push_back(allocate(STRSXP, rows));
          break;
      }
    }
  }
  // The text columns' rows from `row` on, for `count` rows, the reason of code `code`.
  void set_reasons(R_xlen_t row, R_xlen_t count, SEXP reason) const {
    const R_xlen_t first = list.size() - static_cast<R_xlen_t>(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (!columns[k].text) continue;
      SEXP why = list[first + static_cast<R_xlen_t>(k)];
      for (R_xlen_t r = row; r < row + count; ++r) SET_STRING_ELT(why, r, reason);
    }
  }

 private:
  template <class T>
  T* add(SEXPTYPE type, R_xlen_t rows, T* (*data)(SEXP)) {
    list.push_back(allocate(type, rows));
    return data(list[list.size() - 1]);
  }
};

// The rows (from 1) whose limits do not bracket their probability.
Rcpp::IntegerVector unordered_rows(const std::vector<std::uint8_t>& unordered) {
  std::vector<int> rows;
  for (std::size_t i = 0; i < unordered.size(); ++i) {
    if (unordered[i] != 0) rows.push_back(static_cast<int>(i + 1));  // at most 2^31 - 1 patients
  }
  return Rcpp::IntegerVector(rows.begin(), rows.end());
}

SEXP compute_probabilities(const model::RateTable& table, const Patients& in, int threads) {
  const auto n = static_cast<R_xlen_t>(in.count);
  const bool limits = in.rr_lower.has_value();
  const ResultVectors out({}, false, limits, n);
  std::vector<std::uint8_t> unordered(limits ? in.count : 0);
  std::vector<std::uint8_t> error(in.count);
  std::vector<Words> words(chunks_of(in.count));
  std::optional<model::CurveCache> cache;
  if (in.count >= kSharedCurvesFrom) cache.emplace(table, std::min(in.count, model::CurveCache::kDefaultCurves));

  run_chunks(chunks_of(in.count), threads, [&](std::size_t c) {
    const std::size_t begin = c * kPatientsPerChunk;
    const std::size_t end = std::min(in.count, begin + kPatientsPerChunk);
    ChunkPatients patients;
    std::vector<std::uint8_t> codes;
    patients.read(in, begin, end, codes);
    patients.compute(table, cache ? &*cache : nullptr, false);
    std::size_t k = 0;
    for (std::size_t i = begin; i < end; ++i) {
      std::uint8_t code = codes[i - begin];
      const model::Result* r = nullptr;
      if (code == 0) {
        r = &patients.result(k++);
        code = code_of(r->error, words[c]);
      }
      error[i] = code;
      const auto row = static_cast<R_xlen_t>(i);
      for (const ResultVector& v : out.columns) {
        if (code == 0) v.put(row, *r, {});
        else v.refused(row);
      }
      if (limits) unordered[i] = static_cast<std::uint8_t>(code == 0 && r->limits_unordered);
    }
  });

  Reasons reasons;
  for (const Words& w : words) reasons.learn(w);
  reasons.make();
  // R's strings are set on this thread alone, in chunks between the checks.
  check_at("assembly");
  run_chunks(chunks_of(in.count), 1, [&](std::size_t c) {
    const std::size_t begin = c * kPatientsPerChunk;
    const std::size_t end = std::min(in.count, begin + kPatientsPerChunk);
    for (std::size_t i = begin; i < end; ++i) out.set_reasons(static_cast<R_xlen_t>(i), 1, reasons(error[i]));
  });
  Rcpp::List list = out.list;
  list.names() = column_names({}, false, limits);
  if (limits) list.attr("unordered") = unordered_rows(unordered);
  return list;
}

// One chunk's curves: for each patient its reason, result, whole age and
// yearly values.
struct CurveChunk {
  std::vector<std::uint8_t> error;
  std::vector<model::Result> results;  // a refused patient's default
  std::vector<int> whole_age;
  std::vector<std::uint32_t> years;  // values of each patient in `values`
  std::vector<float> values;
  std::vector<std::uint8_t> has_limits;  // with limits: whether each patient's values have them
  std::vector<float> lower, upper;        // as `values`, for the patients with limits (NaN for the others)
  std::vector<std::uint8_t> unordered;
  Words words{};
};

// The rows of one chunk's patients, the first of them patient first + 1,
// from row `row` on: the patient's number and its results' numbers.
void fill_numbers(const CurveChunk& chunk, std::size_t first, R_xlen_t row, int* patient,
                  const std::vector<ResultVector>& out) {
  std::size_t v = 0;
  for (std::size_t k = 0; k < chunk.error.size(); ++k) {
    const int index = static_cast<int>(first + k + 1);  // at most 2^31 - 1 patients
    if (chunk.error[k] != 0) {
      patient[row] = index;
      for (const ResultVector& c : out) c.refused(row);
      ++row;
      continue;
    }
    const bool limits = chunk.has_limits[k] != 0;
    model::CurvePoint point{.year_end_age = chunk.whole_age[k]};
    if (chunk.years[k] == 0) {  // no whole year: year 0, at the whole age
      if (limits) point.lower = point.upper = 0.0F;
      patient[row] = index;
      for (const ResultVector& c : out) c.put(row, chunk.results[k], point);
      ++row;
      continue;
    }
    for (std::uint32_t y = 1; y <= chunk.years[k]; ++y, ++v, ++row) {
      patient[row] = index;
      point.year = static_cast<long>(y);
      point.year_end_age = chunk.whole_age[k] + point.year;
      point.cumulative = chunk.values[v];
      if (limits) {
        point.lower = chunk.lower[v];
        point.upper = chunk.upper[v];
      }
      for (const ResultVector& c : out) c.put(row, chunk.results[k], point);
    }
  }
}

// One row per whole year, or one row for a patient with none or a reason
// (whose count of years is 0): chunk c's rows from the result's c-th on,
// the last the count of rows.
std::vector<R_xlen_t> curve_first_rows(const std::vector<CurveChunk>& chunks) {
  std::vector<R_xlen_t> first_row(chunks.size() + 1, 0);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    R_xlen_t rows = 0;
    for (const std::uint32_t y : chunks[c].years) rows += std::max<R_xlen_t>(1, y);
    first_row[c + 1] = first_row[c] + rows;
  }
  return first_row;
}

// A chunk's reasons from `row` on, on R's thread alone (R's strings are set
// there only).
void fill_reasons(const CurveChunk& chunk, R_xlen_t row, const Reasons& reasons, const ResultVectors& out) {
  for (std::size_t k = 0; k < chunk.error.size(); ++k) {
    const R_xlen_t patient_rows = chunk.error[k] != 0 ? 1 : std::max<R_xlen_t>(1, chunk.years[k]);
    out.set_reasons(row, patient_rows, reasons(chunk.error[k]));
    row += patient_rows;
  }
}

// Chunk c of a curve call: its patients read, computed (sharing curves
// through `cache` when there is one) and their curves kept, each patient's
// result, whole age, count of years and reason beside them.
void compute_curve_chunk(const model::RateTable& table, const Patients& in, model::CurveCache* cache,
                         std::size_t c, CurveChunk& out) {
  const bool limits = in.rr_lower.has_value();
  const std::size_t begin = c * kPatientsPerChunk;
  const std::size_t end = std::min(in.count, begin + kPatientsPerChunk);
  ChunkPatients patients;
  patients.read(in, begin, end, out.error);
  patients.compute(table, cache, true);
  out.results.resize(end - begin);
  out.whole_age.resize(end - begin);
  out.years.resize(end - begin);
  out.has_limits.resize(end - begin);
  out.unordered.resize(end - begin);
  std::size_t p = 0;
  for (std::size_t k = 0; k < end - begin; ++k) {
    if (out.error[k] != 0) continue;
    const std::size_t at = p++;
    const model::Result& r = patients.result(at);
    out.error[k] = code_of(r.error, out.words);
    if (out.error[k] != 0) continue;
    out.results[k] = r;
    const std::vector<float>& cumulative = patients.curve(at);
    out.whole_age[k] = static_cast<int>(patients.patient(at).age);  // the age range is checked: the cut is safe
    out.years[k] = static_cast<std::uint32_t>(cumulative.size());
    out.values.insert(out.values.end(), cumulative.begin(), cumulative.end());
    if (!limits) continue;
    out.has_limits[k] = static_cast<std::uint8_t>(r.probability_lower.has_value());
    out.unordered[k] = static_cast<std::uint8_t>(r.limits_unordered);
    const auto add = [&](std::vector<float>& to, const std::vector<float>& from) {
      if (out.has_limits[k] != 0) to.insert(to.end(), from.begin(), from.end());
      else to.resize(to.size() + cumulative.size());
    };
    add(out.lower, patients.lower(at));
    add(out.upper, patients.upper(at));
  }
}

SEXP compute_curves(const model::RateTable& table, const Patients& in, int threads) {
  const bool limits = in.rr_lower.has_value();
  std::vector<CurveChunk> chunks(chunks_of(in.count));
  std::optional<model::CurveCache> cache;
  if (in.count >= kSharedCurvesFrom) cache.emplace(table, std::min(in.count, model::CurveCache::kDefaultCurves));
  run_chunks(chunks.size(), threads,
             [&](std::size_t c) { compute_curve_chunk(table, in, cache ? &*cache : nullptr, c, chunks[c]); });

  const std::vector<R_xlen_t> first_row = curve_first_rows(chunks);
  const R_xlen_t rows = first_row.back();
  Rcpp::IntegerVector patient(allocate(INTSXP, rows));
  const ResultVectors out({patient}, true, limits, rows);
  Reasons reasons;
  for (const CurveChunk& c : chunks) reasons.learn(c.words);
  reasons.make();

  // The numbers on every thread, then R's strings on this one alone, both
  // in chunks between the checks.
  check_at("assembly");
  int* const numbers = patient.begin();
  run_chunks(chunks.size(), threads, [&](std::size_t c) {
    fill_numbers(chunks[c], c * kPatientsPerChunk, first_row[c], numbers, out.columns);
  });
  run_chunks(chunks.size(), 1, [&](std::size_t c) { fill_reasons(chunks[c], first_row[c], reasons, out); });
  Rcpp::List list = out.list;
  list.names() = column_names({kPatientNumber}, true, limits);
  if (limits) {
    std::vector<std::uint8_t> unordered;
    for (const CurveChunk& c : chunks) unordered.insert(unordered.end(), c.unordered.begin(), c.unordered.end());
    list.attr("unordered") = unordered_rows(unordered);
  }
  return list;
}

// R's table of routines holds every one as DL_FUNC, called back with the
// right arguments; the cast goes through void (*)(), the type that stands
// for any function.
template <class F>
DL_FUNC routine(F* f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

// --- The entry points, registered in R_init_voralex --------------------------

extern "C" {

SEXP vx_parse_table(SEXP bytes) {
  Outcome o;
  run_guarded(o, [&] {
    const Rcpp::RawVector raw(bytes);
    const std::string_view text(reinterpret_cast<const char*>(raw.begin()), static_cast<std::size_t>(raw.size()));
    return table_result(model::parse_table(text), text);
  });
  return finish(o);
}

SEXP vx_load_table(SEXP path) {
  Outcome o;
  run_guarded(o, [&] {
    const std::string name = Rcpp::as<std::string>(path);
    model::DataFileBytes read = model::read_data_file(name);
    if (!read) return table_result(model::TableResult{std::nullopt, std::move(read.error)}, {});
    return table_result(model::parse_table(read.bytes), read.bytes);
  });
  return finish(o);
}

SEXP vx_compute(SEXP pointer, SEXP age, SEXP rr, SEXP years, SEXP prevalence, SEXP count, SEXP threads,
                SEXP curve, SEXP rr_lower, SEXP rr_upper) {
  Outcome o;
  run_guarded(o, [&] {
    const model::RateTable& table = table_of(pointer);
    // The vectors hold the doubles the patients read (R passes doubles;
    // any other type is converted here, into these vectors).
    const Rcpp::NumericVector a(age), r(rr), y(years);
    std::optional<Rcpp::NumericVector> v;
    if (!Rf_isNull(prevalence)) v.emplace(prevalence);
    const auto n = static_cast<std::size_t>(Rcpp::as<double>(count));
    Patients in{column_of(a, "age", n), column_of(r, "rr", n), column_of(y, "years", n), std::nullopt, n};
    if (v) in.prevalence = column_of(*v, "prevalence", n);
    std::optional<Rcpp::NumericVector> lower, upper;
    if (!Rf_isNull(rr_lower) && !Rf_isNull(rr_upper)) {
      lower.emplace(rr_lower);
      upper.emplace(rr_upper);
      in.rr_lower = column_of(*lower, "rr_lower", n);
      in.rr_upper = column_of(*upper, "rr_upper", n);
    }
    const int t = std::clamp(Rcpp::as<int>(threads), 1, kMostThreads);
    return Rcpp::as<bool>(curve) ? compute_curves(table, in, t) : compute_probabilities(table, in, t);
  });
  return finish(o);
}

// The library's matching of a data frame's names, as list(first, again,
// output): the positions (from 1; NA for none) where each column a patient
// may name is named first and named again, by the library's names of the
// columns, and of the first name of a result's column (a curve's patient
// among them when no name is id).  `names` are R's, lowered by R; NA
// matches nothing.
SEXP vx_match_columns(SEXP names, SEXP curve) {
  Outcome o;
  run_guarded(o, [&] {
    const Rcpp::CharacterVector given(names);
    std::vector<std::string_view> views;
    views.reserve(static_cast<std::size_t>(given.size()));
    for (R_xlen_t i = 0; i < given.size(); ++i) {
      const SEXP name = STRING_ELT(given, i);
      views.push_back(name == NA_STRING ? std::string_view{}
                                        : std::string_view(CHAR(name), static_cast<std::size_t>(LENGTH(name))));
    }
    const bool per_year = Rcpp::as<bool>(curve);
    const model::ColumnMatch m = model::match_patient_columns(views, per_year, per_year ? kPatientNumber : "");
    // A data frame's columns are counted in R's integers.
    const auto position = [](const std::optional<std::size_t>& at) {
      return at ? static_cast<int>(*at + 1) : NA_INTEGER;
    };
    const auto places = [&](const model::ColumnMatch::Places& at) {
      Rcpp::IntegerVector v(static_cast<R_xlen_t>(at.size()));
      Rcpp::CharacterVector columns(static_cast<R_xlen_t>(at.size()));
      for (std::size_t k = 0; k < at.size(); ++k) {
        v[static_cast<R_xlen_t>(k)] = position(at[k]);
        columns[static_cast<R_xlen_t>(k)] = std::string(model::kPatientColumnNames[k]);
      }
      v.names() = columns;
      return v;
    };
    return Rcpp::List::create(Rcpp::Named("first") = places(m.first), Rcpp::Named("again") = places(m.again),
                              Rcpp::Named("output") = position(m.output_named));
  });
  return finish(o);
}

SEXP vx_table_pointer(SEXP pointer, SEXP text) {
  Outcome o;
  run_guarded(o, [&] { return restored(pointer, text); });
  return finish(o);
}

// The table's rows as list(first_age, last_age, column3, column4,
// outcome_rate, competing_rate, extrapolated).
SEXP vx_table_rows(SEXP pointer) {
  Outcome o;
  run_guarded(o, [&] {
    const std::vector<model::TableRow> rows = table_of(pointer).rows();
    const auto n = static_cast<R_xlen_t>(rows.size());
    Rcpp::IntegerVector first(n), last(n);
    Rcpp::NumericVector column3(n), column4(n), outcome(n), competing(n);
    Rcpp::LogicalVector added(n);
    for (R_xlen_t i = 0; i < n; ++i) {
      const model::TableRow& r = rows[static_cast<std::size_t>(i)];
      first[i] = static_cast<int>(r.first_age);  // a table's ages are checked to fit 32 bits
      last[i] = static_cast<int>(r.last_age);
      column3[i] = static_cast<double>(r.column3);  // exact: every float is a double
      column4[i] = static_cast<double>(r.column4);
      outcome[i] = static_cast<double>(r.outcome);
      competing[i] = static_cast<double>(r.competing);
      added[i] = r.added ? TRUE : FALSE;
    }
    return Rcpp::List::create(Rcpp::Named("first_age") = first, Rcpp::Named("last_age") = last,
                              Rcpp::Named("column3") = column3, Rcpp::Named("column4") = column4,
                              Rcpp::Named("outcome_rate") = outcome, Rcpp::Named("competing_rate") = competing,
                              Rcpp::Named("extrapolated") = added);
  });
  return finish(o);
}

SEXP vx_available_cpus() { return Rf_ScalarInteger(static_cast<int>(model::available_cpus())); }

attribute_visible void R_init_voralex(DllInfo* dll) {
  static const std::array<R_CallMethodDef, 8> kCalls = {{
      {"vx_parse_table", routine(&vx_parse_table), 1},
      {"vx_load_table", routine(&vx_load_table), 1},
      {"vx_compute", routine(&vx_compute), 10},
      {"vx_available_cpus", routine(&vx_available_cpus), 0},
      {"vx_match_columns", routine(&vx_match_columns), 2},
      {"vx_table_pointer", routine(&vx_table_pointer), 2},
      {"vx_table_rows", routine(&vx_table_rows), 1},
      {nullptr, nullptr, 0},
  }};
  R_registerRoutines(dll, nullptr, kCalls.data(), nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // extern "C"
