// Fixed-length texts and the routines over them: UPCASE, STRLEN, ROOTNM.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/escape.h"
#include "base/text.h"
#include "calculator/calculator.h"
#include "model/routines.h"

namespace voralex {
namespace {

using namespace std::string_literals;

// Equality has to be symmetric, so each pair is compared in both orders: the fill must work
// whichever side is shorter.
TEST(TextRules, EqualityBlankFillsTheShorterText) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const std::string blanks80(80, ' ');
  const std::string line78 = "EX" + std::string(76, ' ');
  const Case cases[] = {
      {" ", blanks80, true},
      {"", "    ", true},
      {"EX", line78, true},
      {"EXIT", "EXITS", false},
      {"EXIT", " EXIT", false},
      {"Y", "Y   ", true},
      {"EXIT\t", "EXIT", false},  // only blanks fill
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_equal(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(text_equal(c.b, c.a), c.equal) << "reversed";
  }
}

// Positions count from 1, which leaves 0 free for "not found": in "A.B.C" the first dot is at 2.
TEST(TextRules, IndexGivesFirstPositionOrZero) {
  EXPECT_EQ(text_index("A.B.C", "."), 2U);
  EXPECT_EQ(text_index("RATES", "."), 0U);
  // The sought text is longer than the one searched, so it cannot occur.
  EXPECT_EQ(text_index(",", " ,"), 0U);
  EXPECT_EQ(text_index(" ,", ","), 2U);
}

TEST(TextRules, AssignmentBlankFillsCutsAndShiftsWithinAField) {
  Text<80> field("x"s + std::string(79, 'x'));
  field.sub(1, 80).assign("ABCD");
  EXPECT_EQ(field.view(), "ABCD" + std::string(76, ' '));

  Text<6> part("abcdef");
  // sub() takes the first and last column, both included: 2 to 4 is three characters, so W is
  // dropped and "ef" stays.
  part.sub(2, 4).assign("XYZW");  // cut at the substring's length
  EXPECT_EQ(part.view(), "aXYZef");
  // An empty source still fills the substring with blanks, and only the substring.
  part.sub(2, 4).assign("");
  EXPECT_EQ(part.view(), "a   ef");

  // A later part of the same field, shifted to its front.
  Text<8> line("  12 ab");
  // Source and target overlap in the same storage, so the copy must not overwrite characters it
  // has yet to read. Six characters move to the front and the last two columns turn blank.
  line.ref().assign(line.view().substr(2));
  EXPECT_EQ(line.view(), "12 ab   ");
  line.ref().assign(line.view().substr(3));
  EXPECT_EQ(line.view(), "ab      ");
}

TEST(Upcase, LettersOnlyAndBlankFillsTheRest) {
  Text<9> name("rates.dat");
  // Source and target are the same field, so converting in place must work.
  UPCASE(name, name);
  EXPECT_EQ(name.view(), "RATES.DAT");

  // Codes 96 and 123 lie just outside a..z; bytes above 127 stay as they are.
  const std::string src = "`az{09\xE9\xFF\x7F";
  // The source has nine bytes, so the last three columns must change from # to blanks.
  Text<12> dst("############");
  UPCASE(src, dst);
  EXPECT_EQ(dst.view(), "`AZ{09\xE9\xFF\x7F   ");

  Text<2> shorter("##");
  UPCASE("abcd", shorter);
  EXPECT_EQ(shorter.view(), "AB");
}

// The length is the position of the last byte above the blank. Blanks and control codes before it
// do count, as in "A\tB   ", which gives 3. "A\x80" gives 2 only if bytes are compared as
// unsigned.
TEST(Strlen, TrailingBlanksAndControlCodesDoNotCount) {
  struct Case {
    std::string text;
    int length;
  };
  const Case cases[] = {
      {std::string(80, ' '), 0},
      {"", 0},
      {"AB\t   ", 2},
      {"A\tB   ", 3},
      {" A", 2},
      {"A\x01\x1F\n\0"s, 1},
      {"A\x80", 2},  // high bytes count
      {"!", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(STRLEN(c.text), c.length) << '"' << c.text << '"';
}

TEST(Rootnm, PartBeforeTheFirstDot) {
  struct Case {
    std::string_view name, root;
    int length;
  };
  // The length leaves out blanks at the end of the root but counts those in front: "AB " gives 2
  // and "  R" gives 3. A dot in the first column is itself the root, with length 1.
  const Case cases[] = {
      {"RATES.DAT", "RATES", 5}, {"RATES", "RATES", 5}, {"A.B.C", "A", 1},
      {"AB .DAT", "AB ", 2},     {".DAT", ".", 1},      {"  R.DAT", "  R", 3},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const Text<80> name(c.name);
    // The old contents and the -1 make a case fail if ROOTNM leaves an output unset, even for an
    // empty name.
    Text<80> root("garbage");
    int length = -1;
    ROOTNM(name, root, length);
    EXPECT_EQ(root.view(), Text<80>(c.root).view()) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
  }
}

// The one trimming rule and the one escaper, with what differs between their
// users as the parameter.
TEST(TextRules, TrimAndEscapeByTheirParameter) {
  EXPECT_EQ(trim_blanks("  \tA B\t ", kBlanksOnly), "\tA B\t");
  EXPECT_EQ(trim_blanks("  \tA B\t ", kBlanksAndTabs), "A B");
  EXPECT_EQ(trim_blanks(" \t ", kBlanksAndTabs), "");
  // The explicit count of 6 covers the bytes up to the newline; the zero byte is added separately
  // because a plain literal would end there.
  const std::string bytes = std::string("a\tb\x7F\xE9\n", 6) + std::string(1, '\0');
  EXPECT_EQ(escape_bytes(bytes, kPrintableAscii), "a\\tb\\x7f\\xe9\\x0a\\x00");
  // The same bytes under the other parameter: the tab becomes hex instead of \t, the hex digits
  // are upper case, and the high byte E9 passes through unchanged.
  EXPECT_EQ(escape_bytes(bytes, kControlBytes), "a\\x09b\\x7F\xE9\\x0A\\x00");
}

}  // namespace
}  // namespace voralex
