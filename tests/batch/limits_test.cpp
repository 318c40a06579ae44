// voralex-batch with the relative risk's confidence limits: the same
// patients computed at each end, the header's and the rows' refusals, the
// rows whose limits do not bracket the probability, the plot's bands.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace voralex::batch {
namespace {

using testing::read_file;
using testing::run_batch;

std::string sample_table() { return read_file(std::string(VORALEX_EXAMPLES) + "/sample-rates.dat"); }

testing::Run batch_on(const std::string& csv, std::vector<std::string> extra = {},
                      const std::string& table = sample_table()) {
  std::vector<std::string> args = std::move(extra);
  args.insert(args.end(), {"table.dat", "patients.csv"});
  return run_batch(args, {{"table.dat", table}, {"patients.csv", csv}});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t lf = text.find('\n', from);
    lines.push_back(text.substr(from, lf - from));
    from = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  for (std::size_t from = 0;;) {
    const std::size_t comma = line.find(',', from);
    fields.push_back(line.substr(from, comma - from));
    if (comma == std::string::npos) return fields;
    from = comma + 1;
  }
}

// A file with the limits against the same patients three times without
// them, with rr at the point, at the lower and at the upper end: every
// value the same bytes, one row or a row a year, on one thread or several.
TEST(Limits, AFileWithThemIsTheSamePatientsThreeTimesWithout) {
  std::mt19937 rng(31);
  struct Row {
    int age;
    std::string rr, lower, upper, years, prevalence;
  };
  std::vector<Row> rows;
  const std::vector<std::string> points = {"1", "1.3", "2.3", "0.7", "4.1"};
  for (int i = 0; i < 300; ++i) {
    Row r;
    r.age = 20 + static_cast<int>(rng() % 71U);
    const int k = static_cast<int>(rng() % points.size());
    r.rr = points[static_cast<std::size_t>(k)];
    const double rr = std::stod(r.rr);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.3g", rr / (1.0 + static_cast<double>(rng() % 5U) / 4.0));
    r.lower = text.data();
    std::snprintf(text.data(), text.size(), "%.3g", rr * (1.0 + static_cast<double>(rng() % 5U) / 4.0));
    r.upper = text.data();
    if (rng() % 20U == 0) r.lower = r.upper = "";  // a row without limits
    r.years = std::to_string(std::min(100 - r.age, 1 + static_cast<int>(rng() % 30U)));
    r.prevalence = rng() % 3U == 0 ? std::to_string(rng() % 60U) : "";
    rows.push_back(r);
  }
  std::string with = "id,age,rr,years,prevalence,rr_lower,rr_upper\n";
  std::array<std::string, 3> without;
  for (std::string& w : without) w = "id,age,rr,years,prevalence\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string head = std::to_string(i) + "," + std::to_string(r.age) + ",";
    const std::string tail = "," + r.years + "," + r.prevalence;
    with += head + r.rr + tail + "," + r.lower + "," + r.upper + "\n";
    without[0] += head + r.rr + tail + "\n";
    without[1] += head + (r.lower.empty() ? r.rr : r.lower) + tail + "\n";
    without[2] += head + (r.upper.empty() ? r.rr : r.upper) + tail + "\n";
  }
  for (const bool curve : {false, true}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(curve ? "--curve" : "one row") + " -j " + jobs);
      std::vector<std::string> args = {"-j", jobs};
      if (curve) args.emplace_back("--curve");
      const auto limits = batch_on(with, args);
      ASSERT_EQ(limits.status, 0) << limits.err;
      EXPECT_EQ(limits.err, "");
      const std::vector<std::string> got = lines_of(limits.out);
      std::array<std::vector<std::string>, 3> want;
      for (std::size_t k = 0; k < 3; ++k) {
        const auto alone = batch_on(without[k], args);
        ASSERT_EQ(alone.status, 0) << alone.err;
        want[k] = lines_of(alone.out);
        ASSERT_EQ(want[k].size(), got.size());
      }
      EXPECT_EQ(got[0], curve ? "id,age,rr,years,prevalence,rr_lower,rr_upper,year,year_end_age,cumulative_probability,"
                                "cumulative_probability_lower,cumulative_probability_upper,error"
                              : "id,age,rr,years,prevalence,rr_lower,rr_upper,age_reached,probability,"
                                "probability_lower,probability_upper,error");
      for (std::size_t i = 1; i < got.size(); ++i) {
        const std::vector<std::string> f = fields_of(got[i]);
        const std::array<std::vector<std::string>, 3> w = {fields_of(want[0][i]), fields_of(want[1][i]),
                                                           fields_of(want[2][i])};
        // id..rr_upper, then the point's results (age_reached or year and
        // its age, the probability), the two ends' probabilities, the error.
        const std::size_t results = curve ? 10 : 9;
        ASSERT_EQ(f.size(), results + 3) << got[i];
        ASSERT_EQ(w[0].size(), results + 1 - 2) << want[0][i];
        const std::size_t value = results - 1 - 2;  // the probability in the files without limits
        EXPECT_EQ(std::vector(f.begin() + 7, f.begin() + static_cast<long>(results)),
                  std::vector(w[0].begin() + 5, w[0].begin() + static_cast<long>(value) + 1))
            << got[i];
        const bool has_limits = !f[5].empty();
        EXPECT_EQ(f[results], has_limits ? w[1][value] : "") << got[i];
        EXPECT_EQ(f[results + 1], has_limits ? w[2][value] : "") << got[i];
        EXPECT_EQ(f[results + 2], "") << got[i];
      }
    }
  }
}

