// The library's public calls: tables and their faults in words, patients and
// their errors, and the same probability as the calculator's CALPAS.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "recio/numedit.h"
#include "recio/streams.h"
#include "routines.h"
#include "session.h"
#include "support/testing.h"
#include "voralex/model.h"

namespace voralex {
namespace {

namespace rt = recio::testing;
using model::PatientError;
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
  EXPECT_EQ(r.error, c.error) << model::describe(r.error);
  EXPECT_EQ(r.age_reached, 0);
  EXPECT_EQ(r.probability, 0.0F);
  EXPECT_TRUE(curve.empty());
  EXPECT_FALSE(model::describe(r.error).empty());
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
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
        PatientCase{"ZeroOverZero", {50, 0, 10, 100.0F}, PatientError::kInvalidOperation}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelPatient, EdgesThatAreComputed) {
  const model::RateTable t = sample();
  const model::Result at_limits = model::compute(t, {20, 999, 80, 100.0F});
  EXPECT_EQ(at_limits.error, PatientError::kNone);
  EXPECT_EQ(at_limits.age_reached, 100);
  const model::Result no_year = model::compute(t, {45.7F, 2, 0.9F, {}});
  EXPECT_EQ(no_year.error, PatientError::kNone);
  EXPECT_EQ(no_year.probability, 0.0F);
  EXPECT_EQ(no_year.age_reached, 46);
  std::vector<float> curve;
  const model::Result fractional = model::compute_curve(t, {45.7F, 2, 10.6F, {}}, curve);
  EXPECT_EQ(fractional.age_reached, 56);
  ASSERT_EQ(curve.size(), 10U);
  EXPECT_EQ(curve.back(), fractional.probability);
  for (std::size_t y = 1; y < curve.size(); ++y) EXPECT_GE(curve[y], curve[y - 1]);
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
  EXPECT_EQ(r.error, PatientError::kProbabilityOutOfRange);
  EXPECT_EQ(model::describe(r.error), "the table's rates give a result outside 0 to 1");
  EXPECT_EQ(r.probability, 0.0F);
  EXPECT_TRUE(curve.empty());
  // The same table's first years are still a probability.
  EXPECT_EQ(model::compute(*loaded.table, {75, 1, 5, {}}).error, PatientError::kNone);
}

// The caller's floating-point flags and rounding are left as they were, and
// a fault of one patient does not reach the caller's flags.
TEST(ModelPatient, LeavesTheCallersFloatingPointStateAlone) {
  const model::RateTable t = sample();
  std::feclearexcept(FE_ALL_EXCEPT);
  std::feraiseexcept(FE_UNDERFLOW);
  ASSERT_EQ(model::compute(t, {50, 0, 10, 100.0F}).error, PatientError::kInvalidOperation);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_UNDERFLOW);
  // Nor an inexact result of the calls' own arithmetic (the age reached,
  // the curve's length, the numbers of a refused row).
  std::vector<float> curve;
  ASSERT_EQ(model::compute_curve(t, {45.7F, 2, 10.6F, {}}, curve).error, PatientError::kNone);
  ASSERT_EQ(model::compute(t, {45.7F, 2, 10.6F, {}}).error, PatientError::kNone);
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

// compute() gives the value the calculator's CALPAS edits on its result line.
TEST(ModelPatient, MatchesTheCalculatorsResultLine) {
  const model::RateTable t = sample();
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
    if (got.error != PatientError::kNone) continue;

    // compute() has left the table in this thread's model block.
    rt::reset();
    rt::capture_file(kLogUnit);
    CALPAS(a, r, y, kLogUnit, corrected ? "Y" : "N", corrected ? p : 0.0F);
    std::string field;
    recio::edit_fixed(field, static_cast<double>(got.probability), 5, 3, recio::Precision::kSingle);
    std::string age_field;
    recio::edit_integer(age_field, got.age_reached, 3);
    EXPECT_EQ(rt::captured(kLogUnit),
              "\r\n Probability that patient will suffer outcome by age " + age_field + " = " + field + "\r\n")
        << a << " " << r << " " << y;
    ++compared;
  }
  EXPECT_GT(compared, 250);
}

}  // namespace
}  // namespace voralex
