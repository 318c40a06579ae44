// The same patients give the same probabilities: voralex-batch against the
// full-precision results recorded from the calculator's CALPAS (the bits
// column of tests/identity), and against the calculator itself given the
// same answers through redirected input.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "run.h"
#include "support/numedit_reference.h"

namespace voralex::batch {
namespace {

using namespace voralex::csv;
using testing::read_file;
using testing::run_batch;
using testing::run_calculator;

// The inputs stay as the text in the fixture, so the batch and the calculator get the same
// characters and no conversion comes between them. Only the expected result is decoded, as the bit
// pattern of a single-precision number.
struct Patient {
  std::string id, age, rr, years, prevalence;
  std::uint32_t bits = 0;
};

// Splits a whole CSV text, header included, into rows of unquoted fields. A malformed record is
// reported with EXPECT, since ASSERT cannot be used in a function that returns a value, and
// reading goes on.
std::vector<std::vector<std::string>> parse_csv(const std::string& bytes) {
  MemorySource source(bytes);
  RecordReader reader(source);
  std::vector<std::vector<std::string>> rows;
  std::string record;
  RecordInfo info;
  std::vector<std::string_view> fields;
  std::string scratch;
  while (reader.next(record, info)) {
    EXPECT_EQ(split_fields(record, fields, scratch).status, FieldsStatus::kOk);
    // The fields are views that do not own their text, and record and scratch are reused for the
    // next row, so they are copied into strings here.
    rows.emplace_back(fields.begin(), fields.end());
    record.clear();
  }
  return rows;
}

// Checks the header first, because the columns are then taken by position. Column 5, the printed
// probability, is passed over: the comparisons rest on column 6, the hexadecimal bits, where
// 3f000000 would stand for 0.5.
std::vector<Patient> fixture_patients(const std::string& name) {
  const auto rows = parse_csv(read_file(std::string(VORALEX_IDENTITY) + "/" + name + ".csv"));
  EXPECT_EQ(rows.at(0), (std::vector<std::string>{"id", "age", "rr", "years", "prevalence", "probability", "bits"}));
  std::vector<Patient> patients;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    Patient p{r.at(0), r.at(1), r.at(2), r.at(3), r.at(4)};
    std::from_chars(r.at(6).data(), r.at(6).data() + r.at(6).size(), p.bits, 16);
    patients.push_back(p);
  }
  return patients;
}

std::string table_of(const std::string& name) {
  return name == "sample-rates" ? read_file(std::string(VORALEX_EXAMPLES) + "/sample-rates.dat")
                                : read_file(std::string(VORALEX_FIXTURES) + "/" + name + ".dat");
}

// The patients as voralex-batch's input: the recorded columns left out.
std::string patients_csv(const std::vector<Patient>& patients) {
  std::string csv = "id,age,rr,years,prevalence\n";
  // Fields are joined without quoting, so no fixture value may hold a comma, a quote or a line
  // end. A patient without a prevalence gets an empty last field.
  for (const Patient& p : patients) csv += p.id + "," + p.age + "," + p.rr + "," + p.years + "," + p.prevalence + "\n";
  return csv;
}

// Reads the whole text as a float. std::from_chars takes no leading plus sign, so one is stepped
// over; trailing characters fail the test, and text that is no number returns -1.
float read_float(const std::string& text) {
  float value = -1.0F;
  const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
  return value;
}

// The parameter is a table's name, which picks both the recorded patients and the rate table they
// are computed on.
class Identity : public ::testing::TestWithParam<const char*> {};

TEST_P(Identity, EveryProbabilityBitForBitAtOneAndEightThreads) {
  const std::string name = GetParam();
  const std::vector<Patient> patients = fixture_patients(name);
  // Without a minimum, an almost empty fixture would let the loops below pass with next to nothing
  // compared.
  ASSERT_GE(patients.size(), 100U);
  // Ten times over, so that eight threads share the rows among them.
  constexpr std::size_t kRounds = 10;
  std::vector<Patient> many;
  // The ids now repeat, so output rows must be matched to patients by position, not by id.
  for (std::size_t k = 0; k < kRounds; ++k) many.insert(many.end(), patients.begin(), patients.end());
  std::map<std::string, std::string> outputs;
  for (const char* jobs : {"1", "8"}) {
    const auto r = run_batch({"-j", jobs, "-o", "out.csv", "table.dat", "patients.csv"},
                             {{"table.dat", table_of(name)}, {"patients.csv", patients_csv(many)}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    outputs[jobs] = r.files.at("out.csv");
  }
  // Since both outputs must be the same bytes, checking the values of one of them below covers
  // both.
  EXPECT_EQ(outputs["1"], outputs["8"]);

  const auto rows = parse_csv(outputs["8"]);
  ASSERT_EQ(rows.size(), many.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "age", "rr", "years", "prevalence", "age_reached",
                                               "probability", "error"}));
  for (std::size_t i = 0; i < many.size(); ++i) {
    const auto& row = rows[i + 1];
    ASSERT_EQ(row.size(), 8U);
    EXPECT_EQ(row[0], many[i].id);
    EXPECT_EQ(row[7], "") << "patient " << many[i].id;
    // Bits are compared rather than floats, so a difference in the last place fails, and so does
    // 0.0 against -0.0, which == would accept.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_float(row[6])), many[i].bits) << "patient " << many[i].id;
  }
}

// The curve's last year is the patient's probability, and it has one row per
// whole year (one row of year 0 when there is none).
TEST_P(Identity, TheCurveEndsAtTheProbability) {
  const std::string name = GetParam();
  const std::vector<Patient> patients = fixture_patients(name);
  const auto r = run_batch({"--curve", "-j", "8", "table.dat", "patients.csv"},
                           {{"table.dat", table_of(name)}, {"patients.csv", patients_csv(patients)}});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = parse_csv(r.out);
  std::map<std::string, std::vector<std::vector<std::string>>> by_id;
  // Rows are appended in output order, so back() is a patient's last year. This needs ids that are
  // unique within the fixture.
  for (std::size_t i = 1; i < rows.size(); ++i) by_id[rows[i][0]].push_back(rows[i]);
  for (const Patient& p : patients) {
    const auto& years = by_id[p.id];
    ASSERT_FALSE(years.empty()) << p.id;
    // The cast drops the fraction: 7.5 years expect 7 rows ending at year 7, and 0.5 expects a
    // single row of year 0.
    const int whole_years = static_cast<int>(read_float(p.years));
    EXPECT_EQ(years.size(), static_cast<std::size_t>(std::max(whole_years, 1))) << p.id;
    EXPECT_EQ(years.back()[5], std::to_string(whole_years)) << p.id;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read_float(years.back()[7])), p.bits) << p.id;
  }
}

