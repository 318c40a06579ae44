// The Python calls of the package: tables as immutable objects that keep
// their source bytes (so that they pickle) and a cache of shared curves, and
// patients computed in chunks on worker threads that never touch Python.
//
// The GIL is released while the model computes, on the library's worker
// pool.  The calling thread computes chunks too, and between its chunks
// takes the GIL back to ask Python whether a signal is pending
// (PyErr_CheckSignals, which runs the handlers: Ctrl-C raises
// KeyboardInterrupt).  When one is, the workers are stopped and joined, and
// only then is the exception passed on.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "voralex/model.h"

#ifdef __FAST_MATH__
#error "voralex must not be compiled with -ffast-math: it changes the model's results"
#endif

namespace py = pybind11;

namespace {

namespace model = voralex::model;

// Patients per chunk, the library's: a few milliseconds of work, so that a
// signal is seen promptly and the threads share the work evenly.  Every
// chunk's curves are kept until the call's end, so a chunk with curves is
// no smaller.
constexpr std::size_t kPatientsPerChunk = model::patients_per_chunk(false);
// From the library's kSharedCurvesFrom patients a call shares curves between
// patients met again, through the table's cache (made by the first such
// call); fewer are computed one by one.
using model::kSharedCurvesFrom;
// The calling thread asks Python about signals at most this often.
constexpr auto kSignalPoll = model::kStopPoll;
// More threads than any machine has CPUs is a mistake in the call.
constexpr int kMostThreads = static_cast<int>(model::kMostThreads);
// The largest regular file whose bytes a table keeps; the library refuses
// larger ones.
constexpr std::uintmax_t kLargestFile = std::uintmax_t{16} << 20U;
// Codes of the reasons: the library's kinds, 0 for a computed patient.
constexpr std::size_t kKinds = model::PatientError::kKinds;

// --- Tables -----------------------------------------------------------------

// A table with the bytes it was parsed from (empty when it was read from a
// pipe or a device) and the name of its source (empty for parsed bytes).
// And, once a call has had patients enough to share curves, the cache of
// those curves that every later call on the table shares (any number of
// threads may use it at once; the results are those of a cache of the
// call's own, bit for bit): the partitions of a cohort, or a program's
// successive calls, meet the curves already computed.
struct Table {
  model::RateTable table;
  std::optional<std::string> bytes;
  std::string source;
  mutable std::shared_ptr<model::CurveCache> curves;  // guarded by the GIL
};

// voralex.TableError, the class made in Python that a faulty table raises
// (message, line or None, kind); set once by the package's import, and
// kept for the life of the process (never released at exit, when Python
// may be gone).
py::handle table_error_class;

[[noreturn]] void raise_table_error(const model::TableError& e) {
  const py::object line = e.line > 0 ? py::object(py::int_(e.line)) : py::object(py::none());
  const py::object error = table_error_class(e.message, line, std::string(model::kind_name(e.kind)));
  PyErr_SetObject(table_error_class.ptr(), error.ptr());
  throw py::error_already_set();
}

Table parsed(std::string bytes, std::string source) {
  model::TableResult loaded;
  {
    py::gil_scoped_release unlocked;
    loaded = model::parse_table(bytes);
  }
  if (!loaded) raise_table_error(loaded.error);
  return Table{*loaded.table, std::move(bytes), std::move(source), nullptr};
}

// The bytes of a regular file of at most kLargestFile bytes, or nothing
// (the library then reads the file, and names its fault).
std::optional<std::string> regular_file_bytes(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kLargestFile) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.size() > kLargestFile) return std::nullopt;
  return bytes;
}

Table load(const std::string& path) {
  if (std::optional<std::string> bytes = regular_file_bytes(path)) return parsed(std::move(*bytes), path);
  model::TableResult loaded;
  {
    py::gil_scoped_release unlocked;
    loaded = model::load_table(path);
  }
  if (!loaded) raise_table_error(loaded.error);
  return Table{*loaded.table, std::nullopt, path, nullptr};
}

