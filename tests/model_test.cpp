// The library's public calls: tables and their faults in words, patients and
// their errors, and the same probability as the calculator's CALPAS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <array>
#include <bit>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "calculator/calculator.h"
#include "calculator/loader.h"
#include "edit/numedit.h"
#include "model/rate_table.h"
#include "recio/streams.h"
#include "model/routines.h"
#include "session.h"
#include "support/testing.h"
#include "voralex/model.h"

namespace voralex {
namespace {

namespace rt = recio::testing;
using PatientError = model::PatientError::Kind;
using model::TableError;

model::RateTable sample() {
  auto loaded = model::parse_table(testing::sample_table());
  EXPECT_TRUE(loaded) << loaded.error.message;
  return *loaded.table;
}

TEST(ModelTable, SampleTableLoadsAndExtends) {
  const model::RateTable t = sample();
  EXPECT_EQ(t.first_age(), 20);
  EXPECT_EQ(t.width(), 5);
  EXPECT_EQ(t.data_rows(), 13);
  EXPECT_EQ(t.added_rows(), 6);
}

struct TableCase {
  const char* name;
  std::string file;
  TableError::Kind kind;
  int line;
  std::string message;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class TableFaults : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableFaults, NameTheLineAndTheReason) {
  const TableCase& c = GetParam();
  const auto loaded = model::parse_table(c.file);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error.kind, c.kind);
  EXPECT_EQ(loaded.error.line, c.line);
  EXPECT_EQ(loaded.error.message, c.message);
}

using K = TableError::Kind;
INSTANTIATE_TEST_SUITE_P(
    Model, TableFaults,
    ::testing::Values(
        TableCase{"FourNumbers", testing::fixture("fault-four-numbers.dat"), K::kRow, 2,
                  "line 2: 4 numbers where 5 are needed"},
        TableCase{"OneNumber", "! x\n40\n", K::kRow, 2, "line 2: 1 number where 5 are needed"},
        TableCase{"NotANumber", "40 44 1.0 x2 3\n", K::kRow, 1, "line 1: \"X2\" is not a number"},
        TableCase{"BlankLine", testing::fixture("fault-blank-middle.dat"), K::kRow, 3,
                  "line 3: a blank line is not a row of numbers (a comment line begins with \"!\")"},
        TableCase{"Tabs", testing::fixture("fault-tabs.dat"), K::kRow, 2,
                  "line 2: an entry longer than 20 characters (a tab does not separate numbers)"},
        TableCase{"Exit", testing::fixture("fault-exit.dat"), K::kRow, 2, "line 2: \"EXIT\" is not a row of numbers"},
        TableCase{"Width", testing::fixture("fault-width.dat"), K::kWidth, 3,
                  "line 3: the interval 50-53 is 4 years wide where the first is 5"},
        TableCase{"Gap", testing::fixture("fault-gap.dat"), K::kContiguity, 2,
                  "line 2: the interval 46-50 does not follow 40-44"},
        TableCase{"WidthBeforeGap", testing::fixture("fault-gap-and-width.dat"), K::kWidth, 4,
                  "line 4: the interval 51-53 is 3 years wide where the first is 5"},
        TableCase{"Empty", "", K::kNoRows, 0, "no data rows"},
        TableCase{"CommentsOnly", testing::fixture("fault-comments-only.dat"), K::kNoRows, 0, "no data rows"},
        TableCase{"NegativeStart", testing::fixture("fault-negative-start.dat"), K::kUnusable, 1,
                  "line 1: the first interval starts below age 0"},
        TableCase{"WidthZero", testing::fixture("fault-width-zero.dat"), K::kUnusable, 1,
                  "line 1: the first interval ends before it starts"},
        TableCase{"AgeBeyond32Bits", testing::fixture("fault-age-range.dat"), K::kUnusable, 2,
                  "line 2: an age beyond the range of 32-bit whole numbers"},
        TableCase{"OneRow", testing::fixture("fault-one-row.dat"), K::kUnusable, 0,
                  "one data row, where the extrapolation to age 105 needs two"},
        TableCase{"CompetingRateOverflows", "40 44 3.0E38 -3.0E38 1\n", K::kOverflow, 1,
                  "line 1: column 3 minus column 4 overflows single precision"},
        TableCase{"ExtrapolationOverflows", testing::fixture("overflow.dat"), K::kOverflow, 0,
                  "the extrapolation overflows single precision"}),
    [](const auto& info) { return std::string(info.param.name); });

// A message quotes the file's text as one line of printable characters,
// whatever bytes the file held.
TEST(ModelTable, MessagesQuoteControlBytesVisibly) {
  const auto nul = model::parse_table(std::string("40 44 1.0 1.\0\x04" "0 1\n", 17));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error.message, "line 1: \"1.\\x00\\x040\" is not a number");
  const auto binary = model::parse_table("\x7f\xff\x1b[2J\n");
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error.message, "line 1: \"\\x7f\\xff\\x1b[2J\" is not a number");
}

