// voralex-batch as a whole process: rejected rows, faulty tables, CSV edge
// cases, header errors, exit statuses and the files it writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "run.h"

namespace voralex::batch {
namespace {

using testing::Files;
using testing::read_file;
using testing::run_batch;
using testing::shell;

std::string sample_table() { return read_file(std::string(VORALEX_EXAMPLES) + "/sample-rates.dat"); }
std::string fixture(const std::string& name) { return read_file(std::string(VORALEX_FIXTURES) + "/" + name); }

// Runs on the sample table with `csv` as the patients file.
testing::Run batch_on(const std::string& csv, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = std::move(extra);
  args.insert(args.end(), {"table.dat", "patients.csv"});
  return run_batch(args, {{"table.dat", sample_table()}, {"patients.csv", csv}});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t lf = text.find('\n', from);
    lines.push_back(text.substr(from, lf - from));
    from = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}


// Each kind of rejected row: its error in words, its fields kept, the
// computed columns empty, and the run goes on to the next row.
TEST(RejectedRows, EachKindSaysWhichValueAndWhy) {
  struct Case {
    std::string row;
    std::string written;  // the input fields as written back
    const char* error;
  };
  const std::string huge = "0." + std::string(100001, '0') + "5e1000000";
  const Case cases[] = {
      {"1o,2,10,", "1o,2,10,", "age is not a number"},
      {",2,10,", ",2,10,", "age is empty"},
      {"50,2..,10,", "50,2..,10,", "rr is not a number"},
      {"50,2,1e39,", "50,2,1e39,", "years is beyond single precision"},
      {"50,inf,10,", "50,inf,10,", "rr is not a number"},
      {"50," + huge + ",10,", "50," + huge + ",10,", "rr is beyond single precision"},
      {" 5 0,2,10,", " 5 0,2,10,", "age is not a number"},
      {"50,2,\t1 0 ,", "50,2,\t1 0 ,", "years is not a number"},
      {"50,2,10,x", "50,2,10,x", "prevalence is not a number"},
      {"999.5,2,10,", "999.5,2,10,", "age is above 999"},
      {"50,1000,10,", "50,1000,10,", "rr is above 999"},
      {"50,2,999.01,", "50,2,999.01,", "years is above 999"},
      {"19.9,2,10,", "19.9,2,10,", "age is below the first age of the table"},
      {"100.5,2,0,", "100.5,2,0,", "age is above 100"},
      {"99.9,2,0.1,", "99.9,2,0.1,", "age plus years is above 100"},
      {"50,2,10,100.5", "50,2,10,100.5", "prevalence is outside 0 to 100"},
      {"50,2,10,-1", "50,2,10,-1", "prevalence is outside 0 to 100"},
      {"50,-0.5,10,", "50,-0.5,10,", "rr is negative"},
      {"50,2,-1,", "50,2,-1,", "years is negative"},
      {"50,2,10", "50,2,10,", "3 fields where the header has 4"},
      {"50,2,10,,extra", "50,2,10,", "5 fields where the header has 4"},
      {"50,2,10,\r50,2,10,", "50,2,10,\"\r50\"", "7 fields where the header has 4 (a CR without an LF after it: "
                                                  "lines end in LF or CR LF)"},
      {"50,2\"x,10,", "50,\"2\"\"x\",10,", "field 2 holds a quote but does not begin with one"},
      {"50,\"2\"x,10,", "50,2x,10,", "field 2 has text after its closing quote"},
      {"50,2,10,\"a\"x", "50,2,10,ax", "field 4 has text after its closing quote"},
  };
  std::string csv = "age,rr,years,prevalence\n";
  std::string expected = "age,rr,years,prevalence,age_reached,probability,error\n";
  for (const Case& c : cases) {
    csv += c.row + "\n50,2,10,\n";
    expected += c.written + ",,," + c.error + "\n";
    expected += "50,2,10,,60,0.018050406,\n";
  }
  const auto r = batch_on(csv);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "voralex-batch: patients.csv: 25 of 50 rows rejected (lines 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, "
                   "...); their error column says why\n");
}

// A quote left open rejects its row, which runs to the end of the input.
TEST(RejectedRows, AnOpenQuoteEndsTheInput) {
  const auto r = batch_on("id,age,rr,years\na,50,2,10\n\"b,50,2,10\nc,50,2,10\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "id,age,rr,years,age_reached,probability,error\n"
            "a,50,2,10,60,0.018050406,\n"
            "\"b,50,2,10\nc,50,2,10\n\",,,,,,a quote is left open\n");
  EXPECT_NE(r.err.find("1 of 2 rows rejected (line 3); its error column says why"), std::string::npos) << r.err;
}

// A floating-point fault in one patient's calculation rejects that row only:
// 0/0 in the prevalence correction, and a table whose negative outcome rates
// make the exponential overflow.
TEST(RejectedRows, AFloatingPointFaultRejectsTheRowAndTheRunGoesOn) {
  const auto r = batch_on("age,rr,years,prevalence\n40,0,10,100\n50,2,10,\n");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(lines_of(r.out).at(2), "50,2,10,,60,0.018050406,");
  EXPECT_EQ(lines_of(r.out).at(1), "40,0,10,100,,,floating-point invalid operation in the calculation (such as 0/0)");

  const auto overflow = run_batch({"table.dat", "patients.csv"},
                                  {{"table.dat", "40 44 100 0 -1000000\n45 49 100 0 -1000000\n"},
                                   {"patients.csv", "age,rr,years\n40,2,10\n40,1,0\n"}});
  EXPECT_EQ(overflow.status, 3) << overflow.err;
  EXPECT_EQ(lines_of(overflow.out).at(1), "40,2,10,,,floating-point overflow in the calculation");
  EXPECT_EQ(lines_of(overflow.out).at(2), "40,1,0,40,0,");
}

// Good and bad rows alternating: every good row's output is what it gives alone.
TEST(RejectedRows, BadRowsDoNotChangeGoodOnes) {
  const std::vector<std::string> good = {"20,1,80,", "45.7,1.8,10.6,", "60,3,20,50", "85,0,15,", "72.5,999,27.5,0"};
  const std::vector<std::string> bad = {"x,1,1,", "50,2,60,", "50,2,10,101", "50,-1,10,", "50,\"1\"2,3,"};
  std::string mixed = "age,rr,years,prevalence\n";
  for (std::size_t i = 0; i < good.size(); ++i) mixed += bad[i] + "\n" + good[i] + "\n";
  const auto all = batch_on(mixed, {"-j", "3"});
  ASSERT_EQ(all.status, 3);
  const auto mixed_lines = lines_of(all.out);
  for (std::size_t i = 0; i < good.size(); ++i) {
    const auto alone = batch_on("age,rr,years,prevalence\n" + good[i] + "\n");
    ASSERT_EQ(alone.status, 0) << good[i] << alone.err;
    EXPECT_EQ(mixed_lines.at(2 + 2 * i), lines_of(alone.out).at(1)) << good[i];
  }
}

TEST(FaultyTable, OneMessageWithTheFileTheLineAndTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"fault-gap.dat", "line 2: the interval 46-50 does not follow 40-44"},
      {"fault-width.dat", "line 3: the interval 50-53 is 4 years wide where the first is 5"},
      {"fault-four-numbers.dat", "line 2: 4 numbers where 5 are needed"},
      {"fault-empty.dat", "no data rows"},
      {"overflow.dat", "the extrapolation overflows single precision"},
  };
  for (const auto& [name, reason] : cases) {
    const auto r = run_batch({"RATES.DAT", "patients.csv"},
                             {{"RATES.DAT", fixture(name)}, {"patients.csv", "age,rr,years\n50,2,10\n"}});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, std::string("voralex-batch: RATES.DAT: ") + reason + "\n") << name;
    EXPECT_EQ(r.out, "") << name;
  }
  // More than 200 rows, counting those the extrapolation adds.
  std::string long_table;
  for (int a = 0; a < 201; ++a) long_table += std::to_string(a) + " " + std::to_string(a) + " 100 0 10\n";
  const auto r = run_batch({"t.dat"}, {{"t.dat", long_table}}, "age,rr,years\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("more than 200 rows"), std::string::npos) << r.err;
}

