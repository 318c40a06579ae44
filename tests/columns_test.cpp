// The matching of a header's names against the columns a patient needs, and
// the words voralex-batch, the page and the Python package refuse it in.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voralex/model.h"

namespace voralex::model {
namespace {

constexpr std::optional<std::size_t> kNo;

std::vector<std::string_view> split(std::string_view header) {
  std::vector<std::string_view> names;
  for (std::size_t from = 0;;) {
    const std::size_t comma = header.find(',', from);
    names.push_back(header.substr(from, comma - from));
    if (comma == std::string_view::npos) return names;
    from = comma + 1;
  }
}

// Every fault of a header found at once, by position, whatever a front end
// refuses first: the first and the second naming of each column (none
// again for id), the first name of the results' columns.
TEST(ColumnMatch, FindsEveryNamingAndEveryResultsColumn) {
  using P = ColumnMatch::Places;
  struct Case {
    std::string_view header;
    bool per_year;
    std::string_view numbering;
    P first, again;
    std::optional<std::size_t> output_named;
    std::vector<std::string_view> lacking;
  };
  const Case cases[] = {
      {"age,rr,years", false, "", {0, 1, 2, kNo, kNo, kNo, kNo}, {}, kNo, {}},
      {"ID,Years,RR,Age,Prevalence,RR_UPPER,rr_lower", false, "", {3, 2, 1, 4, 0, 6, 5}, {}, kNo, {}},
      // Named again: each column's second name, in any case; id may repeat.
      {"rr,age,rr,AGE,id,Id,years,Years,years", false, "", {1, 0, 6, kNo, 4, kNo, kNo},
       {3, 2, 7, kNo, kNo, kNo, kNo}, kNo, {}},
      // Nothing around a name: blanks, a byte-order mark, a separator.
      {" age,rr\t,\xEF\xBB\xBFyears,age;rr", false, "", {}, {}, kNo, {"age", "rr", "years"}},
      {"rr", false, "", {kNo, 0, kNo, kNo, kNo, kNo, kNo}, {}, kNo, {"age", "years"}},
      {"", false, "", {}, {}, kNo, {"age", "rr", "years"}},
      // The results' columns: a patient's row, or a curve's rows, with the
      // limits' columns only when a name is one of the limits.
      {"age,rr,years,x,Probability,error", false, "", {0, 1, 2, kNo, kNo, kNo, kNo}, {}, 4, {}},
      {"year,age,rr,years", false, "", {1, 2, 3, kNo, kNo, kNo, kNo}, {}, kNo, {}},
      {"age,rr,years,Year_End_Age,year", true, "", {0, 1, 2, kNo, kNo, kNo, kNo}, {}, 3, {}},
      {"age,rr,years,probability_upper", false, "", {0, 1, 2, kNo, kNo, kNo, kNo}, {}, kNo, {}},
      {"age,rr,years,probability_upper,rr_upper", false, "", {0, 1, 2, kNo, kNo, kNo, 4}, {}, 3, {}},
      {"age,rr,years,rr_lower,cumulative_probability_lower", true, "", {0, 1, 2, kNo, kNo, 3, kNo}, {}, 4, {}},
      // A caller's numbering column, refused only when no name is id.
      {"Patient,age,rr,years", true, "patient", {1, 2, 3, kNo, kNo, kNo, kNo}, {}, 0, {}},
      {"patient,age,rr,years,id", true, "patient", {1, 2, 3, kNo, 4, kNo, kNo}, {}, kNo, {}},
      {"patient,age,rr,years", true, "", {1, 2, 3, kNo, kNo, kNo, kNo}, {}, kNo, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header));
    const ColumnMatch m = match_patient_columns(split(c.header), c.per_year, c.numbering);
    EXPECT_EQ(m.first, c.first);
    EXPECT_EQ(m.again, c.again);
    EXPECT_EQ(m.output_named, c.output_named);
    EXPECT_EQ(m.lacking(), c.lacking);
  }
}

// voralex-batch's words choose the first fault as the names are read: a
// results' column or a column named again, whichever comes first; then the
// lacking columns; then a limit alone.  (The words of each fault, with its
// guesses, are tested on voralex-batch's header refusals.)
TEST(ColumnMatch, TheBatchRefusesTheFirstFaultAsTheNamesAreRead) {
  struct Case {
    std::string_view header;
    bool per_year;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"rr,age,rr,age,years", false, "the header names the column rr twice"},
      {"age,rr,years,error,age", false, "the header names the column \"error\", which the output adds"},
      {"age,rr,years,age,error", false, "the header names the column age twice"},
      {"rr,rr,probability", false, "the header names the column rr twice"},
      {"rr_lower,age,rr,years,year", true, "the header names the column \"year\", which the output adds"},
      {"rr_lower,rr", false, "the header lacks the columns age, years; it names \"rr_lower\", \"rr\""},
      {"rr_upper,age,rr,years", false, "the header names the column rr_upper without rr_lower"},
      {"id,age,rr,years,id,patient", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header));
    PatientColumns columns;
    EXPECT_EQ(find_patient_columns(split(c.header), c.per_year, columns), c.refusal);
  }
  PatientColumns columns;
  ASSERT_EQ(find_patient_columns(split("Id,x,YEARS,rr,age,prevalence,rr_upper,rr_lower,id"), false, columns), "");
  EXPECT_EQ(columns.count, 9U);
  EXPECT_EQ(std::vector<std::size_t>({columns.age, columns.rr, columns.years}), std::vector<std::size_t>({4, 3, 2}));
  EXPECT_EQ(columns.prevalence, 5U);
  EXPECT_EQ(columns.id, 0U);
  EXPECT_EQ(columns.rr_lower, 7U);
  EXPECT_EQ(columns.rr_upper, 6U);
}

}  // namespace
}  // namespace voralex::model