// A Ctrl-Z ends a data file: the row before it counts, nothing after it is read.
TEST(ModelTable, CtrlZEndsTheFile) {
  const auto loaded = model::parse_table("40 44 1.0 0.0 1.0\r\n45 49 2.0 0.0 2.0\x1a\r\nnot read\n");
  ASSERT_TRUE(loaded) << loaded.error.message;
  EXPECT_EQ(loaded.table->data_rows(), 2);
}

TEST(ModelTable, TooManyRows) {
  std::string rows;
  for (int i = 0; i < 201; ++i) rows += std::to_string(i) + " " + std::to_string(i) + " 1.0 0.0 1.0\n";
  const auto loaded = model::parse_table(rows);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error.kind, K::kTooManyRows);
  EXPECT_EQ(loaded.error.message, "line 201: more than 200 rows");
}

TEST(ModelTable, FilesThatCannotBeOpened) {
  const auto missing = model::load_table("/nonexistent/rates.dat");
  EXPECT_EQ(missing.error.kind, K::kOpen);
  EXPECT_EQ(missing.error.message, "cannot be opened: No such file or directory");
  const auto dir = model::load_table(std::filesystem::temp_directory_path().string());
  EXPECT_EQ(dir.error.kind, K::kOpen);
  EXPECT_EQ(dir.error.message, "cannot be opened: Is a directory");
  const auto file = model::load_table(std::string(VORALEX_EXAMPLES) + "/sample-rates.dat");
  EXPECT_TRUE(file) << file.error.message;
}

// Files no data file is, and none of them holds the call: a FIFO nobody
// writes to, an endless device, a pipe, the empty device.
TEST(ModelTable, SpecialFilesAnswerPromptly) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("model-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return model::load_table(fifo); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the waiting open so that the test can end.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "load_table waits for a writer of the FIFO";
  }
  const auto no_writer = pending.get();
  EXPECT_EQ(no_writer.error.kind, K::kNoRows) << no_writer.error.message;
  std::filesystem::remove_all(dir);

  const auto zero = model::load_table("/dev/zero");
  EXPECT_EQ(zero.error.kind, K::kOpen);
  EXPECT_EQ(zero.error.message, "cannot be read: more than 16 MiB, far more than a data file holds");
  EXPECT_EQ(model::load_table("/dev/null").error.kind, K::kNoRows);
  EXPECT_EQ(model::load_table(std::string("rates\0.dat", 10)).error.message, "cannot be opened: Invalid argument");

  // A pipe holding a table, its writer gone, read through its name.
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  const std::string table = testing::sample_table();
  ASSERT_LT(table.size(), 65536U);  // fits in the pipe at once
  ASSERT_EQ(::write(ends[1], table.data(), table.size()), static_cast<ssize_t>(table.size()));
  ::close(ends[1]);
  const auto piped = model::load_table("/proc/self/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ASSERT_TRUE(piped) << piped.error.message;
  EXPECT_EQ(piped.table->data_rows(), 13);
}

TEST(ModelTable, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, for whom no file is unreadable";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("model-test-unreadable-" + std::to_string(::getpid()));
  { std::ofstream(file) << testing::sample_table(); }
  std::filesystem::permissions(file, std::filesystem::perms::none);
  const auto r = model::load_table(file.string());
  std::filesystem::remove(file);
  EXPECT_EQ(r.error.kind, K::kOpen);
  EXPECT_EQ(r.error.message, "cannot be opened: Permission denied");
}

// Whatever the bytes, a refusal with a line of printable text, or a table.
TEST(ModelTable, BinaryJunk) {
  std::mt19937 gen(7);
  for (int i = 0; i < 200; ++i) {
    std::string junk(static_cast<std::size_t>(gen() % 600), '\0');
    for (char& c : junk) c = static_cast<char>(gen());
    const auto r = model::parse_table(junk);
    if (r) continue;
    EXPECT_NE(r.error.kind, K::kOpen);
    for (const char c : r.error.message) ASSERT_TRUE(c >= ' ' && c <= '~') << r.error.message;
  }
  EXPECT_EQ(model::parse_table(std::string_view{}).error.kind, K::kNoRows);
}

// An exponent needs a decimal point in a data file; the message says so.
TEST(ModelTable, ExponentWithoutAPoint) {
  const auto r = model::parse_table("40 44 1E5 0 1\n45 49 1.E5 0 1\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error.message,
            "line 1: \"1E5\" is not a number (a number with an exponent needs a decimal point: 1.E5)");
  EXPECT_EQ(model::parse_table("40 44 E5 0 1\n").error.message, "line 1: \"E5\" is not a number");
  EXPECT_EQ(model::parse_table("40 44 \t1E5 0 1\n").error.message,
            "line 1: \"\\t1E5\" is not a number (a tab does not separate numbers)");
}