// A control character in the table's bytes or in a name is shown, not
// written raw: a NUL cut the message short, a line end split it.
TEST(FaultyTable, ControlCharactersInTheMessageAreShown) {
  const auto nul = run_batch({"t.dat"}, {{"t.dat", std::string("40 44 100 0 10\n\0\n45 49 100 0 10\n", 32)}},
                             "age,rr,years\n");
  EXPECT_EQ(nul.status, 2);
  EXPECT_EQ(nul.err, "voralex-batch: t.dat: line 2: \"\\x00\" is not a number\n");
  const auto name = run_batch({"a\nb.dat"}, {}, "age,rr,years\n");
  EXPECT_EQ(name.status, 1);
  EXPECT_EQ(name.err, "voralex-batch: a\\x0Ab.dat: cannot be opened: No such file or directory\n");
}

// A table value read cut, as the calculator reads it, is said on standard
// error with its line before the rows are computed; the run goes on and
// ends as it would.
TEST(Table, AValueReadCutIsSaidWithItsLine) {
  const auto r = run_batch({"t.dat", "p.csv"},
                           {{"t.dat", "! rates\n20 24 121.5 0.0 0.000012345678\n25 29 118.9 0.2 0.5\n"},
                            {"p.csv", "age,rr,years\n21,2,3\n"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "voralex-batch: t.dat: line 2: 0.000012345678 is read as its first 12 characters, 0.0000123456\n");
  EXPECT_EQ(r.out, run_batch({"t.dat", "p.csv"}, {{"t.dat", "! rates\n20 24 121.5 0.0 0.0000123456\n25 29 118.9 0.2 0.5\n"},
                                                 {"p.csv", "age,rr,years\n21,2,3\n"}})
                       .out);
}

TEST(FaultyTable, TheNameIsOpenedExactlyAsGiven) {
  const auto r = run_batch({"rates.dat"}, {{"RATES.DAT", sample_table()}}, "age,rr,years\n50,2,10\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rates.dat: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Csv, EdgeCasesOfTheInput) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  const std::string head = "id,age,rr,years,age_reached,probability,error\n";
  const Case cases[] = {
      {"CR LF, a mark and empty lines", "\xEF\xBB\xBF" "id,age,rr,years\r\n\r\nA,50,2,10\r\n\n\nB,50,2,10",
       head + "A,50,2,10,60,0.018050406,\nB,50,2,10,60,0.018050406,\n"},
      {"quoted fields, quoted again only where needed",
       "id,age,rr,years\n\"Smith, J.\",\"50\",2,10\n\"say \"\"hi\"\"\",50,2,10\n\"two\nlines\",50,2,10\n\"plain\",50,2,10\n",
       head + "\"Smith, J.\",50,2,10,60,0.018050406,\n\"say \"\"hi\"\"\",50,2,10,60,0.018050406,\n"
              "\"two\nlines\",50,2,10,60,0.018050406,\nplain,50,2,10,60,0.018050406,\n"},
      {"columns in any order and case, others carried through",
       "Years,note,AGE,Rr\n10,x,50,2\n",
       "Years,note,AGE,Rr,age_reached,probability,error\n10,x,50,2,60,0.018050406,\n"},
      {"a header alone", "id,age,rr,years\n", head},
      {"an empty prevalence is not corrected", "age,rr,years,prevalence\n50,2,10,\n50,2,10,0\n50,2,10,50\n",
       "age,rr,years,prevalence,age_reached,probability,error\n50,2,10,,60,0.018050406,\n"
       "50,2,10,0,60,0.018050406,\n50,2,10,50,60,0.012071201,\n"},
      {"blanks and tabs around numbers, as spreadsheets pad them; a blank prevalence is empty",
       "age,rr,years,prevalence\n 50 ,\t2,10\t , \n\" 50\",2 ,  10,\t 50 \n",
       "age,rr,years,prevalence,age_reached,probability,error\n 50 ,\t2,10\t , ,60,0.018050406,\n"
       " 50,2 ,  10,\t 50 ,60,0.012071201,\n"},
      {"a number of any length, rounded correctly",
       "age,rr,years\n50,0." + std::string(100001, '0') + "2e100002,10\n50,5" + std::string(100001, '0') +
           "e-1000000,10\n",
       "age,rr,years,age_reached,probability,error\n50,0." + std::string(100001, '0') +
           "2e100002,10,60,0.018050406,\n50,5" + std::string(100001, '0') + "e-1000000,10,60,0,\n"},
      {"shortest fixed notation", "age,rr,years\n50,0,10\n20,1,1\n50,2,0.5\n",
       "age,rr,years,age_reached,probability,error\n50,0,10,60,0,\n20,1,1,21,0.0000023984878,\n50,2,0.5,50,0,\n"},
  };
  for (const Case& c : cases) {
    const auto r = batch_on(c.input);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.output) << c.name;
  }
}

// A row too long to be a patient's is rejected without being kept in memory.
TEST(Csv, AnOverlongRowIsRejectedAndTheRunGoesOn) {
  const std::string note(std::size_t{1} << 20, 'x');
  const auto r = batch_on("age,rr,years,note\n50,2,10," + note + "\n50,2,10,short\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "age,rr,years,note,age_reached,probability,error\n"
                   ",,,,,,the row is longer than 1 MiB\n"
                   "50,2,10,short,60,0.018050406,\n");
}

TEST(Csv, LineNumbersAreThoseOfTheFile) {
  const auto r = batch_on("id,age,rr,years\n\n\"a\nb\",50,2,10\nx,1o,2,3\n\n\"c\n\nd\",bad,2,3\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("2 of 3 rows rejected (lines 5, 7)"), std::string::npos) << r.err;
}

TEST(Header, RefusedWithStatus4) {
  const std::pair<std::string, std::string> cases[] = {
      {"id,age,years\n1,50,10\n", "patients.csv: line 1: the header lacks the column rr; it names \"id\", \"age\", "
                                "\"years\"\n"},
      {"age;rr;years\n50;2;10\n", "line 1: the header lacks the columns age, rr, years (the fields seem to be "
                                  "separated by \";\", not by commas); it names \"age;rr;years\"\n"},
      {"rr,years,x;age\n2,10,50\n", "line 1: the header lacks the column age (the fields seem to be separated by "
                                    "\";\", not by commas)"},
      {"id,Age\tRR\tyears\n", "line 1: the header lacks the columns age, rr, years (the fields seem to be "
                              "separated by tabs, not by commas); it names \"id\", \"Age\\x09RR\\x09years\"\n"},
      {std::string("\xFF\xFE" "a\0g\0e\0,\0r\0r\0,\0y\0e\0a\0r\0s\0\n\0", 28),
       "line 1: the header lacks the columns age, rr, years (the file seems to be UTF-16: it must be UTF-8); "
       "it names \"\xFF\xFE" "a\\x00g\\x00e\\x00\", \"\\x00r\\x00r\\x00\", \"\\x00y\\x00e\\x00a\\x00r\\x00s\\x00\"\n"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "age,rr,years\n", "line 1: the header lacks the column age (the file begins with a "
                                                     "second byte-order mark); it names \"\xEF\xBB\xBF" "age\", "},
      {"c1,c2,c3,c4,c5,c6,c7,c8,c9," + std::string(50, 'n') + "\n",
       "lacks the columns age, rr, years; it names \"c1\", \"c2\", \"c3\", \"c4\", \"c5\", \"c6\", \"c7\", \"c8\", ...\n"},
      {"c1," + std::string(50, 'n') + "\n", "it names \"c1\", \"" + std::string(40, 'n') + "...\"\n"},
      {"id\n1\n", "patients.csv: line 1: the header lacks the columns age, rr, years"},
      {"age,rr,years,AGE\n", "patients.csv: line 1: the header names the column age twice"},
      {"id, Age ,rr,years\n", "line 1: the header lacks the column age (\" Age \" has blanks around the name)"},
      {"age,rr,years\r50,2,10\r", "line 1: the header lacks the column years (its line holds a CR without an LF "
                                  "after it: lines end in LF or CR LF)"},
      {"age,rr,years,Probability\n", "the header names the column \"Probability\", which the output adds"},
      {"age,rr,years,error\n", "the header names the column \"error\", which the output adds"},
      {"\n\nage,\"rr\"x,years\n", "patients.csv: line 3: the header is not well-formed CSV"},
      {"age,rr,\"years\"x\n50,2,10\n", "patients.csv: line 1: the header is not well-formed CSV"},
      {"age,rr,years,prevalence,Prevalence\n", "the header names the column prevalence twice"},
      {"", "patients.csv: no header row"},
      {"\xEF\xBB\xBF\r\n\n", "patients.csv: no header row"},
  };
  for (const auto& [csv, message] : cases) {
    const auto r = batch_on(csv);
    EXPECT_EQ(r.status, 4) << csv;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << csv;
  }
  // The curve adds other columns.
  EXPECT_EQ(batch_on("age,rr,years,probability\n50,2,10,x\n", {"--curve"}).status, 0);
  EXPECT_EQ(batch_on("age,rr,years,year\n", {"--curve"}).status, 4);
}

// The name of the variable that sets the progress line's delays.
constexpr std::string_view kProgressDelays = "VORALEX_BATCH_PROGRESS_DELAYS";

// Starts voralex-batch in `dir` with a pseudo-terminal for standard input,
// output and error, its progress line's delays set to `delays` ("FIRST,EVERY"
// in milliseconds) when given; the process and the terminal's master side.
std::pair<pid_t, int> start_on_terminal(const std::string& dir, std::vector<std::string> args,
                                        const char* delays = nullptr) {
  args.insert(args.begin(), VORALEX_BATCH_BINARY);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Made before the fork: the child only calls exec.
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kProgressDelays) + "=")) variables.emplace_back(*e);
  }
  if (delays != nullptr) variables.push_back(std::string(kProgressDelays) + "=" + delays);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return {pid, master};
}