namespace voralex::model {
namespace {

// The value of each column in a row of results, as every front end writes
// it: its kind from the value, present or an empty field.  A limit a
// patient has not is empty; a refused patient has its reason and no
// number.
TEST(ResultValues, EachColumnHoldsItsValueOfItsKind) {
  Result computed;
  computed.age_reached = 60;
  computed.probability = 0.125F;
  Result with_limits = computed;
  with_limits.probability_lower = 0.0625F;
  with_limits.probability_upper = 0.25F;
  Result refused;
  refused.error = {.kind = PatientError::Kind::kAgePlusYearsAbove100, .message = "age plus years is above 100"};
  const CurvePoint year3{.year = 3, .year_end_age = 53, .cumulative = 0.03125F};
  const CurvePoint year3_limits{.year = 3, .year_end_age = 53, .cumulative = 0.03125F, .lower = 0.5F, .upper = 0.75F};
  constexpr auto kP = ValueKind::kProbability;
  constexpr auto kW = ValueKind::kWhole;
  constexpr auto kT = ValueKind::kText;
  struct Case {
    ResultValue value;
    const Result& result;
    CurvePoint point;
    ColumnValue expected;
  };
  using V = ResultValue;
  const std::vector<Case> cases = {
      {V::kAgeReached, computed, {}, {.kind = kW, .present = true, .whole = 60}},
      {V::kProbability, computed, {}, {.kind = kP, .present = true, .probability = 0.125F}},
      {V::kError, computed, {}, {.kind = kT}},
      {V::kProbabilityLower, computed, {}, {.kind = kP}},
      {V::kProbabilityUpper, computed, {}, {.kind = kP}},
      {V::kProbabilityLower, with_limits, {}, {.kind = kP, .present = true, .probability = 0.0625F}},
      {V::kProbabilityUpper, with_limits, {}, {.kind = kP, .present = true, .probability = 0.25F}},
      {V::kYear, computed, year3, {.kind = kW, .present = true, .whole = 3}},
      {V::kYearEndAge, computed, year3, {.kind = kW, .present = true, .whole = 53}},
      {V::kCumulativeProbability, computed, year3, {.kind = kP, .present = true, .probability = 0.03125F}},
      {V::kCumulativeLower, computed, year3, {.kind = kP}},
      {V::kCumulativeUpper, computed, year3, {.kind = kP}},
      {V::kCumulativeLower, with_limits, year3_limits, {.kind = kP, .present = true, .probability = 0.5F}},
      {V::kCumulativeUpper, with_limits, year3_limits, {.kind = kP, .present = true, .probability = 0.75F}},
      {V::kYear, computed, {.year_end_age = 50}, {.kind = kW, .present = true, .whole = 0}},  // no whole year
      {V::kError, refused, {}, {.kind = kT, .present = true, .text = "age plus years is above 100"}},
      {V::kAgeReached, refused, {}, {.kind = kW}},
      {V::kProbability, refused, {}, {.kind = kP}},
      {V::kProbabilityLower, refused, {}, {.kind = kP}},
      {V::kYear, refused, year3, {.kind = kW}},
      {V::kYearEndAge, refused, year3, {.kind = kW}},
      {V::kCumulativeProbability, refused, year3, {.kind = kP}},
      {V::kCumulativeUpper, refused, year3_limits, {.kind = kP}},
  };
  for (const Case& c : cases) {
    const ColumnValue v = value_of(c.value, c.result, c.point);
    SCOPED_TRACE(static_cast<int>(c.value));
    EXPECT_EQ(v.kind, c.expected.kind);
    EXPECT_EQ(kind_of(c.value), c.expected.kind);
    EXPECT_EQ(v.present, c.expected.present);
    EXPECT_EQ(v.probability, c.expected.probability);
    EXPECT_EQ(v.whole, c.expected.whole);
    EXPECT_EQ(v.text, c.expected.text);
  }
}

// Every column of the table has a value of its kind in a computed row
// with limits, but the error, whose field is empty.
TEST(ResultValues, EveryColumnOfTheTableIsPresentButTheError) {
  Result r;
  r.probability_lower = 0.25F;
  r.probability_upper = 0.5F;
  const CurvePoint point{.year = 1, .year_end_age = 41, .lower = 0.0F, .upper = 0.0F};
  for (const ResultColumn& c : kResultColumns) {
    SCOPED_TRACE(c.name);
    const ColumnValue v = value_of(c.value, r, point);
    EXPECT_EQ(v.kind, kind_of(c.value));
    EXPECT_EQ(v.present, c.value != ResultValue::kError);
  }
}

}  // namespace
}  // namespace voralex::model