// --- Patients ---------------------------------------------------------------

// A double rounded once, to nearest, to single precision.  A finite value
// beyond the single-precision range stands as the largest one of its sign,
// whose size or sign the checks then refuse; infinities and NaN stay.
float to_float(double x) noexcept {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::isfinite(x) && x > kLargest) return std::numeric_limits<float>::max();
  if (std::isfinite(x) && x < -kLargest) return -std::numeric_limits<float>::max();
  return static_cast<float>(x);  // deliberate: the one rounding to single precision
}

// One argument: a one-dimensional array of doubles or floats, any stride
// (a stride of 0 repeats one value).
class Column {
 public:
  explicit Column(const py::array& a) {
    if (a.ndim() != 1) throw std::invalid_argument("a column must be one-dimensional");
    data_ = static_cast<const char*>(a.data());
    stride_ = a.strides(0);
    if (a.dtype().equal(py::dtype::of<double>())) {
      single_ = false;
    } else if (a.dtype().equal(py::dtype::of<float>())) {
      single_ = true;
    } else {
      throw std::invalid_argument("a column must hold native float64 or float32");
    }
  }
  [[nodiscard]] float at(std::size_t i) const noexcept {
    const char* p = data_ + static_cast<py::ssize_t>(i) * stride_;
    if (single_) {
      float f = 0;
      std::memcpy(&f, p, sizeof f);
      return f;
    }
    double d = 0;
    std::memcpy(&d, p, sizeof d);
    return to_float(d);
  }

 private:
  const char* data_ = nullptr;
  py::ssize_t stride_ = 0;
  bool single_ = false;
};

struct Patients {
  Column age, rr, years;
  std::optional<Column> prevalence;
  std::size_t count = 0;
  std::optional<Column> rr_lower, rr_upper;

  [[nodiscard]] model::Patient at(std::size_t i) const noexcept {
    model::Patient p{.age = age.at(i), .relative_risk = rr.at(i), .years = years.at(i), .prevalence = {}};
    // NaN: no value, as an empty field (no correction; no end of the interval).
    const auto present = [i](const std::optional<Column>& c) {
      const float v = c ? c->at(i) : std::numeric_limits<float>::quiet_NaN();
      return std::isnan(v) ? std::optional<float>() : std::optional<float>(v);
    };
    p.prevalence = present(prevalence);
    p.rr_lower = present(rr_lower);
    p.rr_upper = present(rr_upper);
    return p;
  }
};

// The codes of the reasons: a kind, at the patient itself or at an end of
// its interval (the words differ: "at rr_upper, ...").
using Limit = model::PatientError::Limit;
constexpr std::size_t kLimits = static_cast<std::size_t>(Limit::kUpper) + 1;
constexpr std::size_t kCodes = kKinds * kLimits;
static_assert(kCodes <= 256, "a reason's code is a byte");

// The library's words for the reasons a chunk met, by code: each chunk
// keeps its own, so that the workers share nothing.
using Words = std::array<std::string_view, kCodes>;

// A patient's reason as a code (0: computed), its words kept in `words`.
std::uint8_t code_of(const model::PatientError& e, Words& words) noexcept {
  if (!e) return 0;
  const std::size_t k = static_cast<std::size_t>(e.kind) + kKinds * static_cast<std::size_t>(e.limit);
  words[k] = e.message;
  return static_cast<std::uint8_t>(k);
}

// The words of each code, None for 0 and for codes no chunk met.
py::list words_of(std::span<const Words> chunks) {
  Words all{};
  for (const Words& w : chunks) {
    for (std::size_t k = 1; k < kCodes; ++k) {
      if (!w[k].empty()) all[k] = w[k];
    }
  }
  py::list words;
  for (const std::string_view w : all) {
    words.append(w.empty() ? py::object(py::none()) : py::object(py::str(w.data(), w.size())));
  }
  return words;
}

