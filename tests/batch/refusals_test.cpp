// voralex-batch as a whole process, what it refuses: rejected rows, faulty
// tables, CSV edge cases and header errors.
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

#include "program.h"
#include "run.h"

namespace voralex::batch {
namespace {

using testing::Files;
using testing::read_file;
using testing::run_batch;
using testing::shell;

// Each kind of rejected row: its error in words, its fields kept, the
// computed columns empty, and the run goes on to the next row.
TEST(RejectedRows, EachKindSaysWhichValueAndWhy) {
  struct Case {
    std::string row;
    std::string written;  // the input fields as written back
    // The words expected in the error column. None holds a comma or a quote, so they stand
    // unquoted in the expected output.
    const char* error;
  };
  // The 5 stands at decimal place 100002 and the exponent moves it 1000000 places up, so the value
  // is 5 times 10 to the power 899998. A reader that gave up among the zeros would take it for 0
  // and accept the row instead of refusing it.
  const std::string huge = "0." + std::string(100001, '0') + "5e1000000";
  // Some rows break two rules, which pins the order of the checks: age 999.5 and years 999.01 are
  // also past age 100, yet the limit of 999 is the one named. In decimals 99.9 plus 0.1 is exactly
  // 100, but as singles 99.9 is about 99.9000015, so the unrounded sum lies above 100 and the row
  // is refused. A short row is written back padded to the header's four fields, and a long one
  // loses the fields beyond them.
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
      // A CR inside a field of a row of the header's width: the field is quoted.
      {"50,2,10\r1,", "50,2,\"10\r1\",", "years is not a number"},
      {"50,2,10,5\r5", "50,2,10,\"5\r5\"", "prevalence is not a number"},
      {"50,2\"x,10,", "50,\"2\"\"x\",10,", "field 2 holds a quote but does not begin with one"},
      {"50,\"2\"x,10,", "50,2x,10,", "field 2 has text after its closing quote"},
      {"50,2,10,\"a\"x", "50,2,10,ax", "field 4 has text after its closing quote"},
  };
  std::string csv = "age,rr,years,prevalence\n";
  std::string expected = "age,rr,years,prevalence,age_reached,probability,error\n";
  for (const Case& c : cases) {
    csv += c.row + "\n50,2,10,\n";
    // The first comma ends the last input field, the next two leave age_reached and probability
    // empty, and the error follows.
    expected += c.written + ",,," + c.error + "\n";
    expected += "50,2,10,,60,0.018050406,\n";
  }
  const auto r = batch_on(csv);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, expected);
  // The counts belong to the table of cases: 27 bad rows and as many good ones make 54, so a new
  // case changes both numbers. Only the first ten line numbers are listed, then dots.
  EXPECT_EQ(r.err, "voralex-batch: patients.csv: 27 of 54 rows rejected (lines 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, "
                   "...); their error column says why\n");
}

// A quote left open rejects its row, which runs to the end of the input.
TEST(RejectedRows, AnOpenQuoteEndsTheInput) {
  const auto r = batch_on("id,age,rr,years\na,50,2,10\n\"b,50,2,10\nc,50,2,10\n");
  EXPECT_EQ(r.status, 3);
  // The open field takes in the row of c and the final line end, so it is written back quoted with
  // both. Of the six commas after it, three stand for the missing age, rr and years and three lead
  // to the error column.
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
  // An rr of 0 and a prevalence of 100 are both within their ranges, so the row passes the input
  // checks and fails only in the calculation.
  const auto r = batch_on("age,rr,years,prevalence\n40,0,10,100\n50,2,10,\n");
  EXPECT_EQ(r.status, 3) << r.err;
  // The row after the fault has its usual result, so nothing of the fault carries over to it.
  EXPECT_EQ(lines_of(r.out).at(2), "50,2,10,,60,0.018050406,");
  EXPECT_EQ(lines_of(r.out).at(1), "40,0,10,100,,,floating-point invalid operation in the calculation (such as 0/0)");

  // The table itself is accepted: the status is 3 for a rejected row, not 2 for a faulty table.
  // Both patients use the same rates, and only the one followed for ten years overflows.
  const auto overflow = run_batch({"table.dat", "patients.csv"},
                                  {{"table.dat", "40 44 100 0 -1000000\n45 49 100 0 -1000000\n"},
                                   {"patients.csv", "age,rr,years\n40,2,10\n40,1,0\n"}});
  EXPECT_EQ(overflow.status, 3) << overflow.err;
  EXPECT_EQ(lines_of(overflow.out).at(1), "40,2,10,,,floating-point overflow in the calculation");
  // With zero years the age reached is the starting age and the probability is 0, even with these
  // rates.
  EXPECT_EQ(lines_of(overflow.out).at(2), "40,1,0,40,0,");
}

