// Whole-process transcripts of start-up and close.
#include <gtest/gtest.h>

#include "session.h"

namespace voralex::testing {
namespace {

TEST(Startup, RedirectedSessionOnSampleTableEndsFinished) {
  SessionSpec spec;
  spec.files["INFILE"] = sample_table();
  spec.input = "\nn\nexit\n";
  const auto r = run_session(spec);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.files.count("INFILE.LOG"));
  EXPECT_EQ(r.out.substr(r.out.size() - 13), "Finished.\r\n\r\n");
}

TEST(Startup, ConsoleSessionEndsFinished) {
  SessionSpec spec;
  spec.console = Console::kConsole;
  spec.files["INFILE"] = sample_table();
  spec.input = "\nn\nexit\n";
  const auto r = run_session(spec);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(r.files.count("INFILE.LOG"));
  EXPECT_EQ(r.out.substr(r.out.size() - 13), "Finished.\r\n\r\n");
}

}  // namespace
}  // namespace voralex::testing