// --- The worker threads -----------------------------------------------------

// A test's seam: in the next call, the chunks numbered `after` or more are
// not computed, and each takes kSignalPoll of waiting instead; the calling
// thread says, from the first such chunk it meets, that the call has
// started (`on_hold`, called with the GIL).  The call then lasts as long as
// a test may need to send a signal, and the calling thread keeps asking
// about signals between its chunks, as in any call.
struct Hold {
  std::size_t after = 0;
  py::object on_hold;
};
std::optional<Hold> next_hold;  // guarded by the GIL
// Whether the last call stopped before its last chunk: what a test reads to
// know that a KeyboardInterrupt came from within the call.
bool last_call_stopped = false;  // guarded by the GIL

struct SignalRaised {};  // the Python error indicator holds the exception

// Whether a signal handler raised, asking with the GIL held.
bool signal_raised() {
  const py::gil_scoped_acquire locked;
  return PyErr_CheckSignals() != 0;
}

// The work of a held call (see Hold).
template <class Work>
std::function<void(std::size_t)> held(Hold& hold, const Work& work) {
  return [&hold, &work, caller = std::this_thread::get_id()](std::size_t c) {
    if (c < hold.after) {
      work(c);
      return;
    }
    if (std::this_thread::get_id() == caller) {
      const py::gil_scoped_acquire locked;
      if (hold.on_hold) std::exchange(hold.on_hold, py::object())();
    }
    std::this_thread::sleep_for(kSignalPoll);
  };
}

// Runs work(chunk) for every chunk on `threads` threads (the library's
// pool), the calling one of them, with the GIL released; between its chunks
// the calling thread asks Python whether a signal handler raised.  Returns
// when every chunk is done; after a signal whose handler raised, or a chunk
// that failed (out of memory), throws once every thread has finished its
// chunk and been joined.
template <class Work>
void run_chunks(std::size_t chunks, int threads, std::optional<Hold> hold, const Work& work) {
  bool raised = false;
  bool failed = false;
  bool completed = false;
  const std::function<void(std::size_t)> body = hold ? held(*hold, work) : std::function<void(std::size_t)>(work);
  {
    const py::gil_scoped_release unlocked;
    try {
      completed = model::for_each_chunk(
          chunks, static_cast<unsigned>(threads), body,
          [&raised] {
            raised = raised || signal_raised();
            return raised;
          },
          kSignalPoll);
    } catch (const py::error_already_set&) {
      throw;  // the seam's on_hold raised: with the GIL, after the threads are joined
    } catch (...) {
      failed = true;
    }
  }
  last_call_stopped = !completed;
  if (hold) hold->on_hold = py::object();
  if (raised) throw SignalRaised{};
  if (failed) throw std::bad_alloc();
}

std::size_t chunks_of(std::size_t n) { return (n + kPatientsPerChunk - 1) / kPatientsPerChunk; }

std::optional<Hold> take_hold() { return std::exchange(next_hold, std::nullopt); }

// A chunk's patients computed together: those met again (in this chunk or
// another) share a curve through `cache`, when there is one.
struct ChunkResults {
  std::vector<model::Patient> patients;
  std::vector<model::Result> results;
  std::vector<std::vector<float>> curves, lower, upper;  // with curves; the last two with limits

  void compute(const Patients& in, std::size_t begin, std::size_t end, const model::RateTable& table,
               model::CurveCache* cache, bool with_curves) {
    patients.resize(end - begin);
    for (std::size_t i = begin; i < end; ++i) patients[i - begin] = in.at(i);
    results.resize(patients.size());
    const bool ends = with_curves && in.rr_lower.has_value();
    if (with_curves) curves.resize(patients.size());
    if (ends) {
      lower.resize(patients.size());
      upper.resize(patients.size());
    }
    using Curves = std::span<std::vector<float>>;
    if (cache != nullptr) {
      model::compute_patients(*cache, patients, results, with_curves ? Curves(curves) : Curves(),
                              ends ? Curves(lower) : Curves(), ends ? Curves(upper) : Curves());
      return;
    }
    for (std::size_t k = 0; k < patients.size(); ++k) {
      if (ends) {
        results[k] = model::compute_curve(table, patients[k], curves[k], lower[k], upper[k]);
      } else {
        results[k] = with_curves ? model::compute_curve(table, patients[k], curves[k])
                                 : model::compute(table, patients[k]);
      }
    }
  }
};

