// Whole-process transcripts of the rate table loader: the echo of every data
// line on the screen and in the log, the listing of the extrapolated rows, the
// messages of a faulty file and the stop with "[Aborted]", and the
// floating-point overflow of an extrapolated rate.
//
// Each session answers the data-file prompt with an empty line (the data file
// is INFILE) and the prevalence question with "n"; its input then ends at the
// first age prompt, which takes the closing path.
#include <gtest/gtest.h>

#include <sstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "session.h"
#include "transcript.h"

namespace voralex::testing {
namespace {

const std::string kAnswers = "\nn\n";


// The screen up to the first record that the loader writes.  Redirected, that
// record continues the prevalence prompt's line and its carriage-control blank
// is written as an ordinary character; on a console the typed answer ended the
// line.
std::string before_loader(Console c) {
  return banner() + crlf({kDataPrompt, kPrevalence1}) + kPrevalence2 + (c == Console::kRedirected ? " " : "");
}

// The screen from the end of the loader's last line: the age prompt, the end
// of input there, the closing line and "Finished.".  On a console the prompt's
// line is still pending at the end of input, so a blank line follows it.
std::vector<std::string> closing(Console c) {
  if (c == Console::kConsole) return {"", kAgePrompt, "", see("INFILE.LOG"), "Finished.", ""};
  return {"", kAgePrompt, see("INFILE.LOG"), "Finished.", ""};
}


// The echo of the first `count` lines of a data file (all when count < 0).
std::vector<std::string> echo_lines(const std::string& contents, int count = -1) {
  std::vector<std::string> lines;
  std::istringstream in(contents);
  for (std::string line; (count < 0 || static_cast<int>(lines.size()) < count) && std::getline(in, line);) {
    lines.push_back(echo(line));
  }
  return lines;
}

// Log lines as the screen shows them: without the carriage-control character.
std::vector<std::string> on_screen(const std::vector<std::string>& log_lines) {
  std::vector<std::string> lines;
  for (const auto& l : log_lines) lines.push_back(l.empty() ? l : l.substr(1));
  return lines;
}

// Rows "i i 1.0 1.0 1.0" of width 1 from age 0.
std::string one_year_rows(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::to_string(i) + " " + std::to_string(i) + " 1.0 1.0 1.0\n";
  return s;
}

SessionResult run_on(const std::string& table, Console console) {
  SessionSpec spec;
  spec.console = console;
  spec.files["INFILE"] = table;
  spec.input = kAnswers;
  return run_session(spec);
}

// ---------------------------------------------------------------------------
// Five-year intervals 40-44 to 80-84: A = 80, NEXTRA = 5, rows 10 to 15
// added.  The rows that start at 85, 90 and 95 end at most at 100 and are
// listed; each value continues the line through the two before it:
//   column 3: 9302.3 + 3596.8 = 12899.1, then 16495.9, 20092.7
//   column 4:  455.5 +   72.1 =   527.6, then   599.7,   671.8
//   column 5:  572.4 +   42.5 =   614.9, then   657.4,   699.9

class FiveYearTable : public ::testing::TestWithParam<Console> {};

TEST_P(FiveYearTable, EchoAndListingOnScreenAndInLog) {
  const Console c = GetParam();
  const auto r = run_on(fixture("five-year.dat"), c);
  const std::vector<std::string> echoed{
      echo("! Five-year intervals from 40 to 84: start, end, all causes, outcome deaths, o"),
      echo("! Columns 3 to 5 are per 100,000 persons per year."),
      echo("40  44    320.3    6.0   10.5"),
      echo("45  49    484.6   17.5   28.1"),
      echo("50  54    652.0   39.0   61.9"),
      echo("55  59    986.5   72.8  110.5"),
      echo("60  64   1519.0  129.9  197.5"),
      echo("65  69   2458.9  210.1  321.0"),
      echo("70  74   3738.8  296.1  433.1"),
      echo("75  79   5705.5  383.4  529.9"),
      echo("80  84   9302.3  455.5  572.4  words after the fifth number"),
  };
  EXPECT_EQ(r.out, before_loader(c) +
                       crlf(echoed +
                            std::vector<std::string>{
                                "",
                                "------Extrapolated values follow--------------------",
                                "",
                                "    85      90           12899.1             527.6             614.9",
                                "    90      95           16495.9             599.7             657.4",
                                "    95     100           20092.7             671.8             699.9",
                            } +
                            closing(c)));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files.at("INFILE.LOG"),
            kLogHeader + crlf(echoed + std::vector<std::string>{
                                           "",
                                           " ------Extrapolated values follow--------------------",
                                           "",
                                           "     85      90           12899.1             527.6             614.9",
                                           "     90      95           16495.9             599.7             657.4",
                                           "     95     100           20092.7             671.8             699.9",
                                       }));
}

INSTANTIATE_TEST_SUITE_P(Loader, FiveYearTable, ::testing::Values(Console::kRedirected, Console::kConsole),
                         [](const auto& info) { return std::string(console_name(info.param)); });

// ---------------------------------------------------------------------------
// Other tables that load: the listing as the log holds it (the screen shows
// the same lines without their first character).

struct LoadCase {
  const char* name;
  std::string table;
  std::vector<std::string> listing;  // log lines after the echo
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class TableLoads : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TableLoads, EchoThenListing) {
  const LoadCase& c = GetParam();
  const auto r = run_on(c.table, Console::kRedirected);
  EXPECT_EQ(r.out, before_loader(Console::kRedirected) +
                       crlf(echo_lines(c.table) + on_screen(c.listing) + closing(Console::kRedirected)));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files.at("INFILE.LOG"), kLogHeader + crlf(echo_lines(c.table) + c.listing));
}