// Good and bad rows alternating: every good row's output is what it gives alone.
TEST(RejectedRows, BadRowsDoNotChangeGoodOnes) {
  // These rows sit on the limits that are still allowed: 20 is the table's first age, 20 plus 80,
  // 85 plus 15 and 72.5 plus 27.5 reach exactly 100, and 999 is the highest rr.
  const std::vector<std::string> good = {"20,1,80,", "45.7,1.8,10.6,", "60,3,20,50", "85,0,15,", "72.5,999,27.5,0"};
  const std::vector<std::string> bad = {"x,1,1,", "50,2,60,", "50,2,10,101", "50,-1,10,", "50,\"1\"2,3,"};
  std::string mixed = "age,rr,years,prevalence\n";
  // Both lists are read with one index, so bad needs at least as many rows as good.
  for (std::size_t i = 0; i < good.size(); ++i) mixed += bad[i] + "\n" + good[i] + "\n";
  // The comparison below goes by position, so with -j 3 the output rows must still come in the
  // order of the input.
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
  // Both ends of an interval count towards its width: 50-53 is 4 years where 40-44 is 5, and the
  // interval after 40-44 has to begin at 45.
  const std::pair<const char*, const char*> cases[] = {
      {"fault-gap.dat", "line 2: the interval 46-50 does not follow 40-44"},
      {"fault-width.dat", "line 3: the interval 50-53 is 4 years wide where the first is 5"},
      {"fault-four-numbers.dat", "line 2: 4 numbers where 5 are needed"},
      {"fault-empty.dat", "no data rows"},
      {"overflow.dat", "the extrapolation overflows single precision"},
  };
  for (const auto& [name, reason] : cases) {
    // Each fixture is written under the name RATES.DAT, so the message has to name the argument
    // given, not the fixture. The patient row is a good one, which leaves the table as the only
    // cause of failure.
    const auto r = run_batch({"RATES.DAT", "patients.csv"},
                             {{"RATES.DAT", fixture(name)}, {"patients.csv", "age,rr,years\n50,2,10\n"}});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, std::string("voralex-batch: RATES.DAT: ") + reason + "\n") << name;
    // Not even the output's header is written when the table is refused.
    EXPECT_EQ(r.out, "") << name;
  }
  // More than 200 rows, counting those the extrapolation adds.
  std::string long_table;
  // The intervals 0-0, 1-1 up to 200-200 follow one another and are all one year wide, so the
  // checks for gaps and widths have nothing to report. That makes 201 rows, one past the limit
  // before any are added.
  for (int a = 0; a < 201; ++a) long_table += std::to_string(a) + " " + std::to_string(a) + " 100 0 10\n";
  const auto r = run_batch({"t.dat"}, {{"t.dat", long_table}}, "age,rr,years\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("more than 200 rows"), std::string::npos) << r.err;
}

// A control character in the table's bytes or in a name is shown, not
// written raw: a NUL cut the message short, a line end split it.
TEST(FaultyTable, ControlCharactersInTheMessageAreShown) {
  // The length has to be given, since a string built from the bare literal would stop at the NUL
  // and hold only the first row. The two rows take 15 bytes each and the NUL with its line end 2,
  // which makes 32.
  const auto nul = run_batch({"t.dat"}, {{"t.dat", std::string("40 44 100 0 10\n\0\n45 49 100 0 10\n", 32)}},
                             "age,rr,years\n");
  EXPECT_EQ(nul.status, 2);
  EXPECT_EQ(nul.err, "voralex-batch: t.dat: line 2: \"\\x00\" is not a number\n");
  // No such file is put in the folder, so opening fails with status 1 and the message has to carry
  // the name.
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
  // A second run with the cut value written in the table must give the same rows, which shows that
  // the calculation uses the value the message names.
  EXPECT_EQ(r.out, run_batch({"t.dat", "p.csv"}, {{"t.dat", "! rates\n20 24 121.5 0.0 0.0000123456\n25 29 118.9 0.2 0.5\n"},
                                                 {"p.csv", "age,rr,years\n21,2,3\n"}})
                       .out);
}

TEST(FaultyTable, TheNameIsOpenedExactlyAsGiven) {
  // Only the case of the name differs, so on a case-sensitive file system the file is not found,
  // and no other spelling is tried.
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
  // A quoted field loses its quotes on output unless a comma, a quote or a line end in it needs
  // them; blanks alone do not. In the case of long numbers, the 2 at decimal place 100002 with
  // exponent 100002 is exactly 2, while 5 times 10 to the power -899999 becomes 0 in single
  // precision and gives the result of an rr of 0.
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
  // The note alone is 1048576 bytes, exactly 1 MiB, so the 8 characters before it take the row
  // over the limit.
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
  // Names are listed up to eight, each cut to 40 characters. Literals are split after a byte such
  // as \xBF because a following letter a would be read as part of the hex escape. The UTF-16 case
  // gives its length because it holds NULs: 2 bytes of mark and 13 characters of 2 bytes make 28.
  // Splitting at the comma byte leaves that comma's second byte, a NUL, at the start of the next
  // name.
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
    // The message is searched for, not compared whole, because many cases give only a part of it.
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << csv;
  }
  // The curve adds other columns.
  EXPECT_EQ(batch_on("age,rr,years,probability\n50,2,10,x\n", {"--curve"}).status, 0);
  // With --curve, year is a name the output adds and is refused, while probability passes as an
  // ordinary input column.
  EXPECT_EQ(batch_on("age,rr,years,year\n", {"--curve"}).status, 4);
}

}  // namespace
}  // namespace voralex::batch