// A value longer than the characters it is read from is read cut, as the
// calculator reads it, and the table says so with the line; only the five
// values count, not the remark after them.  A value that its cut makes no
// number is refused with the part read.
TEST(ModelTable, AValueReadCutIsNamedWithItsLine) {
  const auto cut = model::parse_table(
      "! a comment of any length: 0.000012345678901234\n20 24 121.5 0.0 0.000012345678\n"
      "25 29 118.9 0.2 0.5 remark 0.000012345678\n30 34 151.7 0.7 1.4\n35 39 1234567890 1.7000000000000 3.4\n");
  ASSERT_TRUE(cut) << cut.error.message;
  std::vector<std::pair<int, std::string>> said;
  for (const model::TableWarning& w : cut.table->warnings()) said.emplace_back(w.line, w.message);
  EXPECT_EQ(said, (std::vector<std::pair<int, std::string>>{
                      {2, "line 2: 0.000012345678 is read as its first 12 characters, 0.0000123456"},
                      {5, "line 5: 1234567890 is read as its first 9 characters, 123456789"},
                      {5, "line 5: 1.7000000000000 is read as its first 12 characters, 1.7000000000"}}));
  const auto as_read = model::parse_table(
      "20 24 121.5 0.0 0.0000123456\n25 29 118.9 0.2 0.5\n30 34 151.7 0.7 1.4\n35 39 123456789 1.7 3.4\n");
  ASSERT_TRUE(as_read);
  EXPECT_TRUE(as_read.table->warnings().empty());
  for (const model::Patient& p : {model::Patient{20, 2, 15, {}}, model::Patient{36, 1, 40, {}}}) {
    EXPECT_EQ(model::compute(*cut.table, p).probability, model::compute(*as_read.table, p).probability) << p.age;
  }
  EXPECT_TRUE(sample().warnings().empty());

  EXPECT_EQ(model::parse_table("40 44 1.0 0 1.74981529E-05\n").error.message,
            "line 1: \"1.74981529E-05\" is not a number (a number is read from its first 12 characters, "
            "1.74981529E-)");
}

std::string rows_of_width_one(int first, int last) {
  std::string rows;
  for (int a = first; a <= last; ++a) rows += std::to_string(a) + " " + std::to_string(a) + " 100.0 1.0 2.0\n";
  return rows;
}

// Tables at the limits of what loads.
TEST(ModelTable, Limits) {
  // Width 1 from age 0: a patient of age 0 (and -0) is computed.
  const auto from_zero = model::parse_table(rows_of_width_one(0, 3));
  ASSERT_TRUE(from_zero) << from_zero.error.message;
  EXPECT_EQ(from_zero.table->first_age(), 0);
  EXPECT_EQ(from_zero.table->added_rows(), 103);
  const model::Result newborn = model::compute(*from_zero.table, {0, 1, 100, {}});
  EXPECT_EQ(newborn.error.kind, PatientError::kNone);
  EXPECT_EQ(newborn.age_reached, 100);
  EXPECT_GT(newborn.probability, 0.0F);
  const model::Result negative_zero = model::compute(*from_zero.table, {-0.0F, 1, -0.0F, -0.0F});
  EXPECT_EQ(negative_zero.error.kind, PatientError::kNone);
  EXPECT_EQ(negative_zero.age_reached, 0);
  EXPECT_EQ(negative_zero.probability, 0.0F);

  // 200 rows, none added; the same table's patients as from four rows.
  const auto full = model::parse_table(rows_of_width_one(0, 199));
  ASSERT_TRUE(full) << full.error.message;
  EXPECT_EQ(full.table->data_rows(), 200);
  EXPECT_EQ(full.table->added_rows(), 0);
  EXPECT_EQ(model::compute(*full.table, {0, 1, 100, {}}).probability, newborn.probability);

  // Rows ending at 104: two rows added, patients up to 100.
  const auto to_104 = model::parse_table("95 99 100.0 1.0 2.0\n100 104 200.0 2.0 4.0\n");
  ASSERT_TRUE(to_104) << to_104.error.message;
  EXPECT_EQ(to_104.table->added_rows(), 2);
  EXPECT_EQ(model::compute(*to_104.table, {95, 1, 5, {}}).error.kind, PatientError::kNone);
  EXPECT_EQ(model::compute(*to_104.table, {100, 1, 0, {}}).error.kind, PatientError::kNone);

  // A first row above 100 loads, and no patient is valid on it.
  const auto above = model::parse_table("101 105 100.0 1.0 2.0\n");
  ASSERT_TRUE(above) << above.error.message;
  EXPECT_EQ(model::compute(*above.table, {100, 1, 0, {}}).error.kind, PatientError::kAgeBelowTable);
  EXPECT_EQ(model::compute(*above.table, {101, 1, 0, {}}).error.kind, PatientError::kAgeAbove100);
}

struct PatientCase {
  const char* name;
  model::Patient patient;
  PatientError error;
};