INSTANTIATE_TEST_SUITE_P(
    Loader, TableLoads,
    ::testing::Values(
        // Ten-year intervals 0-9 to 80-89: A = 79, NEXTRA = 2, rows 10 to 12
        // added; only row 10 (S = 89, E = 99) is listed:
        // 2 x 8800.7 - 3900.5 = 13700.9, 2 x 460.9 - 310.2 = 611.6, 2 x 560.1 - 420.6 = 699.6.
        LoadCase{"TenYear",
                 fixture("ten-year.dat"),
                 {"", kListingHeader, "",
                  "     89      99           13700.9             611.6             699.6"}},
        // Width 1 from 0 to 99: NEXTRA = 6, the first added row has E = 101.
        LoadCase{"WidthOneHeaderAlone", fixture("width-one.dat"), {"", kListingHeader, ""}},
        // Last row 100-104: NEXTRA = 1, rows with S = 105 and 110.
        LoadCase{"EndsAt104HeaderAlone", fixture("ends-104.dat"), {"", kListingHeader, ""}},
        // One row starting at 101: NEXTRA = 0, no extrapolation and no listing.
        LoadCase{"OneRowFrom101", fixture("one-row-101.dat"), {}},
        // The widest interval whose end age a single-precision value holds
        // within 32 bits: 0 to 2147483520.
        LoadCase{"WidestInterval", fixture("widest.dat"), {}},
        // 200 rows fill the table; the last starts at 199, so nothing is added.
        LoadCase{"TwoHundredRows", one_year_rows(200), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Faulty files: the lines up to the faulty one (all of them for the checks
// that follow the reading) are echoed to the log and the screen; the message
// goes to the screen only, then "[Aborted]" after the pending line; exit
// status 2.

const std::string kWidthMessage = "Age intervals must be   5 years (based on first age interval).";
const std::string kGapMessage = "The start of each interval must be one plus the end of the previous interval.";

struct FaultCase {
  const char* name;
  std::string table;
  int echoed;  // lines of the file echoed before the message
  std::vector<std::string> message;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultyFile : public ::testing::TestWithParam<std::tuple<FaultCase, Console>> {};

TEST_P(FaultyFile, EchoUpToFaultThenMessageAndAborted) {
  const auto& [c, console] = GetParam();
  const auto r = run_on(c.table, console);
  const auto echoed = echo_lines(c.table, c.echoed);
  ASSERT_EQ(static_cast<int>(echoed.size()), c.echoed);
  EXPECT_EQ(r.out, before_loader(console) + crlf(echoed + c.message + std::vector<std::string>{"[Aborted]", ""}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.files.at("INFILE.LOG"), kLogHeader + crlf(echoed));
  EXPECT_EQ(r.files.size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, FaultyFile,
    ::testing::Combine(
        ::testing::Values(
            FaultCase{"BlankLineBetweenRows", fixture("fault-blank-middle.dat"), 3, {kDataError}},
            FaultCase{"BlankLastLine", fixture("fault-blank-last.dat"), 3, {kDataError}},
            FaultCase{"TabSeparatedRow", fixture("fault-tabs.dat"), 2, {kDataError}},
            FaultCase{"FourNumbers", fixture("fault-four-numbers.dat"), 2, {kDataError}},
            FaultCase{"BangNotInFirstColumn", fixture("fault-bang-note.dat"), 2, {kDataError}},
            FaultCase{"ExitLine", fixture("fault-exit.dat"), 2, {kDataError}},
            FaultCase{"WidthMismatch",
                      fixture("fault-width.dat"),
                      4,
                      {"", kWidthMessage, "Length of interval   3 is   4."}},
            FaultCase{"Gap", fixture("fault-gap.dat"), 2, {"", kGapMessage}},
            // Every width is checked before any gap.
            FaultCase{"WidthsBeforeGaps",
                      fixture("fault-gap-and-width.dat"),
                      4,
                      {"", kWidthMessage, "Length of interval   3 is   3."}},
            // Limits of the table, at the line itself.
            FaultCase{"AgeBeyond32Bits", fixture("fault-age-range.dat"), 2, {kDataError}},
            FaultCase{"Row201", one_year_rows(201), 201, {kDataError}},
            // Limits of the table, after the checks.
            FaultCase{"EmptyFile", fixture("fault-empty.dat"), 0, {kDataError}},
            FaultCase{"CommentsOnly", fixture("fault-comments-only.dat"), 2, {kDataError}},
            FaultCase{"NegativeFirstStart", fixture("fault-negative-start.dat"), 2, {kDataError}},
            FaultCase{"WidthZero", fixture("fault-width-zero.dat"), 2, {kDataError}},
            FaultCase{"OneRowToExtrapolate", fixture("fault-one-row.dat"), 1, {kDataError}}),
        ::testing::Values(Console::kRedirected, Console::kConsole)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + console_name(std::get<1>(info.param));
    });

// ---------------------------------------------------------------------------
// A Ctrl-Z in the data file ends it: the characters before it on its line
// are a line (none when there are none), nothing after it is read.  A table
// saved with CR LF line ends and a Ctrl-Z right after its last row loads in
// full: the patient aged 80 with relative risk 2 over 20 years gets .091,
// exactly as on the intact table (dropping that row would give .125).

std::string with_crlf(const std::string& text) {
  std::string s;
  for (const char ch : text) {
    if (ch == '\n') s += '\r';
    s += ch;
  }
  return s;
}

struct CtrlZCase {
  const char* name;
  std::string table;
};

void PrintTo(const CtrlZCase& c, std::ostream* os) { *os << c.name; }

class CtrlZInDataFile : public ::testing::TestWithParam<std::tuple<CtrlZCase, Console>> {};

TEST_P(CtrlZInDataFile, EndsTheFileAfterTheRowBeforeIt) {
  const auto& [c, console] = GetParam();
  SessionSpec spec;
  spec.console = console;
  spec.input = "\nn\n80\n2\n20\nexit\n";
  spec.files["INFILE"] = sample_table();
  const auto intact = run_session(spec);
  ASSERT_EQ(intact.status, 0) << intact.err;
  ASSERT_NE(intact.files.at("INFILE.LOG").find("by age 100 =  .091\r\n"), std::string::npos);

  spec.files["INFILE"] = c.table;
  const auto r = run_session(spec);
  EXPECT_EQ(r.out, intact.out);
  EXPECT_EQ(r.files.at("INFILE.LOG"), intact.files.at("INFILE.LOG"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

std::string sample_crlf() {
  std::string s = with_crlf(sample_table());
  while (s.ends_with("\r\n")) s.resize(s.size() - 2);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Loader, CtrlZInDataFile,
    ::testing::Combine(
        ::testing::Values(CtrlZCase{"RightAfterLastRow", sample_crlf() + "\x1a"},
                          CtrlZCase{"OnItsOwnLine", sample_crlf() + "\r\n\x1a\r\n"},
                          CtrlZCase{"BeforeLinesNotRead", sample_table() + "\x1a" + "not a data row\n\n"}),
        ::testing::Values(Console::kRedirected, Console::kConsole)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + console_name(std::get<1>(info.param));
    });

// A Ctrl-Z in the middle of a row: the row ends there, too short for five
// numbers, so the file is faulty; the lines after it are not read.
TEST(Loader, CtrlZMidRowEndsTheRowThere) {
  const std::string table = "40 44 320.3 6.0 10.5\r\n45 49 484.6\x1a 17.5 28.1\r\n50 54 652.0 39.0 61.9\r\n";
  const auto r = run_on(table, Console::kRedirected);
  const std::vector<std::string> echoed{echo("40 44 320.3 6.0 10.5"), echo("45 49 484.6")};
  EXPECT_EQ(r.out, before_loader(Console::kRedirected) +
                       crlf(echoed + std::vector<std::string>{kDataError, "[Aborted]", ""}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.files.at("INFILE.LOG"), kLogHeader + crlf(echoed));
}

// ---------------------------------------------------------------------------
// An extrapolated rate beyond the single-precision range: 3.0E38 + 6.0E38.
// The run-time error report; the screen and the log end with the echo.

TEST(Loader, OverflowingExtrapolatedRateIsRunTimeError) {
  for (const Console c : {Console::kRedirected, Console::kConsole}) {
    const std::string table = fixture("overflow.dat");
    const auto r = run_on(table, c);
    const auto echoed = echo_lines(table);
    const std::string screen = crlf(echoed);
    EXPECT_EQ(r.out, before_loader(c) + screen.substr(0, screen.size() - 2)) << console_name(c);
    EXPECT_EQ(r.err,
              "\r\nrun-time error 1209 floating-point overflow\r\n"
              "A result was too large for its number format.\r\n")
        << console_name(c);
    EXPECT_EQ(r.status, 1) << console_name(c);
    EXPECT_EQ(r.files.at("INFILE.LOG"), kLogHeader + crlf(echoed)) << console_name(c);
  }
}

}  // namespace
}  // namespace voralex::testing
