// Whole sessions of the patient dialogue: the questions, the checks and their
// messages on the screen, the echoes and the results in the log, and the ways
// the program ends.  Every session runs with redirected input and output and
// on a pseudo-terminal, and is compared byte for byte.
//
// Most sessions run on tests/fixtures/dialogue-flat.dat: an outcome rate of
// 1000 and a competing rate of 0 per 100,000 a year at every age, so the
// total hazard is 0.01 x RR per year and the probability over n years is
// 1 - exp(-0.01 RR n): .095 for RR 1, .139 for RR 1.5, .181 for RR 2 over ten
// years.  Its first interval starts at 20.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "session.h"
#include "transcript.h"

namespace voralex::testing {
namespace {

using namespace std::string_literals;

// The prompts as the program writes them: each record begins with its
// carriage-control blank.
const std::string kAgeRecord = " " + kAgePrompt;
constexpr std::string_view kRiskPrompt = " Enter patient's relative risk:  ";
constexpr std::string_view kYearsPrompt =
    " Enter number of years over which absolute risk is to be estimated:  ";
constexpr std::string_view kPrevalencePrompt =
    " Enter percent prevalance of risk factor in general population:  ";
constexpr std::string_view kRejection =
    " Input must be a reasonable number or \"EXIT\".  Please enter again.";
constexpr std::string_view kAgeRange = " The age you enter must be between  20 and 100.";
constexpr std::string_view kTotalRange =
    " The age you enter plus the number of years you enter must total 100 or less.";
constexpr std::string_view kPrevalenceRange = " Enter the precent prevalance in the range 0 to 100.";
constexpr std::string_view kHyphens =
    " -------------------------------------------------------------";
constexpr std::string_view kRunTimeError1207 =
    "\r\nrun-time error 1207 floating-point invalid operation\r\n"
    "An arithmetic operation had no defined result (such as zero divided by zero).\r\n";


std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}


// The four questions in the order they are asked.
std::string question_name(int q) {
  constexpr std::array<std::string_view, 4> kNames{"Age", "Risk", "Years", "Prevalence"};
  return std::string(kNames.at(static_cast<std::size_t>(q)));
}

// The screen as the program must write it, record by record.  Every record
// here starts with a blank carriage-control character.  A record that follows
// an open prompt is written whole on the prompt's line; any other ends a
// pending line and loses its first character.  At a console, a read that
// takes a typed line ends the screen line (with echo off the line end itself
// is not on the screen); at the end of input the line stays pending.
// Redirected, a read leaves the screen as it is.
class Screen {
 public:
  explicit Screen(Console console) : console_(console == Console::kConsole) {}

  void record(std::string_view rec, bool prompt = false) {
    if (open_) {
      out_ += rec;
    } else {
      if (pending_) out_ += "\r\n";
      if (!rec.empty()) out_ += rec.substr(1);
    }
    pending_ = true;
    open_ = prompt;
  }

  void read(bool end_of_input) {
    if (!console_) return;
    if (pending_ && !open_) out_ += "\r\n";
    open_ = false;
    if (!end_of_input) pending_ = false;
  }

  void stop(std::string_view text) {
    const bool was_pending = pending_;
    if (was_pending) out_ += "\r\n";
    out_ += text;
    out_ += "\r\n";
    if (was_pending) out_ += "\r\n";
    pending_ = false;
  }

  const std::string& str() const { return out_; }

 private:
  bool console_;
  bool pending_ = false;
  bool open_ = false;
  std::string out_;
};

// A session built answer by answer: what is typed, what the screen and the
// log must hold.  It starts with the banner, the empty answer at the
// data-file prompt (so the table is read from INFILE), the prevalence answer
// and the echo of the table.
class Session {
 public:
  Session(Console console, std::string_view prevalence, std::string table = fixture("dialogue-flat.dat"))
      : console_(console), table_(std::move(table)), screen_(console) {
    screen_.record("");
    screen_.record(" This program estimates absolute risks from relative risks and");
    screen_.record(" " + banner_line2());
    screen_.record(" " + banner_line3());
    screen_.record("");
    screen_.record(" Enter the name of the input data file:  ", true);
    type("");
    screen_.record("");
    screen_.record(" Do you want to correct absolute risks for prevalance of");
    screen_.record(" risk factor in the general population? (y=yes, n=no, h=help):  ", true);
    type(prevalence);
    log_ = "\r\nVORALEX program log file.\r\n";
    for (const auto& l : lines_of(table_)) {
      log_ += echo(l) + "\r\n";
      screen_.record(" " + echo(l));
    }
  }