void PrintTo(const PatientCase& c, std::ostream* os) { *os << c.name; }

class PatientErrors : public ::testing::TestWithParam<PatientCase> {};

TEST_P(PatientErrors, AreReportedWithoutAResult) {
  const PatientCase& c = GetParam();
  std::vector<float> curve{1.0F};
  const model::Result r = model::compute_curve(sample(), c.patient, curve);
  EXPECT_EQ(r.error.kind, c.error) << r.error.message;
  EXPECT_EQ(r.age_reached, 0);
  EXPECT_EQ(r.probability, 0.0F);
  EXPECT_TRUE(curve.empty());
  EXPECT_FALSE(r.error.message.empty());
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kDenormal = std::numeric_limits<float>::denorm_min();
INSTANTIATE_TEST_SUITE_P(
    Model, PatientErrors,
    ::testing::Values(
        PatientCase{"NaN", {kNaN, 1, 1, {}}, PatientError::kNotFinite},
        PatientCase{"NaNPrevalence", {50, 1, 1, kNaN}, PatientError::kNotFinite},
        PatientCase{"Age999Point5", {999.5F, 1, 1, {}}, PatientError::kAgeAbove999},
        PatientCase{"RelativeRiskFirst", {50, 1000, 1000, {}}, PatientError::kRelativeRiskAbove999},
        PatientCase{"Years", {50, 1, 999.5F, {}}, PatientError::kYearsAbove999},
        PatientCase{"Age999", {999, 1, 1, {}}, PatientError::kAgeAbove100},
        PatientCase{"BelowTable", {19.99F, 1, 1, {}}, PatientError::kAgeBelowTable},
        PatientCase{"Above100", {100.5F, 1, -1, {}}, PatientError::kAgeAbove100},
        PatientCase{"SumInDouble", {99.9F, 1, 0.1F, {}}, PatientError::kAgePlusYearsAbove100},
        PatientCase{"PrevalenceAbove", {50, 1, 1, 100.5F}, PatientError::kPrevalenceOutOfRange},
        PatientCase{"PrevalenceBelow", {50, 1, 1, -1.0F}, PatientError::kPrevalenceOutOfRange},
        PatientCase{"NegativeRelativeRisk", {50, -1, 1, {}}, PatientError::kNegativeRelativeRisk},
        PatientCase{"NegativeYears", {50, 1, -1, {}}, PatientError::kNegativeYears},
        PatientCase{"ZeroOverZero", {50, 0, 10, 100.0F}, PatientError::kInvalidOperation},
        PatientCase{"InfiniteAge", {kInf, 1, 1, {}}, PatientError::kNotFinite},
        PatientCase{"NaNRelativeRisk", {50, kNaN, 1, {}}, PatientError::kNotFinite},
        PatientCase{"MinusInfiniteRelativeRisk", {50, -kInf, 1, {}}, PatientError::kNotFinite},
        PatientCase{"NaNYears", {50, 1, kNaN, {}}, PatientError::kNotFinite},
        PatientCase{"InfinitePrevalence", {50, 1, 1, kInf}, PatientError::kNotFinite},
        PatientCase{"LargestAge", {kMax, 1, 1, {}}, PatientError::kAgeAbove999},
        PatientCase{"MostNegativeAge", {-kMax, 1, 1, {}}, PatientError::kAgeBelowTable},
        PatientCase{"MostNegativeYears", {50, 1, -kMax, {}}, PatientError::kNegativeYears},
        PatientCase{"MostNegativeRelativeRisk", {50, -kMax, 1, {}}, PatientError::kNegativeRelativeRisk},
        PatientCase{"DenormalPrevalenceBelow", {50, 1, 1, -kDenormal}, PatientError::kPrevalenceOutOfRange},
        PatientCase{"DenormalRiskAtFullPrevalence", {50, kDenormal, 10, 100.0F}, PatientError::kInvalidOperation}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelPatient, EdgesThatAreComputed) {
  const model::RateTable t = sample();
  const model::Result at_limits = model::compute(t, {20, 999, 80, 100.0F});
  EXPECT_EQ(at_limits.error.kind, PatientError::kNone);
  EXPECT_EQ(at_limits.age_reached, 100);
  const model::Result no_year = model::compute(t, {45.7F, 2, 0.9F, {}});
  EXPECT_EQ(no_year.error.kind, PatientError::kNone);
  EXPECT_EQ(no_year.probability, 0.0F);
  EXPECT_EQ(no_year.age_reached, 46);
  std::vector<float> curve;
  const model::Result fractional = model::compute_curve(t, {45.7F, 2, 10.6F, {}}, curve);
  EXPECT_EQ(fractional.age_reached, 56);
  ASSERT_EQ(curve.size(), 10U);
  EXPECT_EQ(curve.back(), fractional.probability);
  for (std::size_t y = 1; y < curve.size(); ++y) EXPECT_GE(curve[y], curve[y - 1]);
}

// Values at the edges that are computed: tiny, zero of either sign, the
// prevalence at 0 and 100.
TEST(ModelPatient, TinyAndSignedZeroValues) {
  const model::RateTable t = sample();
  const float plain = model::compute(t, {50, 2, 10, {}}).probability;
  EXPECT_EQ(model::compute(t, {50, 2, 10, 0.0F}).probability, plain);
  EXPECT_EQ(model::compute(t, {50, 2, 10, -0.0F}).probability, plain);
  EXPECT_EQ(model::compute(t, {50, 1, 10, 100.0F}).probability, model::compute(t, {50, 1, 10, {}}).probability);
  for (const float tiny : {kDenormal, std::numeric_limits<float>::min(), 0.0F, -0.0F}) {
    const model::Result rr = model::compute(t, {50, tiny, 10, {}});
    EXPECT_EQ(rr.error.kind, PatientError::kNone) << tiny;
    EXPECT_GE(rr.probability, 0.0F);
    EXPECT_LT(rr.probability, 1e-30F);
    const model::Result years = model::compute(t, {50, 2, tiny, kDenormal});
    EXPECT_EQ(years.error.kind, PatientError::kNone) << tiny;
    EXPECT_EQ(years.age_reached, 50);
    EXPECT_EQ(years.probability, 0.0F);
  }
}

// Negative rates, here made by the extrapolation of a steeply falling
// competing rate, drive the calculator's sum to any value without a
// floating-point fault: no probability, and said so.
TEST(ModelPatient, AResultOutsideZeroToOneIsAnError) {
  const auto loaded = model::parse_table(
      "75 79 5705.5 383.4 529.9\n"
      "80 84 930 84 55.5\n");
  ASSERT_TRUE(loaded) << loaded.error.message;
  std::vector<float> curve;
  const model::Result r = model::compute_curve(*loaded.table, {75, 1, 25, {}}, curve);
  EXPECT_EQ(r.error.kind, PatientError::kProbabilityOutOfRange);
  EXPECT_EQ(r.error.message, "the table's rates give a result outside 0 to 1");
  EXPECT_EQ(r.probability, 0.0F);
  EXPECT_TRUE(curve.empty());
  // The same table's first years are still a probability.
  EXPECT_EQ(model::compute(*loaded.table, {75, 1, 5, {}}).error.kind, PatientError::kNone);
  // The integration's own small excess over 1, which the result line shows
  // as 1.000, is the calculator's result and stays.
  const auto flat = model::parse_table(testing::fixture("dialogue-flat.dat"));
  ASSERT_TRUE(flat) << flat.error.message;
  const model::Result high = model::compute(*flat.table, {20, 999, 80, 0.0F});
  EXPECT_EQ(high.error.kind, PatientError::kNone);
  EXPECT_GT(high.probability, 1.0F);
  EXPECT_LT(high.probability, 1.0005F);
}

// The caller's floating-point flags and rounding are left as they were, and
// a fault of one patient does not reach the caller's flags.
TEST(ModelPatient, LeavesTheCallersFloatingPointStateAlone) {
  const model::RateTable t = sample();
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_UNDERFLOW);
  ASSERT_EQ(model::compute(t, {50, 0, 10, 100.0F}).error.kind, PatientError::kInvalidOperation);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_UNDERFLOW);
  // Nor an inexact result of the calls' own arithmetic (the age reached,
  // the curve's length, the numbers of a refused row).
  std::vector<float> curve;
  ASSERT_EQ(model::compute_curve(t, {45.7F, 2, 10.6F, {}}, curve).error.kind, PatientError::kNone);
  ASSERT_EQ(model::compute(t, {45.7F, 2, 10.6F, {}}).error.kind, PatientError::kNone);
  ASSERT_EQ(model::parse_table("40 44 1.1 2.2 3.3 x\n45 49 1.1 x\n").error.kind, TableError::Kind::kRow);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_UNDERFLOW);
  const float nearest = model::compute(t, {50, 2, 10, {}}).probability;
  std::fesetround(FE_UPWARD);
  const float upward = model::compute(t, {50, 2, 10, {}}).probability;
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(upward, nearest);
  std::feclearexcept(FE_ALL_EXCEPT);
}

