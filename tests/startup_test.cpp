// Whole-process transcripts of start-up and close: the banner, the data-file
// prompt, the files opened and created, the prevalence question and its help
// text, the closing line, the stop texts and the run-time error reports.
//
// Screen texts are written as the screen shows them: the carriage-control
// blank of each record is gone.  Redirected, a record written after a prompt
// continues the prompt's line; on a console the typed answer ended it (the
// pseudo-terminal does not echo, so the answer itself is not in the output).
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "session.h"
#include "transcript.h"

namespace voralex::testing {
namespace {

// A table of one row that loads without extrapolation (its last row starts
// above 100), so that start-up and close stand out in the transcript.
const std::string kRow = "101 105 300.0 20.0 10.0";
const std::string kTable = kRow + "\n";

std::string with_newlines(const std::vector<std::string>& answers) {
  std::string s;
  for (const auto& a : answers) s += a + "\n";
  return s;
}

// The help text for the data file shown as `name`.
std::vector<std::string> help(const std::string& name) {
  return {"Answer yes if:",
          "    1.  Relative risk estimates are calculated with respect",
          "        to unexposed subjects",
          "    2.  Age specific rates in " + name + " are from a population ",
          "        of both exposed and unexposed subjects",
          "    3.  The exposure prevalance in this population is substantial"};
}


// ---------------------------------------------------------------------------
// Whole sessions on a table that loads, in both console states.

struct WholeCase {
  const char* name;
  Console console;
  std::vector<std::string> answers;
  std::vector<std::string> screen;  // after the banner; the last line ends with CR LF too
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeSession : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeSession, ScreenLogAndStatus) {
  const WholeCase& c = GetParam();
  SessionSpec spec;
  spec.console = c.console;
  spec.files["INFILE"] = kTable;
  spec.input = with_newlines(c.answers);
  const auto r = run_session(spec);
  EXPECT_EQ(r.out, banner() + crlf(c.screen));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files.size(), 2U);
  EXPECT_EQ(r.files.at("INFILE"), kTable);
  EXPECT_EQ(r.files.at("INFILE.LOG"), kLogHeader + crlf({echo(kRow)}));
}

// Redirected the data-file echo continues the prevalence prompt's line (its
// carriage-control blank is written as an ordinary character); on a console
// it starts where the typed answer left the cursor.  At the end of input the
// age prompt's line stays pending on a console, so a blank line follows it.
INSTANTIATE_TEST_SUITE_P(
    Startup, WholeSession,
    ::testing::Values(
        WholeCase{"HelpThenNoRedirected",
                  Console::kRedirected,
                  {"", "h", "n"},
                  std::vector<std::string>{kDataPrompt, kPrevalence1, kPrevalence2} + help("INFILE") +
                      std::vector<std::string>{"", kPrevalence1, kPrevalence2 + " " + echo(kRow), "",
                                               kAgePrompt, see("INFILE.LOG"), "Finished.", ""}},
        WholeCase{"HelpThenNoConsole",
                  Console::kConsole,
                  {"", "h", "n"},
                  std::vector<std::string>{kDataPrompt, kPrevalence1, kPrevalence2} + help("INFILE") +
                      std::vector<std::string>{"", kPrevalence1, kPrevalence2 + echo(kRow), "", kAgePrompt,
                                               "", see("INFILE.LOG"), "Finished.", ""}},
        WholeCase{"ExitRedirected",
                  Console::kRedirected,
                  {"", "n", "exit"},
                  {kDataPrompt, kPrevalence1, kPrevalence2 + " " + echo(kRow), "", kAgePrompt,
                   see("INFILE.LOG"), "Finished.", ""}},
        WholeCase{"ExitConsole",
                  Console::kConsole,
                  {"", "n", "exit"},
                  {kDataPrompt, kPrevalence1, kPrevalence2 + echo(kRow), "", kAgePrompt, see("INFILE.LOG"),
                   "Finished.", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// End of keyboard input at each question: "[Aborted]" after the pending line
// (line end, text, line end, line end), exit status 2.

struct AbortCase {
  const char* name;
  std::string input;            // bytes typed (a Ctrl-Z line is typed quoted on a console)
  std::vector<std::string> screen;
  bool log;                     // the log exists, with its header only
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class EndOfInput : public ::testing::TestWithParam<std::tuple<AbortCase, Console>> {};

TEST_P(EndOfInput, AbortsLeavingOnlyWhatWasCreated) {
  const auto& [c, console] = GetParam();
  SessionSpec spec;
  spec.console = console;
  spec.files["RATES.DAT"] = kTable;
  spec.input = c.input;
  if (console == Console::kConsole) {
    // The terminal would take Ctrl-Z as the suspend key: quote it with Ctrl-V.
    for (std::size_t p = 0; (p = spec.input.find('\x1a', p)) != std::string::npos; p += 2) {
      spec.input.insert(p, 1, '\x16');
    }
  }
  const auto r = run_session(spec);
  EXPECT_EQ(r.out, banner() + crlf(c.screen));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.files.size(), c.log ? 2U : 1U);
  EXPECT_EQ(r.files.at("RATES.DAT"), kTable);
  if (c.log) {
    EXPECT_EQ(r.files.at("RATES.LOG"), kLogHeader);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Startup, EndOfInput,
    ::testing::Combine(
        ::testing::Values(
            AbortCase{"AtDataFilePrompt", "", {kDataPrompt, "[Aborted]", ""}, false},
            AbortCase{"CtrlZLineAtDataFilePrompt", "rates.dat\x1a\n", {kDataPrompt, "[Aborted]", ""}, false},
            AbortCase{"AtPrevalenceQuestion",
                      "rates.dat\n",
                      {kDataPrompt, kPrevalence1, kPrevalence2, "[Aborted]", ""},
                      true},
            AbortCase{"CtrlZLineAtPrevalenceQuestion",
                      "rates.dat\ny\x1a\n",
                      {kDataPrompt, kPrevalence1, kPrevalence2, "[Aborted]", ""},
                      true},
            AbortCase{"AfterHelpText",
                      "rates.dat\nh\n",
                      std::vector<std::string>{kDataPrompt, kPrevalence1, kPrevalence2} + help("RATES.DAT") +
                          std::vector<std::string>{"", kPrevalence1, kPrevalence2, "[Aborted]", ""},
                      true}),
        ::testing::Values(Console::kRedirected, Console::kConsole)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + console_name(std::get<1>(info.param));
    });

// ---------------------------------------------------------------------------
// The data-file name: upper-cased, found ignoring case, "INFILE" when empty;
// the log beside it named from the root before the first ".".  The help text
// and the closing line show the names as the program holds them.

struct NameCase {
  const char* name;
  std::string answer;
  std::string data_on_disk;
  std::string data_shown;  // in the help text
  std::string log_on_disk;
  std::string log_shown;   // in the closing line
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class FileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNames, OpenDataCreateLogAndShowNames) {
  const NameCase& c = GetParam();
  SessionSpec spec;
  spec.files[c.data_on_disk] = kTable;
  spec.input = with_newlines({c.answer, "h", "n"});
  const auto r = run_session(spec);
  EXPECT_EQ(r.out, banner() + crlf(std::vector<std::string>{kDataPrompt, kPrevalence1, kPrevalence2} +
                                   help(c.data_shown) +
                                   std::vector<std::string>{"", kPrevalence1, kPrevalence2 + " " + echo(kRow), "",
                                                            kAgePrompt, see(c.log_shown), "Finished.", ""}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files.size(), 2U);
  EXPECT_EQ(r.files.at(c.data_on_disk), kTable);
  ASSERT_TRUE(r.files.count(c.log_on_disk));
  EXPECT_EQ(r.files.at(c.log_on_disk), kLogHeader + crlf({echo(kRow)}));
}

const std::string k77(77, 'b');
const std::string k77Upper(77, 'B');

INSTANTIATE_TEST_SUITE_P(
    Startup, FileNames,
    ::testing::Values(
        NameCase{"Empty", "", "INFILE", "INFILE", "INFILE.LOG", "INFILE.LOG"},
        NameCase{"BlanksOnly", "    ", "INFILE", "INFILE", "INFILE.LOG", "INFILE.LOG"},
        NameCase{"LowerCaseOnDisk", "rates.dat", "rates.dat", "RATES.DAT", "RATES.LOG", "RATES.LOG"},
        NameCase{"MixedCaseOnDisk", "RATES.DAT", "Rates.Dat", "RATES.DAT", "RATES.LOG", "RATES.LOG"},
        NameCase{"InFolder", "data/rates.dat", "data/rates.dat", "DATA/RATES.DAT", "data/RATES.LOG",
                 "DATA/RATES.LOG"},
        NameCase{"SeveralDots", "rates.v2.dat", "RATES.V2.DAT", "RATES.V2.DAT", "RATES.LOG", "RATES.LOG"},
        NameCase{"NoDot", "rates", "RATES", "RATES", "RATES.LOG", "RATES.LOG"},
        NameCase{"LeadingBlanks", "   rates.dat", "RATES.DAT", "   RATES.DAT", "RATES.LOG", "   RATES.LOG"},
        NameCase{"LeadingDot", ".\\rates.dat", ".\\RATES.DAT", ".\\RATES.DAT", "..LOG", "..LOG"},
        NameCase{"RootOf77Characters", k77, k77Upper, k77Upper, k77Upper + ".LO", k77Upper + ".LO"}),
    [](const auto& info) { return std::string(info.param.name); });

// Several entries match ignoring case: the exact upper-cased name if it
// exists, else the first match in byte order.
TEST(Startup, NameMatchingIgnoringCasePicksExactThenFirstInByteOrder) {
  const std::string other = "106 110 300.0 20.0 10.0";
  for (const bool exact : {false, true}) {
    SessionSpec spec;
    spec.files["rates.DAT"] = other + "\n";
    spec.files["Rates.dat"] = kTable;  // "R" sorts before "r"
    if (exact) spec.files["RATES.DAT"] = other + " exact\n";
    spec.input = with_newlines({"rates.dat", "n"});
    const auto r = run_session(spec);
    const std::string row = exact ? other + " exact" : kRow;
    EXPECT_EQ(r.out, banner() + crlf({kDataPrompt, kPrevalence1, kPrevalence2 + " " + echo(row), "",
                                      kAgePrompt, see("RATES.LOG"), "Finished.", ""}))
        << "exact " << exact;
    EXPECT_EQ(r.files.at("RATES.LOG"), kLogHeader + crlf({echo(row)}));
  }
}

// ---------------------------------------------------------------------------
// Several spellings of the name on disk: the spelling typed is tried first,
// then the upper-cased name, then the case-blind matches component by
// component, where a folder below which the rest is not found is given up for
// the next.  The log goes into the folder where the data file was found.

struct SpellingCase {
  const char* name;
  std::string answer;
  std::map<std::string, std::string> files;  // the rows are "101 105 ... <tag>"
  std::string chosen;                        // the file that is loaded
  std::string log_on_disk;
  std::string log_shown;
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

std::string tagged(const std::string& tag) { return kRow + " " + tag; }

class Spellings : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(Spellings, TypedSpellingFirst) {
  const SpellingCase& c = GetParam();
  SessionSpec spec;
  for (const auto& [name, tag] : c.files) spec.files[name] = tagged(tag) + "\n";
  spec.input = with_newlines({c.answer, "n"});
  const auto r = run_session(spec);
  const std::string row = tagged(c.files.at(c.chosen));
  EXPECT_EQ(r.out, banner() + crlf({kDataPrompt, kPrevalence1, kPrevalence2 + " " + echo(row), "",
                                    kAgePrompt, see(c.log_shown), "Finished.", ""}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(r.files.count(c.log_on_disk)) << r.out << r.err;
  EXPECT_EQ(r.files.at(c.log_on_disk), kLogHeader + crlf({echo(row)}));
  EXPECT_EQ(r.files.size(), c.files.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, Spellings,
    ::testing::Values(
        SpellingCase{"TypedBeatsOtherSpelling", "rates.dat", {{"rates.dat", "typed"}, {"Rates.dat", "other"}},
                     "rates.dat", "RATES.LOG", "RATES.LOG"},
        SpellingCase{"TypedBeatsUpperCase", "Rates.dat", {{"Rates.dat", "typed"}, {"RATES.DAT", "upper"}},
                     "Rates.dat", "RATES.LOG", "RATES.LOG"},
        SpellingCase{"UpperCaseBeatsOtherSpellings", "rates.dat",
                     {{"RATES.DAT", "upper"}, {"Rates.dat", "other"}, {"rates.DAT", "other2"}}, "RATES.DAT",
                     "RATES.LOG", "RATES.LOG"},
        SpellingCase{"TypedFolderFirst", "data/rates.dat",
                     {{"data/rates.dat", "typed"}, {"DATA/RATES.DAT", "upper"}, {"Data/rates.dat", "other"}},
                     "data/rates.dat", "data/RATES.LOG", "DATA/RATES.LOG"},
        // "sub/" holds other files only: given up for "Sub/", where the
        // file is, and the log goes there too.
        SpellingCase{"FolderLeadingNowhereGivenUp", "sub/rates.dat",
                     {{"sub/other.dat", "x"}, {"Sub/rates.dat", "found"}}, "Sub/rates.dat", "Sub/RATES.LOG",
                     "SUB/RATES.LOG"},
        // "Sub/", first in byte order, leads nowhere: given up for "sub/".
        SpellingCase{"FirstInByteOrderGivenUp", "SUB/rates.dat",
                     {{"Sub/other.dat", "x"}, {"sub/rates.dat", "found"}}, "sub/rates.dat", "sub/RATES.LOG",
                     "SUB/RATES.LOG"},
        // Given up two levels deep: "A/" (typed) holds "B/" but not the file.
        SpellingCase{"SeveralLevelsGivenUp", "A/b/rates.dat",
                     {{"A/B/other", "x"}, {"a/b/rates.dat", "found"}}, "a/b/rates.dat", "a/b/RATES.LOG",
                     "A/B/RATES.LOG"},
        // A folder of the name is given up for a file of it.
        SpellingCase{"FolderOfTheNameGivenUp", "RATES.dat",
                     {{"Rates.dat/inside", "x"}, {"rates.dat", "found"}}, "rates.dat", "RATES.LOG", "RATES.LOG"},
        // A "." in a folder name cuts the root short: the log's folder is
        // found on its own, the typed spelling first.
        SpellingCase{"DotInFolderName", "x/v1.0/rates.dat",
                     {{"x/v1.0/rates.dat", "found"}, {"X/other", "x"}}, "x/v1.0/rates.dat", "x/V1.LOG",
                     "X/V1.LOG"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name that finds no regular file under any spelling still finds another
// kind of file by the case-blind lookup: here a link to /dev/null, an empty
// data file.
TEST(Startup, CaseBlindLookupFindsOtherKindsOfFile) {
  SessionSpec spec;
  spec.input = with_newlines({"null", "n"});
  spec.prepare = [](const std::string& dir) { ASSERT_EQ(::symlink("/dev/null", (dir + "/Null").c_str()), 0); };
  const auto r = run_session(spec);
  EXPECT_EQ(r.out, banner() + crlf({kDataPrompt, kPrevalence1, kPrevalence2 + " " + kDataError, "[Aborted]", ""}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.files.at("NULL.LOG"), kLogHeader);
}

// ---------------------------------------------------------------------------
// Opening the data file or creating the log fails: the run-time error report
// on standard error, exit status 1, nothing on the screen after the data-file
// prompt, and no file changed or created.

struct FailCase {
  const char* name;
  std::string answer;
  std::map<std::string, std::string> files;
  std::string report;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class OpenFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(OpenFailure, ReportsAndLeavesFilesAlone) {
  const FailCase& c = GetParam();
  for (const Console console : {Console::kRedirected, Console::kConsole}) {
    SessionSpec spec;
    spec.console = console;
    spec.files = c.files;
    spec.input = with_newlines({c.answer, "n"});
    const auto r = run_session(spec);
    EXPECT_EQ(r.out, banner() + kDataPrompt) << console_name(console);
    EXPECT_EQ(r.err, c.report) << console_name(console);
    EXPECT_EQ(r.status, 1) << console_name(console);
    EXPECT_EQ(r.files, c.files) << console_name(console);
  }
}

const std::string k80(80, 'a');
const std::string k80Upper(80, 'A');

INSTANTIATE_TEST_SUITE_P(
    Startup, OpenFailure,
    ::testing::Values(
        FailCase{"MissingDataFile", "rates.dat", {},
                 "\r\nrun-time error 2 open RATES.DAT\r\nThe file RATES.DAT does not exist.\r\n"},
        FailCase{"MissingInfile", "", {{"RATES.DAT", kTable}},
                 "\r\nrun-time error 2 open INFILE\r\nThe file INFILE does not exist.\r\n"},
        FailCase{"DataFileIsFolder", "data", {{"data/RATES.DAT", kTable}},
                 "\r\nrun-time error 21 open DATA\r\nDATA is a directory, not a data file.\r\n"},
        FailCase{"LogExists", "rates.dat", {{"RATES.DAT", kTable}, {"RATES.LOG", "an earlier log\r\n"}},
                 "\r\nrun-time error 17 create RATES.LOG\r\n"
                 "The file RATES.LOG exists already; a log is never overwritten.\r\n"},
        // 80 characters and no dot: the log name, cut to 80, is the data file's.
        FailCase{"LogNameEqualsDataName", k80, {{k80Upper, kTable}},
                 "\r\nrun-time error 17 create " + k80Upper + "\r\nThe file " + k80Upper +
                     " exists already; a log is never overwritten.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A data file is read up to 16 MiB: comment lines may be of any length, but
// a file that passes the limit (a name linked to an endless device, say)
// stops the run with the run-time error report instead of being read
// forever; a table of 16 MiB exactly loads.
TEST(Startup, ADataFileIsReadUpTo16MiB) {
  constexpr std::size_t kLimit = std::size_t{16} << 20U;
  const auto comments = [](std::size_t bytes) {
    const std::string line = "!" + std::string(1022, 'x') + "\n";
    std::string text;
    for (; bytes >= 2 * line.size(); bytes -= line.size()) text += line;
    return text + "!" + std::string(bytes - 2, 'x') + "\n";
  };
  const std::string report =
      "\r\nrun-time error 1003 read RATES.DAT\r\nRATES.DAT holds more than 16 MiB, far more than a data file holds.\r\n";
  SessionSpec spec;
  spec.input = with_newlines({"rates.dat", "n", "exit"});
  spec.files["RATES.DAT"] = comments(kLimit - kTable.size()) + kTable;
  ASSERT_EQ(spec.files["RATES.DAT"].size(), kLimit);
  const auto exact = run_session(spec);
  EXPECT_EQ(exact.status, 0) << exact.err;
  EXPECT_NE(exact.out.find(kRow + std::string(78 - kRow.size(), ' ') + "\r\n"), std::string::npos);
  EXPECT_NE(exact.out.find("\r\nFinished.\r\n"), std::string::npos);

  spec.files["RATES.DAT"] = comments(kLimit + 1);
  const auto over = run_session(spec);
  EXPECT_EQ(over.err, report);
  EXPECT_EQ(over.status, 1);

  spec.files.clear();
  spec.prepare = [](const std::string& dir) { ASSERT_EQ(::symlink("/dev/zero", (dir + "/RATES.DAT").c_str()), 0); };
  const auto endless = run_session(spec);
  EXPECT_FALSE(endless.timed_out);
  EXPECT_EQ(endless.err, report);
  EXPECT_EQ(endless.status, 1);
}

// A second run on the same data file stops at the creation of the log and
// leaves the first run's log as it was.
TEST(Startup, SecondRunOnSameDataFileKeepsFirstLog) {
  SessionSpec spec;
  spec.files["rates.dat"] = kTable;
  spec.input = with_newlines({"rates.dat", "n", "exit"});
  const auto first = run_session(spec);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(first.files.at("RATES.LOG"), kLogHeader + crlf({echo(kRow)}));

  spec.files = first.files;
  const auto second = run_session(spec);
  EXPECT_EQ(second.out, banner() + kDataPrompt);
  EXPECT_EQ(second.err,
            "\r\nrun-time error 17 create RATES.LOG\r\n"
            "The file RATES.LOG exists already; a log is never overwritten.\r\n");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.files, first.files);
}

// ---------------------------------------------------------------------------
// The prevalence answers: only the first character counts, upper-cased; "Y"
// and "N" are final, anything else brings the help text and the question
// again.  Which answer was kept shows in the first patient: only "Y" asks for
// the percent prevalence.

struct PrevalenceCase {
  const char* name;
  std::string answer;
  bool help;
  char kept;
};

void PrintTo(const PrevalenceCase& c, std::ostream* os) { *os << c.name; }

class PrevalenceAnswer : public ::testing::TestWithParam<PrevalenceCase> {};

TEST_P(PrevalenceAnswer, HelpOrFinalAnswer) {
  const PrevalenceCase& c = GetParam();
  SessionSpec spec;
  spec.files["INFILE"] = fixture("five-year.dat");
  std::vector<std::string> answers{"", c.answer};
  std::vector<std::string> screen{kDataPrompt, kPrevalence1, kPrevalence2};
  if (c.help) {
    answers.push_back(c.kept == 'Y' ? "Y" : "n");
    screen = screen + help("INFILE") + std::vector<std::string>{"", kPrevalence1, kPrevalence2};
  }
  spec.input = with_newlines(answers + std::vector<std::string>{"40", "1", "5"});
  const auto r = run_session(spec);
  ASSERT_EQ(r.status, 0) << r.err;
  // The screen up to the prevalence prompt that was answered last, and the
  // data-file echo continuing its line.
  const std::string head = banner() + crlf(screen);
  ASSERT_GE(r.out.size(), head.size());
  EXPECT_EQ(r.out.substr(0, head.size() - 2), head.substr(0, head.size() - 2));
  EXPECT_EQ(r.out.substr(head.size() - 2, 2), " !");
  const std::string prevalence_prompt = "Enter percent prevalance of risk factor in general population:  ";
  if (c.kept == 'Y') {
    EXPECT_TRUE(r.out.ends_with(crlf({kAgePrompt, "Enter patient's relative risk:  ",
                                      "Enter number of years over which absolute risk is to be estimated:  ",
                                      prevalence_prompt, see("INFILE.LOG"), "Finished.", ""})))
        << r.out;
  } else {
    EXPECT_EQ(r.out.find(prevalence_prompt), std::string::npos);
    EXPECT_TRUE(r.out.ends_with(crlf({kAgePrompt, see("INFILE.LOG"), "Finished.", ""}))) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Startup, PrevalenceAnswer,
                         ::testing::Values(PrevalenceCase{"Yes", "yes", false, 'Y'},
                                           PrevalenceCase{"y", "y", false, 'Y'},
                                           PrevalenceCase{"No", "No", false, 'N'},
                                           PrevalenceCase{"Empty", "", true, 'N'},
                                           PrevalenceCase{"BlankThenY", " y", true, 'Y'},
                                           PrevalenceCase{"x", "x", true, 'N'},
                                           PrevalenceCase{"h", "h", true, 'Y'},
                                           PrevalenceCase{"EXIT", "EXIT", true, 'N'}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A line typed at a console holds at most 130 characters; one more is a
// run-time error (1001).  Redirected input has no such limit.

struct LengthCase {
  const char* name;
  Console console;
  std::size_t length;
  bool accepted;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class AnswerLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(AnswerLength, ConsoleLineLimit) {
  const LengthCase& c = GetParam();
  SessionSpec spec;
  spec.console = c.console;
  spec.files["INFILE"] = kTable;
  spec.input = with_newlines({"", "n" + std::string(c.length - 1, 'o'), "exit"});
  const auto r = run_session(spec);
  if (c.accepted) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(crlf({kAgePrompt, see("INFILE.LOG"), "Finished.", ""}))) << r.out;
    EXPECT_EQ(r.files.at("INFILE.LOG"), kLogHeader + crlf({echo(kRow)}));
  } else {
    EXPECT_EQ(r.out, banner() + crlf({kDataPrompt, kPrevalence1}) + kPrevalence2);
    EXPECT_EQ(r.err,
              "\r\nrun-time error 1001 read (standard input)\r\n"
              "A line typed at the console may hold at most 130 characters.\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.at("INFILE.LOG"), kLogHeader);
  }
}

INSTANTIATE_TEST_SUITE_P(Startup, AnswerLength,
                         ::testing::Values(LengthCase{"Console130", Console::kConsole, 130, true},
                                           LengthCase{"Console131", Console::kConsole, 131, false},
                                           LengthCase{"Redirected300", Console::kRedirected, 300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voralex::testing