// Runs voralex-batch as start_on_terminal does; returns what the terminal
// showed and the exit status.
std::pair<std::string, int> on_terminal(const std::string& dir, std::vector<std::string> args,
                                        const char* delays = nullptr) {
  const auto [pid, master] = start_on_terminal(dir, std::move(args), delays);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string folder_with(const Files& files) {
  std::string dir = (std::filesystem::temp_directory_path() / "voralex-batch-test-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return {};
  for (const auto& [name, bytes] : files) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  return dir;
}

// With no patients file and a terminal for standard input the program does
// not wait silently for rows typed by hand: it says what it needs.
TEST(Terminal, NoPatientsFileAndATerminalIsAUsageError) {
  const std::string dir = folder_with({{"t.dat", sample_table()}});
  ASSERT_FALSE(dir.empty());
  const auto [shown, status] = on_terminal(dir, {"t.dat"});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(shown, "voralex-batch: no patients file named, and standard input is a terminal: name a CSV file, "
                   "give it on standard input, or give - to type the rows\r\n");
}

// A run shows its progress on a terminal and clears it, but not with
// --quiet, and not when the rows go to the same terminal (the line would
// stand inside a row on the screen).  From a pipe it shows the rows done,
// from a regular file the share read and the time left.  The line's delays
// are set, so that no run has to last: a line after every block of rows,
// one line only, or none before the run ends.
TEST(Terminal, TheProgressLineStaysOutOfTheRows) {
  const std::string dir = folder_with({{"t.dat", sample_table()}});
  ASSERT_FALSE(dir.empty());
  const std::string fifo = dir + "/p.csv";
  const auto count = [](const std::string& shown, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = shown.find(text); at != std::string::npos; at = shown.find(text, at + 1)) ++n;
    return n;
  };
  // 3000 rows through a named pipe, whose size is not known.
  auto through_pipe = [&](std::vector<std::string> args, const char* delays) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      out << "age,rr,years\n";
      for (int i = 0; i < 3000; ++i) out << "50,2,10\n";
    });
    args.insert(args.end(), {"-j", "1", "t.dat", "p.csv"});
    auto shown = on_terminal(dir, args, delays);
    writer.join();
    ::unlink(fifo.c_str());
    return shown;
  };
  const std::string clear = "\r\x1b[K";
  const auto [to_file, status] = through_pipe({"-o", "out.csv"}, "0,0");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(to_file.starts_with(clear)) << to_file.substr(0, 80);
  EXPECT_GT(count(to_file, " rows done"), 1U) << to_file.substr(0, 80);
  EXPECT_EQ(to_file.find("% done"), std::string::npos) << to_file.substr(0, 80);
  EXPECT_TRUE(to_file.ends_with("3000 rows done" + clear)) << to_file.substr(to_file.size() - std::min<std::size_t>(to_file.size(), 40));
  const auto [once, once_status] = through_pipe({"-o", "out.csv"}, "0,86400000");
  EXPECT_EQ(once_status, 0);
  EXPECT_TRUE(once.starts_with(clear) && once.ends_with(" rows done" + clear)) << once;
  EXPECT_EQ(count(once, clear), 2U) << once;
  const auto [late, late_status] = through_pipe({"-o", "out.csv"}, "86400000,0");
  EXPECT_EQ(late_status, 0);
  EXPECT_EQ(late, "");
  const auto [quiet, quiet_status] = through_pipe({"-q", "-o", "out.csv"}, "0,0");
  EXPECT_EQ(quiet_status, 0);
  EXPECT_EQ(quiet, "");
  const auto [to_terminal, terminal_status] = through_pipe({}, "0,0");
  EXPECT_EQ(terminal_status, 0);
  EXPECT_EQ(to_terminal.find("rows done"), std::string::npos);
  EXPECT_NE(to_terminal.find("50,2,10,60,0.018050406,\r\n"), std::string::npos);

  // A regular file of 2000 rows: the share done at each block of rows, and
  // all of it at the end.
  {
    std::ofstream out(dir + "/r.csv", std::ios::binary);
    out << "age,rr,years\n";
    for (int i = 0; i < 2000; ++i) out << "50,2,10\n";
  }
  const auto [by_share, share_status] = on_terminal(dir, {"-j", "1", "-o", "out.csv", "t.dat", "r.csv"}, "0,0");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(share_status, 0);
  // "\r\x1b[K12% done, 0 s left": the share cut to a whole percent.
  EXPECT_TRUE(by_share.starts_with(clear)) << by_share.substr(0, 80);
  const std::size_t done = by_share.find("% done, ");
  ASSERT_NE(done, std::string::npos) << by_share.substr(0, 80);
  const int share = std::stoi(by_share.substr(clear.size(), done - clear.size()));
  EXPECT_GT(share, 0);
  EXPECT_LT(share, 100);
  EXPECT_NE(by_share.find(" s left", done), std::string::npos) << by_share.substr(0, 80);
  EXPECT_EQ(by_share.find("rows"), std::string::npos) << by_share.substr(0, 80);
  EXPECT_TRUE(by_share.ends_with(clear + "100% done, 0 s left" + clear)) << by_share.substr(by_share.size() - 40);
}

