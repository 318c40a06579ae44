// InBuffer's lines, and what a Ctrl-Z (code 26) means to them: the end of a
// data file wherever it stands, an ordinary character at the keyboard (where
// the reader takes a line ending in it as the end of input).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "io/in_buffer.h"
#include "io/out_buffer.h"

namespace voralex::io {
namespace {

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // every line read, in order, before kEnd
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The lines of `bytes` under `rule`, each as its characters up to its
// length; a keyboard line flagged as ending in Ctrl-Z is marked "^Z".
std::vector<std::string> lines_of(const std::string& bytes, CtrlZ rule, std::size_t field = 78) {
  InBuffer in;
  in.attach_memory(bytes, rule);
  std::vector<std::string> lines;
  for (;;) {
    std::string dest(field, ' ');
    LineInfo info;
    const auto r = in.read_line(dest.data(), dest.size(), info);
    if (r != InBuffer::Result::kLine) {
      EXPECT_EQ(r, InBuffer::Result::kEnd);
      // The end stays the end.
      EXPECT_EQ(in.read_line(dest.data(), dest.size(), info), InBuffer::Result::kEnd);
      break;
    }
    std::string line = dest.substr(0, std::min(info.length, field));
    if (info.ctrl_z) line += "^Z";
    lines.push_back(line);
  }
  return lines;
}

class DataFileLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(DataFileLines, CtrlZEndsTheInput) {
  EXPECT_EQ(lines_of(GetParam().bytes, CtrlZ::kEndsInput), GetParam().lines);
}

const std::string kLong(9000, 'x');  // longer than the buffer: the Ctrl-Z comes in a later fill

INSTANTIATE_TEST_SUITE_P(
    InBuffer, DataFileLines,
    ::testing::Values(
        LineCase{"NoCtrlZ", "a\r\nb\nc", {"a", "b", "c"}},
        LineCase{"EndsLastRow", "a\r\nb\x1a", {"a", "b"}},
        LineCase{"EndsLastRowThenLineEnd", "a\nb\x1a\r\n", {"a", "b"}},
        LineCase{"CarriageReturnBeforeIt", "a\nb\r\x1a", {"a", "b"}},
        LineCase{"OwnLineAtEnd", "a\r\nb\r\n\x1a", {"a", "b"}},
        LineCase{"OwnLineMidFile", "a\n\x1a\nb\nc\n", {"a"}},
        LineCase{"MidRow", "a\nb c\x1a d\ne\n", {"a", "b c"}},
        LineCase{"FirstByte", "\x1a" "a\n", {}},
        LineCase{"AfterBlankLine", "a\n\n\x1a", {"a", ""}},
        LineCase{"AloneAfterCarriageReturn", "a\n\r\x1a", {"a", ""}},
        LineCase{"TwoOfThem", "a\x1a\x1a" "b\n", {"a"}},
        LineCase{"AfterBufferFill", kLong + "\x1a" "tail\n", {kLong.substr(0, 78)}},
        LineCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

class KeyboardLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(KeyboardLines, CtrlZIsAnOrdinaryCharacter) {
  EXPECT_EQ(lines_of(GetParam().bytes, CtrlZ::kKeyboard), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    InBuffer, KeyboardLines,
    ::testing::Values(LineCase{"LastCharacter", "a\x1a\nb\n", {"a\x1a^Z", "b"}},
                      LineCase{"BeforeCarriageReturn", "a\x1a\r\n", {"a\x1a^Z"}},
                      LineCase{"MidLine", "a\x1a" "b\n", {"a\x1a" "b"}},
                      LineCase{"AloneAtEnd", "a\n\x1a", {"a", "\x1a^Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A line longer than the field: its first characters, then the next line.
TEST(InBuffer, LongerLineIsCutAndTheRestSkipped) {
  EXPECT_EQ(lines_of("abcdef\r\ngh\x1a", CtrlZ::kEndsInput, 4), (std::vector<std::string>{"abcd", "gh"}));
}

}  // namespace
}  // namespace voralex::io