// What the public calls give for a few patients and tables that meet each
// floating-point exception on the way: an invalid operation (0/0 in the
// prevalence correction), an overflow (column 3 minus column 4), an underflow
// (a subnormal relative risk) and inexact results everywhere.
struct CallsUnderTest {
  model::Result invalid;
  model::Result underflow;
  model::Result ordinary;
  model::Result curve;
  std::vector<float> cumulative;
  TableError::Kind overflow = TableError::Kind::kNone;
  std::string overflow_message;
  bool sample_loads = false;

  // `table_text` is read before: reading it has inexact arithmetic of its own.
  static CallsUnderTest run(const model::RateTable& t, const std::string& table_text) {
    CallsUnderTest c;
    c.invalid = model::compute(t, {50, 0, 10, 100.0F});
    c.underflow = model::compute(t, {50, 1e-40F, 10, {}});
    c.ordinary = model::compute(t, {45.7F, 2, 10.6F, 30.0F});
    c.curve = model::compute_curve(t, {45.7F, 2, 10.6F, {}}, c.cumulative);
    const model::TableResult over = model::parse_table("20 24 3.E38 -3.E38 1\n25 29 1 1 1\n");
    c.overflow = over.error.kind;
    c.overflow_message = over.error.message;
    c.sample_loads = static_cast<bool>(model::parse_table(table_text));
    return c;
  }
  static std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
  bool operator==(const CallsUnderTest& o) const {
    const auto same = [](const model::Result& a, const model::Result& b) {
      return a.error.kind == b.error.kind && a.age_reached == b.age_reached && bits(a.probability) == bits(b.probability);
    };
    return same(invalid, o.invalid) && same(underflow, o.underflow) && same(ordinary, o.ordinary) &&
           same(curve, o.curve) && cumulative == o.cumulative && overflow == o.overflow &&
           overflow_message == o.overflow_message && sample_loads == o.sample_loads;
  }
};