// The table's cache, made on its first call of kSharedCurvesFrom patients
// or more, with the GIL held; none for fewer.
std::shared_ptr<model::CurveCache> cache_of(const Table& t, std::size_t count) {
  if (count < kSharedCurvesFrom) return nullptr;
  if (!t.curves) t.curves = std::make_shared<model::CurveCache>(t.table);
  return t.curves;
}

// One of a call's results' columns as NumPy holds its kind: a whole number
// in int32 with the mask of its empty fields, a probability in float32 (NaN
// where empty); a text (the reason) is made from the codes, in Python.
struct ResultArray {
  model::ResultColumn column;
  py::array values;             // none for a text
  py::array_t<bool> absent{0};  // with a whole number
  std::int32_t* whole = nullptr;
  bool* mask = nullptr;
  float* probability = nullptr;

  ResultArray(const model::ResultColumn& c, py::ssize_t rows) : column(c) {
    switch (model::kind_of(c.value)) {
      case model::ValueKind::kWhole: {
        py::array_t<std::int32_t> numbers(rows);
        absent = py::array_t<bool>(rows);
        whole = numbers.mutable_data();
        mask = absent.mutable_data();
        values = numbers;
        break;
      }
      case model::ValueKind::kProbability: {
        py::array_t<float> numbers(rows);
        probability = numbers.mutable_data();
        values = numbers;
        break;
      }
      case model::ValueKind::kText: break;
    }
  }
  // Row `row` of a refused patient: its numbers empty.
  void refused(py::ssize_t row) const {
    if (whole != nullptr) {
      whole[row] = 0;
      mask[row] = true;
    }
    if (probability != nullptr) probability[row] = std::numeric_limits<float>::quiet_NaN();
  }
  // Row `row` of result `r` (at `point` in a row by year).
  void put(py::ssize_t row, const model::Result& r, const model::CurvePoint& point) const {
    struct At {
      const ResultArray& a;
      py::ssize_t row;
      void probability(float p) const { a.probability[row] = p; }
      void whole(long n) const {  // ages and years: a few hundred at most
        a.whole[row] = static_cast<std::int32_t>(n);
        a.mask[row] = false;
      }
      void text(std::string_view /*the reasons are the codes'*/) const {}
      void absent(model::ValueKind /*empty*/) const { a.refused(row); }
    };
    model::hand_value(column.value, r, point, At{*this, row});
  }
};

// The results' columns of a call of `rows` rows, in the library's order.
std::vector<ResultArray> result_arrays(bool per_year, bool limits, py::ssize_t rows) {
  std::vector<ResultArray> arrays;
  for (const model::ResultColumn& c : model::result_columns(per_year, limits)) arrays.emplace_back(c, rows);
  return arrays;
}

// The columns as (name, kind, values, absent): values and absent None where
// the kind has none (the module's KIND_* name the kinds).
py::list columns_of(const std::vector<ResultArray>& arrays) {
  py::list out;
  for (const ResultArray& a : arrays) {
    const bool whole = a.whole != nullptr;
    out.append(py::make_tuple(std::string(a.column.name), static_cast<int>(model::kind_of(a.column.value)),
                              a.values ? py::object(a.values) : py::object(py::none()),
                              whole ? py::object(a.absent) : py::object(py::none())));
  }
  return out;
}