// A header names both ends or neither; with them, the output's new columns
// may not be input names (without them, they may, as before).  In a row,
// both ends blank means no limits; one alone, an end out of order or one
// that the model refuses rejects the row, with the library's words.
TEST(Limits, RefusalsOfTheHeaderAndOfARow) {
  const auto lower_only = batch_on("age,rr,years,rr_lower\n50,2,10,1\n");
  EXPECT_EQ(lower_only.status, 4);
  EXPECT_EQ(lower_only.err, "voralex-batch: patients.csv: line 1: the header names the column rr_lower without rr_upper\n");
  const auto upper_only = batch_on("age,rr,years,RR_Upper\n50,2,10,1\n");
  EXPECT_EQ(upper_only.status, 4);
  EXPECT_EQ(upper_only.err, "voralex-batch: patients.csv: line 1: the header names the column rr_upper without rr_lower\n");
  const auto clash = batch_on("age,rr,years,rr_lower,rr_upper,probability_upper\n50,2,10,1,3,\n");
  EXPECT_EQ(clash.status, 4);
  EXPECT_NE(clash.err.find("the header names the column \"probability_upper\", which the output adds"),
            std::string::npos) << clash.err;
  const auto curve_clash = batch_on("age,rr,years,rr_lower,rr_upper,cumulative_probability_lower\n", {"--curve"});
  EXPECT_EQ(curve_clash.status, 4);
  EXPECT_EQ(batch_on("age,rr,years,probability_lower\n50,2,10,x\n").out,
            "age,rr,years,probability_lower,age_reached,probability,error\n50,2,10,x,60,0.018050406,\n");

  const auto r = batch_on("age,rr,years,rr_lower,rr_upper\n"
                          "50,2.3,10,,\n"
                          "50,2.3,10, ,\t\n"
                          "50,2.3,10,1.8,\n"
                          "50,2.3,10,,2.9\n"
                          "50,2.3,10,x,2.9\n"
                          "50,2.3,10,1.8,1e39\n"
                          "50,2.3,10,2.4,2.9\n"
                          "50,2.3,10,-1,2.9\n"
                          "50,2.3,10,1.8,1000\n"
                          "101,2.3,10,1.8,1000\n"
                          "50,2.3,10,1.8,2.9\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "age,rr,years,rr_lower,rr_upper,age_reached,probability,probability_lower,probability_upper,error\n"
            "50,2.3,10,,,60,0.020728873,,,\n"
            "50,2.3,10, ,\t,60,0.020728873,,,\n"
            "50,2.3,10,1.8,,,,,,only one of rr_lower and rr_upper is given\n"
            "50,2.3,10,,2.9,,,,,only one of rr_lower and rr_upper is given\n"
            "50,2.3,10,x,2.9,,,,,rr_lower is not a number\n"
            "50,2.3,10,1.8,1e39,,,,,rr_upper is beyond single precision\n"
            "50,2.3,10,2.4,2.9,,,,,rr_lower <= rr <= rr_upper does not hold\n"
            "50,2.3,10,-1,2.9,,,,,rr_lower is negative\n"
            "50,2.3,10,1.8,1000,,,,,rr_upper is above 999\n"
            "101,2.3,10,1.8,1000,,,,,age is above 100\n"
            "50,2.3,10,1.8,2.9,60,0.020728873,0.01626057,0.026063241,\n");
  EXPECT_EQ(r.err, "voralex-batch: patients.csv: 8 of 11 rows rejected (lines 4, 5, 6, 7, 8, 9, 10, 11); their error "
                   "column says why\n");
}