  // A question: a blank line, the prompt left open, and the typed answer.
  Session& ask(std::string_view prompt, std::string_view typed) {
    screen_.record("");
    screen_.record(prompt, true);
    type(typed);
    return *this;
  }

  // A question at which keyboard input ends.
  Session& ask_at_end(std::string_view prompt) {
    screen_.record("");
    screen_.record(prompt, true);
    screen_.read(true);
    return *this;
  }

  // A screen line after a blank line.
  Session& message(std::string_view text) {
    screen_.record("");
    screen_.record(text);
    return *this;
  }

  // The listing of the extrapolated rows, given as the log's lines.
  Session& listing(const std::vector<std::string>& log_lines) {
    for (const auto& l : log_lines) screen_.record(l);
    return log(log_lines);
  }

  Session& rejected() {
    screen_.record(kRejection);
    return *this;
  }

  Session& log(const std::vector<std::string>& records) {
    for (const auto& r : records) log_ += r + "\r\n";
    return *this;
  }

  // The answers of one patient with their echoes, given as the log's fields.
  Session& patient(std::string_view age, std::string_view age_field, std::string_view rr,
                   std::string_view rr_field, std::string_view years, std::string_view years_field) {
    ask(kAgeRecord, age).log(age_echo(age_field));
    ask(kRiskPrompt, rr).log(risk_echo(rr_field));
    return ask(kYearsPrompt, years).log(years_echo(years_field));
  }

  Session& prevalence(std::string_view typed, std::string_view field) {
    return ask(kPrevalencePrompt, typed).log(prevalence_echo(field));
  }

  // The result record, on the screen and then in the log.
  Session& result(std::string_view age, std::string_view prob) {
    const std::string line = " Probability that patient will suffer outcome by age "s.append(age) + " = " +
                             std::string(prob);
    screen_.record("");
    screen_.record(line);
    return log({"", line});
  }

  Session& closing() {
    screen_.record("");
    screen_.record(" See INFILE.LOG for a record of the preceding calculations.");
    screen_.stop("Finished.");
    return *this;
  }

  static std::vector<std::string> age_echo(std::string_view field) {
    return {"", std::string(kHyphens), " Patient's age:  "s.append(field)};
  }
  static std::vector<std::string> risk_echo(std::string_view field) {
    return {"", " Patient's relative risk:  "s.append(field)};
  }
  static std::vector<std::string> years_echo(std::string_view field) {
    return {"", " Number of years over which absolute risk is to estimated:  "s.append(field)};
  }
  static std::vector<std::string> prevalence_echo(std::string_view field) {
    return {"", " Absolute risk is corrected for prevalance of risk factor in general population.",
            " Percent prevalance of risk factor in general population:  "s.append(field)};
  }

  SessionResult run() const {
    SessionSpec spec;
    spec.console = console_;
    spec.files["INFILE"] = table_;
    spec.input = input_;
    return run_session(spec);
  }

  const std::string& screen() const { return screen_.str(); }
  const std::string& log() const { return log_; }

 private:
  void type(std::string_view typed) {
    input_ += typed;
    input_ += '\n';
    screen_.read(false);
  }