// (columns, codes uint8, words, unordered): the columns as columns_of()
// gives them, a refused patient's numbers empty; words[code] is the reason
// of a code; with limits, whether each patient's ends do not bracket its
// probability (bool), else None.
py::tuple compute_probabilities(const Table& t, const Patients& in, int threads) {
  const auto n = static_cast<py::ssize_t>(in.count);
  py::array_t<std::uint8_t> codes(n);
  std::uint8_t* const code = codes.mutable_data();
  const bool limits = in.rr_lower.has_value();
  const std::vector<ResultArray> columns = result_arrays(false, limits, n);
  py::array_t<bool> unordered(limits ? n : 0);
  bool* const flagged = unordered.mutable_data();
  const std::shared_ptr<model::CurveCache> cache = cache_of(t, in.count);
  std::vector<Words> words(chunks_of(in.count));
  run_chunks(words.size(), threads, take_hold(), [&](std::size_t c) {
    const std::size_t begin = c * kPatientsPerChunk;
    const std::size_t end = std::min(in.count, begin + kPatientsPerChunk);
    ChunkResults chunk;
    chunk.compute(in, begin, end, t.table, cache.get(), false);
    for (std::size_t i = begin; i < end; ++i) {
      const model::Result& r = chunk.results[i - begin];
      code[i] = code_of(r.error, words[c]);
      const auto row = static_cast<py::ssize_t>(i);
      for (const ResultArray& a : columns) a.put(row, r, {});
      if (limits) flagged[i] = r.limits_unordered;
    }
  });
  return py::make_tuple(columns_of(columns), codes, words_of(words),
                        limits ? py::object(unordered) : py::object(py::none()));
}

// One chunk's curves: each patient's code, result, whole age and yearly values.
struct CurveChunk {
  std::vector<std::uint8_t> code;
  std::vector<model::Result> results;
  std::vector<std::int32_t> whole_age;
  std::vector<std::uint32_t> years;  // values of each patient in `values`
  std::vector<float> values;
  std::vector<bool> ends;           // with limits: whether the patient has an interval
  std::vector<float> lower, upper;  // with limits: as `values`, NaN for a patient without one
  Words words{};
};

// The rows of chunk `c` from row `row` on, its first patient `index`: the
// patient's number, code and results' columns.  Returns the row after them.
py::ssize_t chunk_rows(const CurveChunk& c, py::ssize_t row, std::int64_t index, std::int64_t* patient,
                       std::uint8_t* codes, const std::vector<ResultArray>& columns) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < c.code.size(); ++k, ++index) {
    const bool ends = !c.ends.empty() && c.ends[k];
    model::CurvePoint point{.year_end_age = c.whole_age[k]};
    if (c.code[k] != 0 || c.years[k] == 0) {  // refused, or no whole year: year 0, at the whole age
      if (ends) point.lower = point.upper = 0.0F;
      patient[row] = index;
      codes[row] = c.code[k];
      for (const ResultArray& a : columns) {
        if (c.code[k] != 0) a.refused(row);
        else a.put(row, c.results[k], point);
      }
      ++row;
      continue;
    }
    for (std::uint32_t year = 1; year <= c.years[k]; ++year, ++at, ++row) {
      patient[row] = index;
      codes[row] = 0;
      point.year = static_cast<long>(year);
      point.year_end_age = c.whole_age[k] + point.year;
      point.cumulative = c.values[at];
      if (ends) {
        point.lower = c.lower[at];
        point.upper = c.upper[at];
      }
      for (const ResultArray& a : columns) a.put(row, c.results[k], point);
    }
  }
  return row;
}

// The chunks' curves as the long form's columns, in the patients' order
// (see compute_curves).
py::tuple curve_rows(const std::vector<CurveChunk>& chunks, bool limits, const py::list& words) {
  py::ssize_t rows = 0;
  for (const CurveChunk& c : chunks) {
    for (const std::uint32_t y : c.years) rows += std::max<py::ssize_t>(1, y);
  }
  py::array_t<std::int64_t> patient(rows);
  py::array_t<std::uint8_t> codes(rows);
  const std::vector<ResultArray> columns = result_arrays(true, limits, rows);
  py::ssize_t row = 0;
  std::int64_t index = 0;
  for (const CurveChunk& c : chunks) {
    row = chunk_rows(c, row, index, patient.mutable_data(), codes.mutable_data(), columns);
    index += static_cast<std::int64_t>(c.code.size());
  }
  return py::make_tuple(patient, columns_of(columns), codes, words);
}

