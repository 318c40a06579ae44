// Reading typed answers and data lines: GETENT and INTERPRE.
#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "model/routines.h"

namespace voralex {
namespace {

using namespace std::string_literals;

// Marks a slot that INTERPRE has not stored into. No case expects -777 as a value, so a slot still
// holding it was left alone.
constexpr float kUntouched = -777.0F;
constexpr float kFltMax = std::numeric_limits<float>::max();

struct Outcome {
  int status;
  std::array<float, 5> val;
  Text<78> line;
};

// INTERPRE works on out.line itself, so the returned line is what remains after reading. The slots
// are filled with the marker because the zeros from {} would look like a real result, such as that
// of "-". There are five slots, so n must not exceed 5.
Outcome interpret(std::string_view typed, int n) {
  Outcome out{0, {}, Text<78>(typed)};
  out.val.fill(kUntouched);
  out.status = INTERPRE(out.line, out.val, n);
  return out;
}

TEST(Interpre, ReadsOneValue) {
  struct Case {
    std::string typed;
    float value;
  };
  // With six implied decimals, "1234567890123.5" is cut to its first twelve characters,
  // 123456789012, and becomes 123456.789012. In "25E1" plus eight tabs the point is the thirteenth
  // character, so 25 becomes 0.000025 and E1 makes it 0.00025. Nine digits are read without a
  // point: 123456789 is stored as 123456792, the nearest single-precision value.
  const Case cases[] = {
      {"45", 45.0F},
      {"  45 years", 45.0F},
      {"1,5", 1.0F},  // a comma always separates
      {",5", 0.0F},   // an empty entry
      {"0012", 12.0F},
      {"-", 0.0F},
      {"+", 0.0F},
      {"1234567890", 123456792.0F},  // the tenth digit is not read
      {"12345678901234567890", 123456792.0F},
      {"40\t44", 4044.0F},  // a tab is no separator, and is ignored
      // base#digits
      {"16#1F", 31.0F},
      {"#FF", 255.0F},
      {"-16#1f", -31.0F},
      {"+2#1010", 10.0F},
      {"36#Z", 35.0F},
      {"#7FFFFFFF", 2147483648.0F},
      {"-#8000000", -134217728.0F},
      {"-#80000000", -134217728.0F},  // ten characters: the last is not read
      // reals
      {".", 0.0F},
      {"-.", 0.0F},
      {".5", 0.5F},
      {"-.5", -0.5F},
      {"+5.", 5.0F},
      {"45.0", 45.0F},
      {"0.1", 0.1F},
      {"4.\t5", 4.5F},
      {"3.14159265358979", 3.1415926535F},
      {"1.234567890123456789", 1.2345678901F},  // twenty characters
      {"1.e3", 1000.0F},
      {"1.5D2", 150.0F},
      {"1.5d-1", 0.15F},
      {"2.5E+1", 25.0F},
      {"1.5+2", 150.0F},
      {"1.5-2", 0.015F},
      // no "." among the first twelve characters: six implied decimals
      {"1234567890123.5", 123456.789012F},
      {"1\t\t\t\t\t\t\t\t\t\t\t.5", 0.000001F},
      {"25E1\t\t\t\t\t\t\t\t.", 0.00025F},
      // the limits of single precision
      {"3.4028234E38", kFltMax},
      {"-34028234+37.", -kFltMax},  // six implied decimals, then the exponent
      {"34028234.E31", kFltMax},
      {"1.0E-40", 1.0E-40F},
      {"7.1E-46", std::numeric_limits<float>::denorm_min()},
      {"1.0E-50", 0.0F},
      {"1.E-999999999", 0.0F},
      {".E9999999999", 0.0F},
  };
  for (const auto& c : cases) {
    const Outcome out = interpret(c.typed, 1);
    EXPECT_EQ(out.status, 0) << '"' << c.typed << '"';
    // The comparison is exact, with no tolerance. It cannot tell 0.0 from -0.0, so the sign of a
    // zero needs a test of its own.
    EXPECT_EQ(out.val[0], c.value) << '"' << c.typed << '"';
    // Text after the first entry, such as the 5 in "1,5", must not reach the second slot when n is
    // 1.
    EXPECT_EQ(out.val[1], kUntouched) << '"' << c.typed << '"';
  }
}

TEST(Interpre, UnderflowKeepsTheSign) {
  const Outcome out = interpret("-1.0E-50", 1);
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(out.val[0], 0.0F);
  EXPECT_TRUE(std::signbit(out.val[0]));
}

TEST(Interpre, RejectsWhatIsNoNumber) {
  // Several entries sit just past a limit. 3.4028235E38 is refused although it would round to the
  // largest float, because its decimal value is already above it. "#80000000" is 2147483648, one
  // more than a signed 32-bit number holds, and "36#ZZZZZZ" is 2176782335. Bases 1 and 37 lie just
  // outside the accepted 2 to 36.
  const std::string cases[] = {
      "", std::string(78, ' '), "forty", "NAN", "INF.",
      "1e3",  // an exponent needs a "." in the entry
      "1-2", "+-1", "1.2.3", "1.5X", "1.0E5.",
      "1.5E", "1.5E+", "1.5+", "1.5E+-2",
      "3.5E38", "3.4028235E38", "3.4028235+38", ".34028235E39", "1.E999999999",
      "#80000000", "36#ZZZZZZ", "16#", "#", "1#1", "37#1", "2#2", "16#1G", "16#-1", "1#",
      "123456789012345678901",  // 21 characters
  };
  for (const auto& typed : cases) {
    const Outcome out = interpret(typed, 1);
    EXPECT_EQ(out.status, 1) << '"' << typed << '"';
    EXPECT_EQ(out.val[0], kUntouched) << '"' << typed << '"';
  }
}

TEST(Interpre, RecognisesExitOnTheWholeLine) {
  struct Case {
    std::string_view typed;
    int status;
  };
  // Letter case does not matter, but a leading blank, a trailing tab or a second word makes the
  // line an ordinary entry, which then fails as a number with status 1.
  const Case cases[] = {
      {"EXIT", 2}, {"EX", 2},       {"exit", 2},  {"Ex", 2},    {"eXiT", 2},
      {" EXIT", 1}, {"EXIT NOW", 1}, {"EXI", 1},   {"EXITS", 1}, {"EXIT\t", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(interpret(c.typed, 1).status, c.status) << c.typed;
}

TEST(Interpre, ReadsSeveralValuesAndKeepsThoseReadBeforeAFailure) {
  constexpr float U = kUntouched;
  struct Case {
    std::string_view typed;
    int n;
    int status;
    std::array<float, 5> val;
  };
  // A blank ends an entry without taking a comma that follows it, so "1 ,2" reads 1, an empty
  // entry as 0, then 2. In "1, 2" the comma ends the entry and the blank after it is skipped.
  // After "5," nothing is left, which is a failure and not another empty entry.
  const Case cases[] = {
      {"40 44 1234.5 567.8 12.3", 5, 0, {40, 44, 1234.5F, 567.8F, 12.3F}},
      {"40,44,1234.5,567.8,12.3", 5, 0, {40, 44, 1234.5F, 567.8F, 12.3F}},
      {"40 44 1234.5 567.8 12.3 anything", 5, 0, {40, 44, 1234.5F, 567.8F, 12.3F}},
      {"40 44 1234.5 567.8", 5, 1, {40, 44, 1234.5F, 567.8F, U}},
      {"40 44 forty 1 2", 5, 1, {40, 44, U, U, U}},
      {"40 44 1.5E 1 2", 5, 1, {40, 44, U, U, U}},
      {"1 ,2", 3, 0, {1, 0, 2, U, U}},
      {"1,,2", 3, 0, {1, 0, 2, U, U}},
      {"1, 2", 2, 0, {1, 2, U, U, U}},
      {",5", 2, 0, {0, 5, U, U, U}},
      {"5,", 2, 1, {5, U, U, U, U}},
      {"1 2 x", 2, 0, {1, 2, U, U, U}},
  };
  for (const auto& c : cases) {
    const Outcome out = interpret(c.typed, c.n);
    EXPECT_EQ(out.status, c.status) << c.typed;
    // All five slots are compared, so a store past n or after the failing entry is caught too.
    for (std::size_t i = 0; i < c.val.size(); ++i) {
      EXPECT_EQ(out.val[i], c.val[i]) << c.typed << ", VAL(" << i + 1 << ")";
    }
  }
}

TEST(Interpre, UpcasesAndConsumesTheLineInPlace) {
  // The entry goes together with its leading blanks and the separator behind it; the unread rest
  // stays, upcased and moved to the front.
  EXPECT_EQ(interpret("  12 abc,def", 1).line.view(), Text<78>("ABC,DEF").view());
  EXPECT_EQ(interpret("7 abc def", 2).line.view(), Text<78>("DEF").view());
  EXPECT_EQ(interpret("1 2", 2).line.view(), std::string(78, ' '));
  EXPECT_EQ(interpret("exit", 1).line.view(), Text<78>("EXIT").view());
}

TEST(Interpre, LeavesTheFloatingPointFlagsAsTheyWere) {
  // Underflow and inexact are left out, so this test says nothing about those two flags.
  constexpr int kFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
  std::feclearexcept(FE_ALL_EXCEPT);
  for (const char* typed : {"3.5E38", "1.E999999999", "3.4028235E38", "3.4028234E38", "1.0E-50",
                            "1.0E-40", "#80000000", "1234567890"}) {
    interpret(typed, 1);
    // Flags are sticky and not cleared between entries, so after one failure the later entries
    // fail as well; the first one reported is the cause.
    EXPECT_EQ(std::fetestexcept(kFaults), 0) << typed;
  }
  // The opposite direction: a flag raised beforehand must survive a call that refuses an
  // out-of-range number.
  std::feraiseexcept(FE_DIVBYZERO);
  interpret("3.5E38", 1);
  EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(Getent, BlankTextGivesNoEntryAndChangesNothing) {
  Text<10> text("          ");
  Text<20> entry("old");
  EXPECT_EQ(GETENT(text, entry), 1);
  EXPECT_EQ(text.view(), std::string(10, ' '));
  EXPECT_EQ(entry.view(), Text<20>("old").view());

  // A zero-length text with a null pointer counts as blank.
  EXPECT_EQ(GETENT(TextRef(nullptr, 0), entry), 1);
}

TEST(Getent, EntryLongerThanItsFieldLeavesTheTextShifted) {
  // The entry A to U has 21 characters, one more than the field. Its first 20 are copied and the
  // leading blanks are gone, but the entry itself stays in the text.
  Text<30> text("  ABCDEFGHIJKLMNOPQRSTU 5");
  Text<20> entry;
  EXPECT_EQ(GETENT(text, entry), 1);
  EXPECT_EQ(entry.view(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(text.view(), Text<30>("ABCDEFGHIJKLMNOPQRSTU 5").view());
}

TEST(Getent, EntryRunningToTheEndOfTheText) {
  // Exactly 20 characters fit, and the end of the text ends the entry without a separator.
  Text<20> text("ABCDEFGHIJKLMNOPQRST");
  Text<20> entry;
  EXPECT_EQ(GETENT(text, entry), 0);
  EXPECT_EQ(entry.view(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(text.view(), std::string(20, ' '));
}

}  // namespace
}  // namespace voralex