// A run ended by a signal clears its progress line before it goes, as one
// that ends by itself does, and leaves no temporary file.
TEST(Terminal, ASignalClearsTheProgressLineFirst) {
  const std::string dir = folder_with({{"t.dat", sample_table()}});
  ASSERT_FALSE(dir.empty());
  const std::string fifo = dir + "/p.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> killed = false;
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out << "age,rr,years\n";
    for (int i = 0; i < 1000; ++i) out << "50,2,10\n";
    out.flush();
    // The rows end only when the program was killed (or, should it never
    // show its progress, after two minutes, so that the test ends).
    for (int waited = 0; !killed && waited < 12000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // One progress line, at the first block of rows, and none after it.
  const auto [pid, master] = start_on_terminal(dir, {"-j", "1", "-o", "out.csv", "t.dat", "p.csv"}, "0,86400000");
  const std::string clear = "\r\x1b[K";
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(n));
    if (!killed && shown.ends_with(" rows done")) {  // the line written whole
      ::kill(pid, SIGTERM);
      killed = true;
    }
  }
  ::close(master);
  killed = true;
  int status = 0;
  ::waitpid(pid, &status, 0);
  writer.join();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The line, then its clearing.
  EXPECT_TRUE(shown.starts_with(clear) && shown.ends_with(" rows done" + clear)) << shown;
  EXPECT_EQ(shown.find(clear, clear.size()), shown.size() - clear.size()) << shown;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"p.csv", "t.dat"}));
}