  Console console_;
  std::string table_;
  Screen screen_;
  std::string input_;
  std::string log_;
};

std::string log_of(const SessionResult& r) {
  const auto it = r.files.find("INFILE.LOG");
  return it == r.files.end() ? "(no INFILE.LOG)" : it->second;
}

std::set<std::string> names_of(const SessionResult& r) {
  std::set<std::string> names;
  for (const auto& [name, data] : r.files) names.insert(name);
  return names;
}

// Runs the session and compares everything it left behind: the screen, the
// log (and no other file), standard error and the exit status 0.
SessionResult expect_session(const Session& s) {
  SessionResult r = s.run();
  EXPECT_EQ(r.out, s.screen());
  EXPECT_EQ(log_of(r), s.log());
  EXPECT_EQ(names_of(r), (std::set<std::string>{"INFILE", "INFILE.LOG"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);
  return r;
}

class Dialogue : public ::testing::TestWithParam<Console> {};

INSTANTIATE_TEST_SUITE_P(Both, Dialogue, ::testing::Values(Console::kRedirected, Console::kConsole),
                         [](const auto& info) { return console_name(info.param); });

// Age 50, relative risk 2, 10 years: .181.  From the age prompt on, a user at
// a console sees (the terminal echoing the typed answers and their line ends):
//   (empty) / Enter patient's age:  50 / (empty) / Enter patient's relative
//   risk:  2 / (empty) / Enter number of years ...:  10 / (empty) /
//   Probability that patient will suffer outcome by age  60 =  .181 /
//   (empty) / Enter patient's age:
// With the echo off the screen holds the same bytes without the answers; a
// redirected run writes exactly the same bytes here.
TEST_P(Dialogue, WorkedPatient) {
  Session s(GetParam(), "n");
  s.patient("50", " 50", "2", "  2.00", "10", " 10").result(" 60", " .181");
  s.ask(kAgeRecord, "exit").closing();
  const SessionResult r = expect_session(s);
  const std::string tail =
      "\r\n"
      "\r\nEnter patient's age:  "
      "\r\nEnter patient's relative risk:  "
      "\r\nEnter number of years over which absolute risk is to be estimated:  "
      "\r\nProbability that patient will suffer outcome by age  60 =  .181"
      "\r\n"
      "\r\nEnter patient's age:  "
      "\r\nSee INFILE.LOG for a record of the preceding calculations."
      "\r\nFinished.\r\n\r\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  const std::string log_tail = crlf({"100 109   1000.0   1000.0   1000.0" + std::string(44, ' '),
                                     "",
                                     " -------------------------------------------------------------",
                                     " Patient's age:   50",
                                     "",
                                     " Patient's relative risk:    2.00",
                                     "",
                                     " Number of years over which absolute risk is to estimated:   10",
                                     "",
                                     " Probability that patient will suffer outcome by age  60 =  .181"});
  const std::string log = log_of(r);
  ASSERT_GE(log.size(), log_tail.size());
  EXPECT_EQ(log.substr(log.size() - log_tail.size()), log_tail);
}

// With the correction: RR 3 at 50 percent is used as 1.5 (.139); RR 2 at 100
// percent as 1 (.095); at 0 percent unchanged (.181).  A prevalence out of
// range asks for the prevalence alone again, and leaves nothing in the log.
TEST_P(Dialogue, PrevalenceCorrection) {
  Session s(GetParam(), "y");
  s.patient("50", " 50", "3", "  3.00", "10", " 10");
  s.ask(kPrevalencePrompt, "100.5").message(kPrevalenceRange);
  s.ask(kPrevalencePrompt, "-1").message(kPrevalenceRange);
  s.prevalence("50", "  50.00").result(" 60", " .139");
  s.patient("50", " 50", "2", "  2.00", "10", " 10").prevalence("100", " 100.00").result(" 60", " .095");
  s.patient("50", " 50", "2", "  2.00", "10", " 10").prevalence("0", "    .00").result(" 60", " .181");
  s.ask(kAgeRecord, "EX").closing();
  expect_session(s);
}

// A relative risk of 0 with a prevalence of 100 divides 0 by 0 in the
// correction: the run-time error report, exit status 1.  The log keeps the
// earlier patient and every echo of this one; nothing of its result record
// reaches the screen or the log.
TEST_P(Dialogue, ZeroRiskAtFullPrevalenceIsARunTimeError) {
  Session s(GetParam(), "y");
  s.patient("50", " 50", "2", "  2.00", "10", " 10").prevalence("0", "    .00").result(" 60", " .181");
  s.patient("50", " 50", "0", "   .00", "10", " 10").prevalence("100", " 100.00");
  const SessionResult r = s.run();
  EXPECT_EQ(r.out, s.screen());
  EXPECT_EQ(log_of(r), s.log());
  EXPECT_EQ(r.err, kRunTimeError1207);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
}

// An age far beyond the integer range is echoed as an overflowing field, is
// refused by the age range check, and the dialogue goes on.
TEST_P(Dialogue, HugeNegativeAgeIsEchoedAndRefused) {
  Session s(GetParam(), "n");
  s.patient("-1.E30", "***", "2", "  2.00", "10", " 10").message(kAgeRange);
  s.patient("50", " 50", "2", "  2.00", "10", " 10").result(" 60", " .181");
  s.ask(kAgeRecord, "exit").closing();
  expect_session(s);
}

// ---- Rejections: the message on the prompt's line, then the age again. ----

struct Rejection {
  std::string name;
  int question;  // 0 age, 1 relative risk, 2 years, 3 prevalence
  std::string typed;
};

void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

class RejectedAnswer : public ::testing::TestWithParam<std::tuple<Console, Rejection>> {};

// Each answer is rejected at the question named; the answers before it stay
// echoed in the log, the whole patient is asked again from the age, and the
// next patient is computed as usual.
TEST_P(RejectedAnswer, AsksAgainFromTheAge) {
  const auto& [console, c] = GetParam();
  Session s(console, c.question == 3 ? "y" : "n");
  const std::vector<std::string_view> prompts{kAgeRecord, kRiskPrompt, kYearsPrompt, kPrevalencePrompt};
  const std::vector<std::vector<std::string>> echoes{
      Session::age_echo(" 50"), Session::risk_echo("  2.00"), Session::years_echo(" 10")};
  const std::vector<std::string_view> answers{"50", "2", "10"};
  for (int q = 0; q < c.question; ++q) s.ask(prompts[q], answers[q]).log(echoes[q]);
  s.ask(prompts[c.question], c.typed).rejected();
  s.patient("50", " 50", "2", "  2.00", "10", " 10");
  if (c.question == 3) s.prevalence("0", "    .00");
  s.result(" 60", " .181");
  s.ask(kAgeRecord, "exit").closing();
  expect_session(s);
}

std::vector<Rejection> rejections() {
  const std::vector<std::pair<std::string, std::string>> not_numbers{
      {"Empty", ""},        {"Word", "forty"}, {"BlankBeforeExit", " EXIT"},
      {"ExitNow", "EXIT NOW"}, {"E", "E"},     {"Quit", "QUIT"}};
  std::vector<Rejection> cases;
  for (int q = 0; q < 4; ++q) {
    // 999.0 is the largest reasonable answer; the prevalence has its own check.
    if (q < 3) cases.push_back({question_name(q) + "AboveLimit", q, "999.5"});
    for (const auto& [name, typed] : not_numbers) cases.push_back({question_name(q) + name, q, typed});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Answers, RejectedAnswer,
                         ::testing::Combine(::testing::Values(Console::kRedirected, Console::kConsole),
                                            ::testing::ValuesIn(rejections())),
                         [](const auto& info) {
                           return console_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

// ---- Range checks: every echo in the log, a message, then the age again. ----

struct Refusal {
  std::string name;
  std::string age, age_field, years, years_field;
  std::string_view message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedPatient : public ::testing::TestWithParam<std::tuple<Console, Refusal>> {};

TEST_P(RefusedPatient, EchoesEveryAnswerAndAsksAgain) {
  const auto& [console, c] = GetParam();
  Session s(console, "y");
  s.patient(c.age, c.age_field, "2", "  2.00", c.years, c.years_field).message(c.message);
  s.patient("50", " 50", "2", "  2.00", "10", " 10").prevalence("0", "    .00").result(" 60", " .181");
  s.ask(kAgeRecord, "exit").closing();
  expect_session(s);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RefusedPatient,
    ::testing::Combine(
        ::testing::Values(Console::kRedirected, Console::kConsole),
        ::testing::Values(Refusal{"BelowFirstStartAge", "19.9", " 19", "10", " 10", kAgeRange},
                          Refusal{"AboveHundred", "100.5", "100", "0", "  0", kAgeRange},
                          Refusal{"AtLimitOfReasonable", "999", "999", "1", "  1", kAgeRange},
                          Refusal{"SlightlyNegative", "-0.5", "  0", "10", " 10", kAgeRange},
                          Refusal{"MinusHundred", "-100", "***", "10", " 10", kAgeRange},
                          Refusal{"MinusNineNineNine", "-999", "***", "10", " 10", kAgeRange},
                          Refusal{"SumJustAboveHundred", "99.9", " 99", "0.1", "  0", kTotalRange},
                          Refusal{"SumAboveHundred", "60", " 60", "40.5", " 40", kTotalRange})),
    [](const auto& info) {
      return console_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

// ---- Accepted patients at the edges: echoes and result line. ----

struct Accepted {
  std::string name;
  std::string age, age_field, rr, rr_field, years, years_field;
  std::string reached, prob;
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedPatient : public ::testing::TestWithParam<std::tuple<Console, Accepted>> {};

TEST_P(AcceptedPatient, ReachesTheCalculation) {
  const auto& [console, c] = GetParam();
  Session s(console, "n");
  s.patient(c.age, c.age_field, c.rr, c.rr_field, c.years, c.years_field).result(c.reached, c.prob);
  s.ask(kAgeRecord, "exit").closing();
  expect_session(s);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, AcceptedPatient,
    ::testing::Combine(
        ::testing::Values(Console::kRedirected, Console::kConsole),
        ::testing::Values(
            Accepted{"FirstStartAge", "20", " 20", "1", "  1.00", "10", " 10", " 30", " .095"},
            Accepted{"HundredWithNoYears", "100", "100", "2", "  2.00", "0", "  0", "100", " .000"},
            // 45.7 and 2.9 are echoed as 45 and 2; two years from 45, reached 48.6.
            Accepted{"FractionalAnswers", "45.7", " 45", "2", "  2.00", "2.9", "  2", " 48", " .039"},
            Accepted{"FurtherEntriesIgnored", "45,60", " 45", "2 times", "  2.00", "10 years", " 10",
                     " 55", " .181"},
            Accepted{"ZeroRisk", "50", " 50", "0", "   .00", "10", " 10", " 60", " .000"},
            // A hazard of -1 a year: the probability is 1 - e^10, far too wide.
            Accepted{"RiskMinusHundred", "50", " 50", "-100", "******", "10", " 10", " 60", "*****"},
            Accepted{"NegativeYears", "30", " 30", "2", "  2.00", "-5", " -5", " 25", " .000"},
            Accepted{"LessThanAYear", "50", " 50", "2", "  2.00", "0.9", "  0", " 50", " .000"})),
    [](const auto& info) {
      return console_name(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

// ---- Leaving the dialogue: EXIT or EX (any case), or the end of input. ----

struct Leaving {
  std::string name;
  bool end_of_input;
  std::string typed;
};

void PrintTo(const Leaving& c, std::ostream* os) { *os << c.name; }

class LeavesDialogue : public ::testing::TestWithParam<std::tuple<Console, int, Leaving>> {};

// At each of the four questions: the closing line and "Finished.", status 0;
// the log holds the echoes of the answers given before.
TEST_P(LeavesDialogue, TakesTheClosingPath) {
  const auto& [console, question, c] = GetParam();
  Session s(console, question == 3 ? "y" : "n");
  const std::vector<std::string_view> prompts{kAgeRecord, kRiskPrompt, kYearsPrompt, kPrevalencePrompt};
  const std::vector<std::vector<std::string>> echoes{
      Session::age_echo(" 50"), Session::risk_echo("  2.00"), Session::years_echo(" 10")};
  const std::vector<std::string_view> answers{"50", "2", "10"};
  for (int q = 0; q < question; ++q) s.ask(prompts[q], answers[q]).log(echoes[q]);
  if (c.end_of_input) {
    s.ask_at_end(prompts[question]);
  } else {
    s.ask(prompts[question], c.typed);
  }
  s.closing();
  expect_session(s);
}

INSTANTIATE_TEST_SUITE_P(
    Questions, LeavesDialogue,
    ::testing::Combine(::testing::Values(Console::kRedirected, Console::kConsole), ::testing::Range(0, 4),
                       ::testing::Values(Leaving{"exit", false, "exit"}, Leaving{"Exit", false, "Exit"},
                                         Leaving{"ex", false, "ex"}, Leaving{"EndOfInput", true, ""})),
    [](const auto& info) {
      return console_name(std::get<0>(info.param)) + question_name(std::get<1>(info.param)) +
             std::get<2>(info.param).name;
    });

// ---- Patients that pin the arithmetic of the calculation. ----
//
// Each result sits where a slip shows in the third decimal: a looser
// integration tolerance (0.05 for 0.005), the rate factor 0.00001 held in
// double instead of single precision, or the cumulative hazard not rounded
// to single precision in the integrand.


std::vector<std::string> five_year_listing() {
  return {"", kListingHeader, "",
          "     85      90           12899.1             527.6             614.9",
          "     90      95           16495.9             599.7             657.4",
          "     95     100           20092.7             671.8             699.9"};
}

struct PinnedPatient {
  const char* name;
  std::string table;
  std::vector<std::string> listing;
  std::array<std::string, 3> typed;    // age, relative risk, years
  std::array<std::string, 3> echoed;   // their log fields
  std::string age_reached;
  std::string probability;
};

void PrintTo(const PinnedPatient& c, std::ostream* os) { *os << c.name; }

class Pinned : public ::testing::TestWithParam<std::tuple<PinnedPatient, Console>> {};

TEST_P(Pinned, ResultToTheThirdDecimal) {
  const auto& [c, console] = GetParam();
  Session s(console, "n", c.table);
  s.listing(c.listing);
  s.patient(c.typed[0], c.echoed[0], c.typed[1], c.echoed[1], c.typed[2], c.echoed[2])
      .result(c.age_reached, c.probability);
  s.ask(kAgeRecord, "exit").closing();
  expect_session(s);
}

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, Pinned,
    ::testing::Combine(
        ::testing::Values(
            // Steep integrals: .976 and .996 with the looser tolerance.
            PinnedPatient{"ToleranceSample", sample_table(), five_year_listing(), {"70", "999", "1"},
                          {" 70", "999.00", "  1"}, " 71", " .975"},
            PinnedPatient{"ToleranceTenYear",
                          fixture("ten-year.dat"),
                          {"", kListingHeader, "",
                           "     89      99           13700.9             611.6             699.6"},
                          {"89", "999", "8"},
                          {" 89", "999.00", "  8"},
                          " 97",
                          " .983"},
            // .990 with the rate factor in double.
            PinnedPatient{"RateFactorSingle", sample_table(), five_year_listing(), {"75.1121", "879.441", "8"},
                          {" 75", "879.44", "  8"}, " 83", " .989"},
            // .847 with the cumulative hazard in double.
            PinnedPatient{"CumulativeHazardSingle", fixture("five-year.dat"), five_year_listing(),
                          {"75.9490", "65.3", "10"}, {" 75", " 65.30", " 10"}, " 85", " .846"}),
        ::testing::Values(Console::kRedirected, Console::kConsole)),
    [](const auto& info) {
      return console_name(std::get<1>(info.param)) + std::get<0>(info.param).name;
    });

// Rates at the top of the single-precision range: every rate and hazard is
// finite, but the calculation overflows on the way to the result.  The check
// at the end of the calculation reports it (exit status 1) instead of a
// result of asterisks and "Finished.".
TEST_P(Dialogue, OverflowBehindFiniteIntegrandIsARunTimeError) {
  std::string table;
  for (int a = 0; a < 100; a += 5) table += std::to_string(a) + " " + std::to_string(a + 4) + " 3.4E38 0 3.4E38\n";
  Session s(GetParam(), "n", table);
  s.listing({"", kListingHeader, ""});
  s.patient("0", "  0", "999", "999.00", "10", " 10");
  const SessionResult r = s.run();
  EXPECT_EQ(r.out, s.screen());
  EXPECT_EQ(log_of(r), s.log());
  EXPECT_EQ(r.err,
            "\r\nrun-time error 1209 floating-point overflow\r\n"
            "A result was too large for its number format.\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
}

// ---- Golden transcripts on the bundled sample table (tests/golden). ----

std::string golden(const std::string& name) {
  const auto path = std::filesystem::path(VORALEX_FIXTURES).parent_path() / "golden" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no golden file " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The banner names the documentation path and host of this build; the
// golden screens hold them as @DOCPATH@ and @DOCHOST@.
std::string with_banner(std::string screen) {
  const std::vector<std::pair<std::string, std::string>> lines{
      {"age-specific morbidity and mortality data.  See @DOCPATH@", banner_line2()},
      {"on the @DOCHOST@ server for documentation on using this program.", banner_line3()}};
  for (const auto& [from, to] : lines) {
    const auto at = screen.find(from);
    if (at != std::string::npos) screen.replace(at, from.size(), to);
  }
  return screen;
}

class Golden : public ::testing::TestWithParam<std::string> {};

// The screen of a redirected run, and the log, which is the same at a console.
TEST_P(Golden, ReplaysOnSampleTable) {
  SessionSpec spec;
  spec.files["INFILE"] = sample_table();
  spec.input = golden(GetParam() + ".in");
  const SessionResult r = run_session(spec);
  EXPECT_EQ(r.out, with_banner(golden(GetParam() + ".screen")));
  EXPECT_EQ(log_of(r), golden(GetParam() + ".log"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  spec.console = Console::kConsole;
  const SessionResult c = run_session(spec);
  EXPECT_EQ(log_of(c), golden(GetParam() + ".log"));
  EXPECT_EQ(c.status, 0);
}

// Every golden session there is: the NAME of each tests/golden/NAME.in.
// tests/golden/regenerate.sh BINARY writes their screens and logs anew for
// review.
std::vector<std::string> golden_sessions() {
  std::vector<std::string> names;
  const auto dir = std::filesystem::path(VORALEX_FIXTURES).parent_path() / "golden";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".in") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Sessions, Golden, ::testing::ValuesIn(golden_sessions()),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::erase(n, '-');
                           return n;
                         });

}  // namespace
}  // namespace voralex::testing