// On a table whose outcome rate falls below zero past 60, the probability
// first grows with the relative risk, then falls: the rows whose limits do
// not bracket it are written as computed and named in a warning, and the
// run succeeds.
TEST(Limits, TheRowsWhoseLimitsDoNotBracketAreNamed) {
  const std::string falling = "40 44 1135 0 235\n45 49 1235 0 250\n50 54 1335 0 136\n55 59 1435 0 165\n60 64 1535 0 91\n";
  const auto r = batch_on("age,rr,years,rr_lower,rr_upper\n45,1,50,0.8,1.4\n45,1,50,0.6,1\n45,1,50,,\n45,1,50,0.6,1.4\n",
                          {}, falling);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5U);
  const std::vector<std::string> first = fields_of(lines[1]);
  EXPECT_GT(std::stod(first[7]), std::stod(first[6])) << lines[1];  // lower end above the point
  EXPECT_LT(std::stod(first[8]), std::stod(first[6])) << lines[1];  // upper end below it
  EXPECT_EQ(r.err, "voralex-batch: patients.csv: the limits of 2 of 4 rows (lines 2, 5) do not bracket the "
                   "probability (negative rates in the table, or a very high relative risk)\n");
}

// The plot draws each patient's limits as a band in its colour, and the
// legend says what the bands are; a plot without limits has neither.
TEST(Limits, ThePlotDrawsABand) {
  const auto with = batch_on("id,age,rr,years,rr_lower,rr_upper\nA,50,2.3,30,1.8,2.9\nB,50,1,30,,\n",
                             {"--plot", "c.svg"});
  ASSERT_EQ(with.status, 0) << with.err;
  const std::string svg = with.files.at("c.svg");
  EXPECT_NE(svg.find("<polygon fill=\"#0072b2\" fill-opacity=\"0.15\""), std::string::npos);
  EXPECT_EQ(svg.find("<polygon fill=\"#d55e00\""), std::string::npos);  // B has no limits
  EXPECT_NE(svg.find(">Shaded: at the limits<"), std::string::npos);
  const auto without = batch_on("id,age,rr,years\nA,50,2.3,30\nB,50,1,30\n", {"--plot", "c.svg"});
  EXPECT_EQ(without.files.at("c.svg").find("<polygon"), std::string::npos);
  EXPECT_EQ(without.files.at("c.svg").find("Shaded"), std::string::npos);
}

// The README's run with limits is what the program prints.
TEST(Limits, TheReadmesRunIsTheProgramsOutput) {
  const std::string readme = read_file(std::string(VORALEX_EXAMPLES) + "/../README.md");
  const std::string command =
      "$ printf 'id,age,rr,rr_lower,rr_upper,years\\na,50,2.3,1.8,2.9,10\\n' | voralex-batch examples/sample-rates.dat\n";
  const std::size_t from = readme.find(command);
  ASSERT_NE(from, std::string::npos);
  const std::size_t begin = from + command.size();
  const std::string shown = readme.substr(begin, readme.find("```", begin) - begin);
  const auto r = batch_on("id,age,rr,rr_lower,rr_upper,years\na,50,2.3,1.8,2.9,10\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, shown);
}

}  // namespace
}  // namespace voralex::batch