// The long form, one row per patient and whole year (one row for a patient
// with none, year 0 and probability 0, or with a reason, its numbers
// empty): (patient int64, columns, codes uint8, words), the columns as
// columns_of() gives them (with limits the curves at the ends, NaN for a
// patient without an interval).
py::tuple compute_curves(const Table& t, const Patients& in, int threads) {
  const bool limits = in.rr_lower.has_value();
  std::vector<CurveChunk> chunks(chunks_of(in.count));
  const std::shared_ptr<model::CurveCache> cache = cache_of(t, in.count);
  run_chunks(chunks.size(), threads, take_hold(), [&](std::size_t c) {
    CurveChunk& out = chunks[c];
    const std::size_t begin = c * kPatientsPerChunk;
    const std::size_t end = std::min(in.count, begin + kPatientsPerChunk);
    ChunkResults chunk;
    chunk.compute(in, begin, end, t.table, cache.get(), true);
    out.code.resize(end - begin);
    out.results.resize(end - begin);
    out.whole_age.resize(end - begin);
    out.years.resize(end - begin);
    if (limits) out.ends.resize(end - begin);
    for (std::size_t k = 0; k < end - begin; ++k) {
      out.code[k] = code_of(chunk.results[k].error, out.words);
      if (out.code[k] != 0) continue;
      out.results[k] = chunk.results[k];
      const std::vector<float>& cumulative = chunk.curves[k];
      // The age range is checked: the cut is safe.
      out.whole_age[k] = static_cast<std::int32_t>(chunk.patients[k].age);
      out.years[k] = static_cast<std::uint32_t>(cumulative.size());
      out.values.insert(out.values.end(), cumulative.begin(), cumulative.end());
      if (!limits) continue;
      const bool ends = chunk.patients[k].rr_lower.has_value();
      out.ends[k] = ends;
      for (auto& [to, from] : {std::pair{&out.lower, &chunk.lower[k]}, std::pair{&out.upper, &chunk.upper[k]}}) {
        if (ends) {
          to->insert(to->end(), from->begin(), from->end());
        } else {
          to->insert(to->end(), cumulative.size(), std::numeric_limits<float>::quiet_NaN());
        }
      }
    }
  });
  std::vector<Words> words;
  words.reserve(chunks.size());
  for (const CurveChunk& c : chunks) words.push_back(c.words);
  return curve_rows(chunks, limits, words_of(words));
}

py::tuple compute(const Table& t, const py::array& age, const py::array& rr, const py::array& years,
                  const std::optional<py::array>& prevalence, int threads, bool curve,
                  const std::optional<py::array>& rr_lower, const std::optional<py::array>& rr_upper) {
  Patients in{Column(age), Column(rr), Column(years), std::nullopt, static_cast<std::size_t>(age.shape(0)), {}, {}};
  for (const py::array* a : {&rr, &years}) {
    if (static_cast<std::size_t>(a->shape(0)) != in.count) throw std::invalid_argument("columns of unequal lengths");
  }
  for (const auto& [given, column] : {std::pair{&prevalence, &in.prevalence}, std::pair{&rr_lower, &in.rr_lower},
                                      std::pair{&rr_upper, &in.rr_upper}}) {
    if (!given->has_value()) continue;
    if (static_cast<std::size_t>((*given)->shape(0)) != in.count) {
      throw std::invalid_argument("columns of unequal lengths");
    }
    column->emplace(**given);
  }
  if (in.rr_lower.has_value() != in.rr_upper.has_value()) throw std::invalid_argument("rr_lower without rr_upper");
  threads = std::clamp(threads, 1, kMostThreads);
  try {
    return curve ? compute_curves(t, in, threads) : compute_probabilities(t, in, threads);
  } catch (const SignalRaised&) {
    throw py::error_already_set();
  }
}