// The calculator, given the same answers (the prevalence question answered n
// for the patients without a prevalence, y in a second session for those
// with one), prints each of the batch's probabilities edited F5.3.
TEST_P(Identity, TheCalculatorPrintsTheSameResultLines) {
  const std::string name = GetParam();
  const std::vector<Patient> patients = fixture_patients(name);
  const auto batch = run_batch({"table.dat", "patients.csv"},
                               {{"table.dat", table_of(name)}, {"patients.csv", patients_csv(patients)}});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const auto rows = parse_csv(batch.out);
  ASSERT_EQ(rows.size(), patients.size() + 1);

  // A session answers the prevalence question once for all its patients, so those with and without
  // a prevalence need separate runs.
  for (const bool corrected : {false, true}) {
    std::string answers = std::string("\n") + (corrected ? "y\n" : "n\n");
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < patients.size(); ++i) {
      const Patient& p = patients[i];
      // Skips the patients of the other session. The index i still counts them, which keeps rows[i
      // + 1] on the right batch row.
      if (p.prevalence.empty() == corrected) continue;
      answers += p.age + "\n" + p.rr + "\n" + p.years + "\n";
      if (corrected) answers += p.prevalence + "\n";
      const auto& row = rows[i + 1];
      std::string age_reached = row[5];
      // Right-aligns the age in three columns, so 60 becomes " 60". The min keeps the unsigned
      // subtraction from wrapping on longer text.
      age_reached.insert(0, 3 - std::min<std::size_t>(3, age_reached.size()), ' ');
      expected.push_back(age_reached + " = " +
                         edit::reference::fixed(read_float(row[6]), 5, 3, edit::Precision::kSingle));
    }
    answers += "exit\n";
    const auto calc = run_calculator(answers, {{"INFILE", table_of(name)}});
    ASSERT_EQ(calc.status, 0) << calc.err;
    std::vector<std::string> printed;
    const std::string label = "Probability that patient will suffer outcome by age ";
    for (std::size_t at = calc.out.find(label); at != std::string::npos; at = calc.out.find(label, at + 1)) {
      const std::size_t from = at + label.size();
      // If no line end follows, the count is huge and substr stops at the end of the output.
      printed.push_back(calc.out.substr(from, calc.out.find_first_of("\r\n", from) - from));
    }
    // Comparing the whole lists also catches a missing, extra or reordered result line.
    EXPECT_EQ(printed, expected) << (corrected ? "with" : "without") << " the prevalence correction";
    EXPECT_GT(expected.size(), 10U);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Identity,
                         ::testing::Values("sample-rates", "five-year", "ten-year", "width-one", "dialogue-flat"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // GoogleTest does not allow hyphens in parameter names, so five-year
                           // becomes fiveyear. The names must stay distinct without them.
                           std::erase(n, '-');
                           return n;
                         });

}  // namespace
}  // namespace voralex::batch