// 1, 4, 2, 3: the first that applies is the status.
TEST(ExitStatus, PrecedenceOfNeeds) {
  const std::string rejected = "age,rr,years\n1o,2,3\n";
  const std::string no_header;
  const Files good_table = {{"t.dat", sample_table()}};
  const Files bad_table = {{"t.dat", fixture("fault-gap.dat")}};
  struct Case {
    const char* name;
    Files files;
    std::vector<std::string> args;
    std::string input;
    int status;
  };
  const Case cases[] = {
      {"rejected rows", good_table, {"t.dat"}, rejected, 3},
      {"a faulty table before rejected rows", bad_table, {"t.dat"}, rejected, 2},
      {"a header error before a faulty table", bad_table, {"t.dat"}, no_header, 4},
      {"a refused header before a faulty table", bad_table, {"t.dat"}, "age,rr\n50,2\n", 4},
      {"a misplaced quote in the header before a faulty table", bad_table, {"t.dat"}, "age,rr,\"years\"x\n", 4},
      {"a missing table before a header error", {}, {"t.dat"}, no_header, 1},
      {"a missing patients file", good_table, {"t.dat", "none.csv"}, "", 1},
      {"a usage error", good_table, {"t.dat", "-j", "0"}, rejected, 4},
      {"an unknown option", good_table, {"--fast", "t.dat"}, rejected, 4},
      {"no table", {}, {}, rejected, 4},
      {"an empty output name", good_table, {"-o", "", "t.dat"}, rejected, 4},
      {"an empty plot name", good_table, {"--plot", "", "t.dat"}, rejected, 4},
      {"an empty patients name", good_table, {"t.dat", ""}, rejected, 4},
      {"help", {}, {"--help"}, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_batch(c.args, c.files, c.input).status, c.status) << c.name;
  }
  EXPECT_EQ(run_batch({"--version"}, {}).out, "voralex-batch 1.0.0\n");
  // What --help and --version print is their output: not shown is a failure.
  EXPECT_EQ(shell("\"$0\" --version > /dev/full", {}).status, 1);
  EXPECT_EQ(shell("\"$0\" --help > /dev/full", {}).status, 1);
}