// The names of the results' columns of a patient's row or of its rows by
// year, with or without the confidence limits' columns, in the library's
// order.
py::list column_names(bool per_year, bool with_limits) {
  py::list names;
  for (const model::ResultColumn& c : model::result_columns(per_year, with_limits)) names.append(std::string(c.name));
  return names;
}

// The header matching of voralex-batch on a data frame's column names:
// (age, rr, years, prevalence, id, rr_lower, rr_upper) positions (None for
// those absent), or the reason.
py::object find_columns(const std::vector<std::string>& names, bool curve) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  voralex::model::PatientColumns columns;
  const std::string why = voralex::model::find_patient_columns(views, curve, columns);
  if (!why.empty()) return py::str(why);
  const auto optional = [](const std::optional<std::size_t>& at) {
    return at ? py::object(py::int_(*at)) : py::object(py::none());
  };
  return py::make_tuple(columns.age, columns.rr, columns.years, optional(columns.prevalence), optional(columns.id),
                        optional(columns.rr_lower), optional(columns.rr_upper));
}

}  // namespace

PYBIND11_MODULE(_voralex, m) {
  m.doc() = "The compiled calls of voralex (use the voralex package).";
  m.attr("__version__") = VORALEX_VERSION;

  py::class_<Table>(m, "_Table")
      .def_property_readonly("first_age", [](const Table& t) { return t.table.first_age(); })
      .def_property_readonly("width", [](const Table& t) { return t.table.width(); })
      .def_property_readonly("data_rows", [](const Table& t) { return t.table.data_rows(); })
      .def_property_readonly("added_rows", [](const Table& t) { return t.table.added_rows(); })
      .def_property_readonly("source", [](const Table& t) { return t.source; })
      .def_property_readonly("warnings",
                             [](const Table& t) {
                               py::list said;
                               for (const model::TableWarning& w : t.table.warnings()) said.append(w.message);
                               return said;
                             })
      .def_property_readonly("bytes", [](const Table& t) -> py::object {
        if (!t.bytes) return py::none();
        return py::bytes(*t.bytes);
      });

  m.def("_set_table_error", [](const py::object& cls) { table_error_class = cls.inc_ref(); });
  m.def(
      "parse_table", [](const py::bytes& bytes, std::string source) { return parsed(std::string(bytes), std::move(source)); },
      py::arg("bytes"), py::arg("source") = std::string());
  m.def("load_table", &load, py::arg("path"));
  m.def("compute", &compute, py::arg("table"), py::arg("age"), py::arg("rr"), py::arg("years"),
        py::arg("prevalence"), py::arg("threads"), py::arg("curve"), py::arg("rr_lower") = py::none(),
        py::arg("rr_upper") = py::none());
  m.def("find_columns", &find_columns, py::arg("names"), py::arg("curve"));
  m.def("result_columns", &column_names, py::arg("per_year"), py::arg("with_limits") = false);
  for (const auto& [name, kind] : {std::pair{"KIND_PROBABILITY", model::ValueKind::kProbability},
                                   std::pair{"KIND_WHOLE", model::ValueKind::kWhole},
                                   std::pair{"KIND_TEXT", model::ValueKind::kText}}) {
    m.attr(name) = static_cast<int>(kind);
  }
  m.def(
      "_hold_next_call",
      [](std::size_t after, py::object on_hold) { next_hold = Hold{after, std::move(on_hold)}; },
      py::arg("after"), py::arg("on_hold"));
  m.def("_last_call_stopped", [] { return last_call_stopped; });
  m.def("available_cpus", [] { return model::available_cpus(); });
  m.attr("MOST_THREADS") = kMostThreads;
}