// A caller that traps a floating-point exception is not killed by the calls'
// own arithmetic: each trap in turn, in a child process (SIGFPE would end
// it), gives the default environment's results and errors, bit for bit, and
// leaves the trap enabled and no flag raised.
TEST(ModelPatient, ACallerThatTrapsGetsTheDefaultResults) {
  const model::RateTable t = sample();
  const std::string text = testing::sample_table();
  std::feclearexcept(FE_ALL_EXCEPT);
  const CallsUnderTest expected = CallsUnderTest::run(t, text);
  ASSERT_EQ(expected.invalid.error.kind, PatientError::kInvalidOperation);
  ASSERT_EQ(expected.overflow, TableError::Kind::kOverflow);
  ASSERT_GT(expected.underflow.probability, 0.0F);  // a subnormal result, not flushed
  ASSERT_TRUE(expected.sample_loads);
  std::feclearexcept(FE_ALL_EXCEPT);
  const std::pair<int, const char*> traps[] = {{FE_INVALID, "FE_INVALID"},
                                               {FE_DIVBYZERO, "FE_DIVBYZERO"},
                                               {FE_OVERFLOW, "FE_OVERFLOW"},
                                               {FE_UNDERFLOW, "FE_UNDERFLOW"},
                                               {FE_INEXACT, "FE_INEXACT"},
                                               {FE_ALL_EXCEPT, "all of them, rounding upward"}};
  for (const auto& [trap, name] : traps) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (trap == FE_ALL_EXCEPT) std::fesetround(FE_UPWARD);
      ::feenableexcept(trap);
      const bool same = CallsUnderTest::run(t, text) == expected;
      const bool unchanged = ::fegetexcept() == trap &&
                             std::fegetround() == (trap == FE_ALL_EXCEPT ? FE_UPWARD : FE_TONEAREST);
      ::fedisableexcept(FE_ALL_EXCEPT);
      const bool no_flags = std::fetestexcept(FE_ALL_EXCEPT) == 0;
      ::_exit((same ? 0 : 1) | (unchanged ? 0 : 2) | (no_flags ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << name << ": ended by signal " << WTERMSIG(status);
    if (!WIFEXITED(status)) continue;
    const int got = WEXITSTATUS(status);
    EXPECT_EQ(got & 1, 0) << name << ": results differ from the default environment's";
    EXPECT_EQ(got & 2, 0) << name << ": the caller's traps or rounding changed";
    EXPECT_EQ(got & 4, 0) << name << ": a flag raised by the calls reached the caller";
  }
}

// Flags the caller raised before a call are neither blamed on the table or
// the patient nor lost.
TEST(ModelPatient, TheCallersRaisedFlagsAreNotTheCalls) {
  const model::RateTable t = sample();
  const std::string text = testing::sample_table();
  const float plain = model::compute(t, {50, 2, 10, {}}).probability;
  for (const int raised : {FE_OVERFLOW, FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW | FE_INVALID | FE_INEXACT}) {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(raised);
    const bool loads = static_cast<bool>(model::parse_table(text));
    const model::Result r = model::compute(t, {50, 2, 10, {}});
    const int after = std::fetestexcept(FE_ALL_EXCEPT);
    EXPECT_TRUE(loads) << raised;
    EXPECT_EQ(r.error.kind, PatientError::kNone) << raised;
    EXPECT_EQ(r.probability, plain) << raised;
    EXPECT_EQ(after, raised);
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

#if defined(__x86_64__)
// A caller built with flush to zero and denormals read as zero (-Ofast):
// a subnormal relative risk is read as itself and the result is not flushed;
// the caller's control register comes back as it was, flags included.
TEST(ModelPatient, ACallerWithFlushToZeroGetsTheDefaultResults) {
  const model::RateTable t = sample();
  const std::string text = testing::sample_table();
  std::feclearexcept(FE_ALL_EXCEPT);
  const CallsUnderTest expected = CallsUnderTest::run(t, text);
  std::feclearexcept(FE_ALL_EXCEPT);
  constexpr unsigned kFlushToZero = 0x8000U;
  constexpr unsigned kDenormalsAreZero = 0x0040U;
  constexpr unsigned kRoundDown = 0x2000U;
  constexpr unsigned kUnderflowFlag = 0x0010U;
  const unsigned saved = _mm_getcsr();
  for (const unsigned mode : {kFlushToZero, kDenormalsAreZero, kFlushToZero | kDenormalsAreZero | kRoundDown}) {
    const unsigned callers = (saved & ~0x3FU) | mode | kUnderflowFlag;
    _mm_setcsr(callers);
    const CallsUnderTest got = CallsUnderTest::run(t, text);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_TRUE(got == expected) << std::hex << mode << ": " << got.underflow.probability << " where "
                                 << expected.underflow.probability;
    EXPECT_EQ(after, callers) << std::hex << mode;
  }
}
#endif

// The rows the extrapolation adds, against values worked out by hand (in
// single precision at each store, in double between): column 3 and the
// outcome rate continue their lines from the stored values, column 4 too,
// and the competing rate is column 3 less column 4's continuation before it
// is rounded (2390.5 - 2258.5001220703125, where the rounded 2258.5 would
// give 132).  The patient is the one the table was made for.
TEST(ModelTable, TheAddedRowsAsWorkedOutByHand) {
  const std::array<std::string_view, 2> rows = {"90 94 830.3 751.1 518.4", "95 99 1610.4 1504.8 650.2"};
  std::size_t next = 0;
  const auto next_line = [&](TextRef line) {
    if (next == rows.size()) return false;
    line.assign(rows[next++]);
    return true;
  };
  const auto no_echo = [](std::string_view) {};
  TableRows table;
  RateData m{};
  Text<kDataLineLength> LINE;
  std::array<float, kValuesPerRow> VAL{};
  ASSERT_FALSE(read_rate_table(next_line, no_echo, table, m, LINE, VAL));
  ASSERT_EQ(table.NEXTRA, 2);
  struct Added {
    int row;
    std::uint32_t competing;  // the bits of 131.9998779296875, ...
    std::uint32_t outcome;
  };
  const Added added[] = {{3, 0x4303FFF8U, 0x44438000U},   // 131.99988, 782.0
                         {4, 0x431E6670U, 0x44647333U},   // 158.40015, 913.8
                         {5, 0x4338CCE0U, 0x4482B333U}};  // 184.80029, 1045.6
  for (const Added& a : added) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(m.CMPRAT(a.row)), a.competing) << "row " << a.row << ": " << m.CMPRAT(a.row);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(m.OUTRAT(a.row)), a.outcome) << "row " << a.row << ": " << m.OUTRAT(a.row);
  }
  const auto loaded = model::parse_table("90 94 830.3 751.1 518.4\n95 99 1610.4 1504.8 650.2\n");
  ASSERT_TRUE(loaded) << loaded.error.message;
  const model::Result r = model::compute(*loaded.table, {95, 2, 3, {}});
  ASSERT_EQ(r.error.kind, PatientError::kNone);
  EXPECT_EQ(r.probability, 0.03744279F);
}