// Every faulty -j gets the same words (a letter was "not in range").
TEST(ExitStatus, JobsTakeAWholeNumberFrom1To1024) {
  for (const char* jobs : {"abc", "0", "1025", "1.5", "-3", "", "4x", "99999"}) {
    const auto r = run_batch({"-j", jobs, "t.dat"}, {{"t.dat", sample_table()}}, "age,rr,years\n");
    EXPECT_EQ(r.status, 4) << jobs;
    EXPECT_EQ(r.err, "voralex-batch: -j takes a whole number from 1 to 1024\n") << jobs;
  }
  // The ends of the range are taken (1024 threads may not all start: under
  // valgrind, say).
  for (const char* jobs : {"1", "1024"}) {
    const auto r = run_batch({"-j", jobs, "t.dat"}, {{"t.dat", sample_table()}}, "age,rr,years\n");
    EXPECT_NE(r.status, 4) << jobs;
    EXPECT_EQ(r.err.find("-j takes"), std::string::npos) << jobs;
  }
}

TEST(Output, AFileIsRenamedIntoPlaceOnlyWhenComplete) {
  const std::string csv = "age,rr,years\n50,2,10\n";
  const auto ok = run_batch({"-o", "out/risks.csv", "t.dat", "p.csv"},
                            {{"t.dat", sample_table()}, {"p.csv", csv}, {"out/keep", ""}});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(ok.files.at("out/risks.csv"), "age,rr,years,age_reached,probability,error\n50,2,10,60,0.018050406,\n");
  EXPECT_EQ(ok.files.size(), 4U);  // no temporary file left

  const auto bad = run_batch({"-o", "risks.csv", "t.dat", "p.csv"},
                             {{"t.dat", fixture("fault-gap.dat")}, {"p.csv", csv}});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.files.count("risks.csv"), 0U);
  EXPECT_EQ(bad.files.size(), 2U);

  const auto missing_folder = run_batch({"-o", "no/such/folder/r.csv", "t.dat"}, {{"t.dat", sample_table()}}, csv);
  EXPECT_EQ(missing_folder.status, 1);
  EXPECT_NE(missing_folder.err.find("no/such/folder/r.csv"), std::string::npos);
}

TEST(Output, NeverNamesAnInput) {
  const Files files = {{"t.dat", sample_table()}, {"p.csv", "age,rr,years\n50,2,10\n"}};
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-o", "p.csv", "t.dat", "p.csv"}, {"-o", "./t.dat", "t.dat", "p.csv"}, {"--plot", "p.csv", "t.dat", "p.csv"}}) {
    const auto r = run_batch(args, files);
    EXPECT_EQ(r.status, 4) << args[1];
    EXPECT_EQ(r.files, files) << args[1];
  }
  // Standard output appended to an input would be read back as rows.
  const auto appended = shell("\"$0\" t.dat p.csv >> p.csv", files);
  EXPECT_EQ(appended.status, 4);
  EXPECT_EQ(appended.err, "voralex-batch: standard output is an input file\n");
  EXPECT_EQ(appended.files, files);
  // The plot written over the output, named another way, would lose it.
  const auto over = run_batch({"-o", "r.csv", "--plot", "./r.csv", "t.dat", "p.csv"}, files);
  EXPECT_EQ(over.status, 4);
  EXPECT_EQ(over.err, "voralex-batch: ./r.csv: the output and the plot must be different files\n");
  EXPECT_EQ(over.files, files);
  // Standard input read from a file is an input too.
  Files with_input = files;
  with_input["in.csv"] = "age,rr,years\n50,2,10\n";
  const auto r = shell(R"(exec "$0" -o in.csv t.dat < in.csv)", with_input);
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("in.csv: an output must not name an input"), std::string::npos) << r.err;
  EXPECT_EQ(r.files, with_input);
}

// The file an -o names is replaced, not what stands in its way: a symbolic
// link is followed and kept, a replaced file keeps its permissions, a
// device is written to and stays a device, a folder is refused before any
// row is computed.
TEST(Output, ReplacesTheFileNamedAndNothingElse) {
  const Files files = {{"t.dat", sample_table()}, {"p.csv", "age,rr,years\n50,2,10\n"}, {"old.csv", "old\n"}};
  const std::string expected = "age,rr,years,age_reached,probability,error\n50,2,10,60,0.018050406,\n";
  const auto linked = shell("mkdir sub && ln -s ../old.csv sub/link && chmod 600 old.csv && "
                            "\"$0\" -o sub/link t.dat p.csv && test -L sub/link && stat -c %a old.csv",
                            files);
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.out, "600\n");
  EXPECT_EQ(linked.files.at("old.csv"), expected);
  EXPECT_EQ(linked.files.size(), 3U);  // no temporary file left

  const auto device = shell("ln -s /dev/null sink && \"$0\" -o sink t.dat p.csv && test -L sink && test -c /dev/null",
                            files);
  EXPECT_EQ(device.status, 0) << device.err;
  EXPECT_EQ(device.files.size(), 3U);

  const auto terminal_like = shell("\"$0\" -o /dev/stdout t.dat p.csv", files);
  EXPECT_EQ(terminal_like.status, 0) << terminal_like.err;
  EXPECT_EQ(terminal_like.out, expected);

  const auto folder = shell("mkdir sub && \"$0\" -o sub t.dat p.csv", files);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "voralex-batch: sub: is a folder\n");
}

