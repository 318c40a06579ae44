// voralex-batch as a whole process: exit statuses, the files it writes and
// replaces, threads beyond the limits, the curve, the plot and the README's run.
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