// A table's rows: the data rows as read, then the added ones, with the
// values worked out by hand above and the ages the calculator lists.
TEST(ModelTable, RowsGiveTheDataRowsThenTheAddedOnes) {
  const auto loaded = model::parse_table("90 94 830.3 751.1 518.4\n95 99 1610.4 1504.8 650.2\n");
  ASSERT_TRUE(loaded) << loaded.error.message;
  const std::vector<model::TableRow> rows = loaded.table->rows();
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[0].first_age, 90);
  EXPECT_EQ(rows[0].last_age, 94);
  EXPECT_EQ(rows[1].column3, 1610.4F);
  EXPECT_EQ(rows[1].column4, 1504.8F);
  EXPECT_EQ(rows[1].outcome, 650.2F);
  EXPECT_EQ(rows[1].competing, static_cast<float>(static_cast<double>(1610.4F) - static_cast<double>(1504.8F)));
  EXPECT_FALSE(rows[1].added);
  EXPECT_TRUE(rows[2].added);
  EXPECT_EQ(rows[2].first_age, 100);
  EXPECT_EQ(rows[2].last_age, 105);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rows[2].competing), 0x4303FFF8U);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(rows[4].outcome), 0x4482B333U);
}

// The bytes of a data file are those load_table parses: up to a Ctrl-Z.
TEST(ModelTable, ReadDataFileGivesTheBytesLoadTableParses) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("model-test-bytes-" + std::to_string(::getpid()) + ".dat");
  {
    std::ofstream out(file, std::ios::binary);
    out << "40 44 1.0 0.0 1.0\n45 49 2.0 0.0 2.0\x1a" "after\n";
  }
  const model::DataFileBytes read = model::read_data_file(file);
  const auto loaded = model::load_table(file);
  std::filesystem::remove(file);
  ASSERT_TRUE(read) << read.error.message;
  EXPECT_EQ(read.bytes, "40 44 1.0 0.0 1.0\n45 49 2.0 0.0 2.0\x1a");
  ASSERT_TRUE(loaded) << loaded.error.message;
  EXPECT_EQ(loaded.table->data_rows(), 2);
  const model::DataFileBytes missing = model::read_data_file("/nonexistent/rates.dat");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error.kind, K::kOpen);
  EXPECT_EQ(missing.error.message, "cannot be opened: No such file or directory");
}