// A name near the longest a folder allows is still written (its temporary
// name used to be too long).
TEST(Output, ANameOfMaximalLength) {
  const std::string name = std::string(251, 'n') + ".csv";
  const auto r = run_batch({"-o", name, "t.dat", "p.csv"}, {{"t.dat", sample_table()}, {"p.csv", "age,rr,years\n"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.files.at(name), "age,rr,years,age_reached,probability,error\n");
}

// A run ended by a signal or by the file-size limit (SIGXFSZ at its
// default, as a shell leaves it) leaves no file under a temporary name.
TEST(Output, AnInterruptedRunLeavesNoTemporaryFile) {
  std::string csv = "age,rr,years\n";
  for (int i = 0; i < 400000; ++i) csv += "50,2,10\n";
  const Files files = {{"t.dat", sample_table()}, {"p.csv", csv}};
  for (const char* sig : {"TERM", "INT", "HUP"}) {
    // A script's background job ignores SIGINT: env gives it back its default.
    const auto r = shell(std::string("env --default-signal=INT \"$0\" -q -j 1 -o out.csv t.dat p.csv & pid=$!; "
                                     "while ! ls -a | grep -q '^\\.out\\.csv\\.'; do sleep 0.01; done; kill -") +
                             sig + " $pid; wait $pid; echo $?",
                         files);
    EXPECT_NE(r.out, "0\n") << sig;
    EXPECT_EQ(r.files.size(), 2U) << sig << ": " << r.files.rbegin()->first;
  }
  const auto limited = shell("ulimit -f 8; \"$0\" -q -o out.csv t.dat p.csv", files);
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "voralex-batch: out.csv: File too large\n");
  EXPECT_EQ(limited.files.size(), 2U);
  const auto to_stdout = shell("ulimit -f 8; \"$0\" -q t.dat p.csv", files);
  EXPECT_EQ(to_stdout.status, 1);
  EXPECT_EQ(to_stdout.err, "voralex-batch: standard output: File too large\n");
}

// A plot that cannot be written ends the run before it starts.
TEST(Plot, AnUnwritablePathEndsTheRunFirst) {
  const auto r = run_batch({"--plot", "no/such/folder/c.svg", "-o", "out.csv", "t.dat", "p.csv"},
                           {{"t.dat", sample_table()}, {"p.csv", "age,rr,years\n50,2,10\n"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "voralex-batch: no/such/folder/c.svg: No such file or directory\n");
  EXPECT_EQ(r.files.size(), 2U);
}

// Standard input and output handed over non-blocking (as some shells and
// process managers leave them): the program waits for bytes and for room
// instead of failing on EAGAIN.
TEST(Output, NonBlockingStandardInputAndOutputAreWaitedFor) {
  std::string dir = (std::filesystem::temp_directory_path() / "voralex-batch-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string table = dir + "/t.dat";
  { std::ofstream(table, std::ios::binary) << sample_table(); }
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  for (const int fd : {in[0], out[1]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    ::execl(VORALEX_BATCH_BINARY, VORALEX_BATCH_BINARY, "-q", "-j", "2", table.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string csv = "age,rr,years\n";
  std::string expected = "age,rr,years,age_reached,probability,error\n";
  for (int i = 0; i < 20000; ++i) {
    csv += "50,2,10\n";
    expected += "50,2,10,60,0.018050406,\n";
  }
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the program finds nothing to read yet
    for (std::size_t at = 0; at < csv.size();) {
      const ssize_t n = ::write(in[1], csv.data() + at, csv.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // nor room to write once the pipe is full
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, expected);
}

// Asked for more threads than the limits allow, the run goes on with those
// it could start (it used to wait forever for the ones that did start).
TEST(Threads, MoreThanCanStartStillGiveTheSameBytes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  std::string csv = "age,rr,years\n";
  for (int i = 0; i < 3000; ++i) csv += std::to_string(20 + i % 70) + ",2," + std::to_string(i % 10) + "\n";
  const Files files = {{"t.dat", sample_table()}, {"p.csv", csv}};
  const auto one = run_batch({"-j", "1", "t.dat", "p.csv"}, files);
  ASSERT_EQ(one.status, 0) << one.err;
  // 200 stacks of 8 MiB do not fit in 300 MB of address space.
  const auto limited = shell("ulimit -s 8192 && ulimit -v 300000 && exec \"$0\" -j 200 t.dat p.csv", files);
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.out, one.out);
#endif
}

// The rows or the plot into a closed pipe; a plot that cannot be written
// leaves the output's file as it was.
TEST(Output, AClosedPipeEndsTheRunQuietlyWith1) {
  std::string csv = "age,rr,years\n";
  for (int i = 0; i < 20000; ++i) csv += "50,2,10\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--plot", "/dev/stdout"}, {"-o", "out.csv", "--plot", "/dev/stdout"}}) {
    testing::RunSpec spec;
    spec.program = VORALEX_BATCH_BINARY;
    spec.args = args;
    spec.args.insert(spec.args.end(), {"t.dat", "p.csv"});
    spec.files = {{"t.dat", sample_table()}, {"p.csv", csv}};
    spec.stdout_broken_pipe = true;
    const auto r = testing::run(spec);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.err, "") << args.size();
    EXPECT_EQ(r.files.count("out.csv"), 0U) << args.size();
  }
}

TEST(Curve, OneRowPerYearAndOneForNoneOrAnError) {
  const auto r = batch_on("id,age,rr,years\na,45.7,2,2.9\nb,50,2,0.5\nc,x,2,3\n", {"--curve"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "id,age,rr,years,year,year_end_age,cumulative_probability,error\n"
            "a,45.7,2,2.9,1,46,0.00045532314,\n"
            "a,45.7,2,2.9,2,47,0.0009783359,\n"
            "b,50,2,0.5,0,50,0,\n"
            "c,x,2,3,,,,age is not a number\n");
}

TEST(Plot, TheFirstComputedPatientsByIdOrLine) {
  std::string csv = "id,age,rr,years\nbad,x,1,1\n";
  for (int i = 1; i <= 14; ++i) csv += "P" + std::to_string(i) + ",40," + std::to_string(i) + ",30\n";
  const auto r = batch_on(csv, {"--plot", "curves.svg", "-j", "4"});
  EXPECT_EQ(r.status, 3);
  const std::string svg = r.files.at("curves.svg");
  EXPECT_NE(svg.find(">P12<"), std::string::npos);
  EXPECT_EQ(svg.find(">P13<"), std::string::npos);
  EXPECT_EQ(svg.find(">bad<"), std::string::npos);

  const auto first_id = batch_on("ID,age,rr,years,id\nfirst,50,2,10,second\n", {"--plot", "c.svg"});
  EXPECT_EQ(first_id.status, 0);
  EXPECT_NE(first_id.files.at("c.svg").find(">first<"), std::string::npos);

  // The first row of an id refused by the model (past age 100) leaves the
  // curve to the next row of the id.
  const auto refused_first = batch_on("id,age,rr,years\nP1,40,2,70\nP1,40,2,30\n", {"--plot", "c.svg", "--plot-id", "P1"});
  EXPECT_EQ(refused_first.status, 3);
  EXPECT_EQ(refused_first.files.at("c.svg"),
            batch_on("id,age,rr,years\nP1,40,2,30\n", {"--plot", "c.svg"}).files.at("c.svg"));

  const auto by_line = batch_on("age,rr,years\n\n50,2,10\n", {"--plot", "c.svg"});
  EXPECT_NE(by_line.files.at("c.svg").find(">line 3<"), std::string::npos);
  const auto empty_id = batch_on("id,age,rr,years\n\"\",50,2,10\n", {"--plot", "c.svg"});
  EXPECT_NE(empty_id.files.at("c.svg").find(">line 2<"), std::string::npos);
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "rsvg-convert (Debian package librsvg2-bin) is not installed";
  }
  testing::RunSpec render;
  render.program = "/bin/sh";
  render.args = {"-c", "rsvg-convert -o c.png curves.svg && test -s c.png"};
  render.files = {{"curves.svg", svg}};
  const auto rendered = testing::run(render);
  EXPECT_EQ(rendered.status, 0) << rendered.err;
}

// --plot-id draws the first computed row of each id named, in the order
// named, across chunks and threads: the same picture as a file of those
// rows alone, but for its count.  An id with no computed row is named.
TEST(Plot, ThePatientsNamedByTheirFirstComputedRows) {
  std::string csv = "id,age,rr,years\n";
  for (int i = 1; i <= 700; ++i) {
    if (i == 5) csv += "bad,x,1,1\n";
    if (i == 300) csv += "P3,45,3,20\n";
    if (i == 600) csv += "P3,60,3,20\n";
    if (i == 650) csv += "P1,40,2,30\n";
    csv += "f" + std::to_string(i) + ",50,1.5,10\n";
  }
  const auto r = batch_on(csv, {"--plot", "c.svg", "-j", "4", "--plot-id", "P3", "--plot-id", "nope", "--plot-id",
                                "P3", "--plot-id", "P1", "--plot-id", "bad"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "voralex-batch: --plot-id \"nope\": no computed patient of patients.csv has this id\n"
            "voralex-batch: --plot-id \"bad\": no computed patient of patients.csv has this id\n"
            "voralex-batch: patients.csv: 1 of 704 rows rejected (line 6); its error column says why\n");
  const auto alone = batch_on("id,age,rr,years\nP3,45,3,20\nP1,40,2,30\n", {"--plot", "c.svg"});
  std::string expected = alone.files.at("c.svg");
  const std::string heading = ">Patients<";
  expected.replace(expected.find(heading), heading.size(), ">2 of 703 patients<");
  EXPECT_EQ(r.files.at("c.svg"), expected);

  // What cannot be drawn is a usage error before anything is read.
  std::vector<std::string> thirteen = {"--plot", "c.svg"};
  for (int i = 1; i <= 13; ++i) thirteen.insert(thirteen.end(), {"--plot-id", "P" + std::to_string(i)});
  const auto too_many = batch_on(csv, thirteen);
  EXPECT_EQ(too_many.status, 4);
  EXPECT_EQ(too_many.err, "voralex-batch: --plot-id: 13 patients named, and a plot draws at most 12\n");
  EXPECT_EQ(batch_on(csv, {"--plot-id", "P1"}).status, 4);                     // without --plot
  EXPECT_EQ(batch_on(csv, {"--plot", "c.svg", "--plot-id", ""}).status, 4);  // an empty id
}

// The README's batch run is what the program prints.
TEST(Readme, TheBatchRunShownIsTheProgramsOutput) {
  const std::string readme = read_file(std::string(VORALEX_EXAMPLES) + "/../README.md");
  const std::string command = "$ voralex-batch examples/sample-rates.dat examples/patients.csv --plot patients.svg\n";
  const std::size_t from = readme.find(command);
  ASSERT_NE(from, std::string::npos);
  const std::size_t begin = from + command.size();
  const std::string shown = readme.substr(begin, readme.find("$ echo $?\n3\n", begin) - begin);
  const auto r = run_batch({"examples/sample-rates.dat", "examples/patients.csv", "--plot", "patients.svg"},
                           {{"examples/sample-rates.dat", sample_table()},
                            {"examples/patients.csv", read_file(std::string(VORALEX_EXAMPLES) + "/patients.csv")}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out + r.err, shown);
  EXPECT_EQ(r.files.at("patients.svg"), read_file(std::string(VORALEX_EXAMPLES) + "/patients.svg"));
}

}  // namespace
}  // namespace voralex::batch