// Many threads on one table, and on a second in turn, give the results of
// one thread bit for bit; a table destroyed while other threads compute on
// their copies leaves the copies whole, and so does a move.
TEST(ModelThreads, ShareTablesAndCopies) {
  auto other = model::parse_table(testing::fixture("ten-year.dat"));
  ASSERT_TRUE(other) << other.error.message;
  std::optional<model::RateTable> first = sample();
  const model::RateTable second = *other.table;
  struct Job {
    model::Patient patient;
    bool on_second;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 64; ++i) {
    jobs.push_back({{20.0F + static_cast<float>(i), 1.0F + static_cast<float>(i % 7), 80.0F - static_cast<float>(i),
                     i % 3 == 0 ? std::optional<float>(static_cast<float>(i)) : std::nullopt},
                    i % 2 == 1});
  }
  std::vector<float> expected;
  for (const Job& j : jobs) expected.push_back(model::compute(j.on_second ? second : *first, j.patient).probability);

  constexpr int kThreads = 8;
  std::vector<std::vector<float>> got(kThreads);
  std::promise<void> go;
  const std::shared_future<void> started = go.get_future().share();
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w, mine = *first] {
      started.wait();
      for (int round = 0; round < 5; ++round) {
        for (const Job& j : jobs) got[w].push_back(model::compute(j.on_second ? second : mine, j.patient).probability);
      }
    });
  }
  first.reset();  // the original gone before the copies are used
  go.set_value();
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < kThreads; ++w) {
    ASSERT_EQ(got[w].size(), 5 * jobs.size());
    for (std::size_t k = 0; k < got[w].size(); ++k) ASSERT_EQ(got[w][k], expected[k % jobs.size()]) << w << " " << k;
  }

  model::RateTable moved_from = second;
  const model::RateTable moved_to = std::move(moved_from);
  EXPECT_EQ(moved_from.width(), 10);  // NOLINT(bugprone-use-after-move): a moved-from table is the table
  EXPECT_EQ(model::compute(moved_from, jobs[1].patient).probability, expected[1]);
  EXPECT_EQ(moved_to.width(), 10);
}

// compute() gives the value the calculator's CALPAS edits on its result line.
TEST(ModelPatient, MatchesTheCalculatorsResultLine) {
  const model::RateTable t = sample();
  // The same table through the calculator's loader.
  rt::reset();
  rt::feed_file(kDataUnit, testing::sample_table());
  rt::capture_file(kLogUnit);
  TableRows rows;
  RateData rates;
  Text<kDataLineLength> line;
  std::array<float, kValuesPerRow> val{};
  load_rate_table(rows, line, val, rates);
  std::mt19937 gen(20261223);
  std::uniform_real_distribution<float> age(20.0F, 100.0F), rr(0.0F, 999.0F), prev(0.0F, 100.0F);
  int compared = 0;
  for (int i = 0; i < 300; ++i) {
    const float a = age(gen);
    const float y = std::uniform_real_distribution<float>(0.0F, 100.0F - a)(gen);
    const float r = i % 3 == 0 ? rr(gen) : rr(gen) / 100.0F;
    const bool corrected = i % 2 == 0;
    const float p = prev(gen);
    const model::Result got = model::compute(t, {a, r, y, corrected ? std::optional<float>(p) : std::nullopt});
    if (got.error.kind != PatientError::kNone) continue;

    rt::reset();
    rt::capture_file(kLogUnit);
    CALPAS(a, r, y, kLogUnit, corrected ? "Y" : "N", corrected ? p : 0.0F, rates);
    std::string field;
    edit::edit_fixed(field, static_cast<double>(got.probability), 5, 3, edit::Precision::kSingle);
    std::string age_field;
    edit::edit_integer(age_field, got.age_reached, 3);
    EXPECT_EQ(rt::captured(kLogUnit),
              "\r\n Probability that patient will suffer outcome by age " + age_field + " = " + field + "\r\n")
        << a << " " << r << " " << y;
    ++compared;
  }
  EXPECT_GT(compared, 250);
}

}  // namespace
}  // namespace voralex
