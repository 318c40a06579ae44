// The matching of a header's names against the columns a patient needs, and
// the words voralex-batch, the page and the Python package refuse it in.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voralex/model.h"

namespace voralex::model {
namespace {

constexpr std::optional<std::size_t> kNo;

std::vector<std::string_view> split(std::string_view header) {
  std::vector<std::string_view> names;
  for (std::size_t from = 0;;) {
    const std::size_t comma = header.find(',', from);
    names.push_back(header.substr(from, comma - from));
    if (comma == std::string_view::npos) return names;
    from = comma + 1;
  }
}

// Every fault of a header found at once, by position, whatever a front end
// refuses first: the first and the second naming of each column (none
// again for id), the first name of the results' columns.
TEST(ColumnMatch, FindsEveryNamingAndEveryResultsColumn) {
  using P = ColumnMatch::Places;
  struct Case {
    std::string_view header;
    bool per_year;
    std::string_view numbering;
    P first, again;
    std::optional<std::size_t> output_named;
    std::vector<std::string_view> lacking;
  };
  const Case cases[] = {
      {"age,rr,years", false, "", {0, 1, 2, kNo, kNo, kNo, kNo}, {}, kNo, {}},
      {"ID,Years,RR,Age,Prevalence,RR_UPPER,rr_lower", false, "", {3, 2, 1, 4, 0, 6, 5}, {}, kNo, {}},
      // Named again: each column's second name, in any case; id may repeat.
      {"rr,age,rr,AGE,id,Id,years,Years,years", false, "", {1, 0, 6, kNo, 4, kNo, kNo},
       {3, 2, 7, kNo, kNo, kNo, kNo}, kNo, {}},
      // Nothing around a name: blanks, a byte-order mark, a separator.
      {" age,rr\t,\xEF\xBB\xBFyears,age;rr", false, "", {}, {}, kNo, {"age", "rr", "years"}},
      {"rr", false, "", {kNo, 0, kNo, kNo, kNo, kNo, kNo}, {}, kNo, {"age", "years"}},
      {"", false, "", {}, {}, kNo, {"age", "rr", "years"}},
      // The results' columns: a patient's row, or a curve's rows, with the
      // limits' columns only when a name is one of the limits.
      {"age,rr,years,x,Probability,error", false, "", {0, 1, 2, kNo, kNo, kNo, kNo}, {}, 4, {}},
      {"year,age,rr,years", false, "", {1, 2, 3, kNo, kNo, kNo, kNo}, {}, kNo, {}},
      {"age,rr,years,Year_End_Age,year", true, "", {0, 1, 2, kNo, kNo, kNo, kNo}, {}, 3, {}},
      {"age,rr,years,probability_upper", false, "", {0, 1, 2, kNo, kNo, kNo, kNo}, {}, kNo, {}},
      {"age,rr,years,probability_upper,rr_upper", false, "", {0, 1, 2, kNo, kNo, kNo, 4}, {}, 3, {}},
      {"age,rr,years,rr_lower,cumulative_probability_lower", true, "", {0, 1, 2, kNo, kNo, 3, kNo}, {}, 4, {}},
      // A caller's numbering column, refused only when no name is id.
      {"Patient,age,rr,years", true, "patient", {1, 2, 3, kNo, kNo, kNo, kNo}, {}, 0, {}},
      {"patient,age,rr,years,id", true, "patient", {1, 2, 3, kNo, 4, kNo, kNo}, {}, kNo, {}},
      {"patient,age,rr,years", true, "", {1, 2, 3, kNo, kNo, kNo, kNo}, {}, kNo, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header));
    const ColumnMatch m = match_patient_columns(split(c.header), c.per_year, c.numbering);
    EXPECT_EQ(m.first, c.first);
    EXPECT_EQ(m.again, c.again);
    EXPECT_EQ(m.output_named, c.output_named);
    EXPECT_EQ(m.lacking(), c.lacking);
  }
}

// voralex-batch's words choose the first fault as the names are read: a
// results' column or a column named again, whichever comes first; then the
// lacking columns; then a limit alone.  (The words of each fault, with its
// guesses, are tested on voralex-batch's header refusals.)
TEST(ColumnMatch, TheBatchRefusesTheFirstFaultAsTheNamesAreRead) {
  struct Case {
    std::string_view header;
    bool per_year;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"rr,age,rr,age,years", false, "the header names the column rr twice"},
      {"age,rr,years,error,age", false, "the header names the column \"error\", which the output adds"},
      {"age,rr,years,age,error", false, "the header names the column age twice"},
      {"rr,rr,probability", false, "the header names the column rr twice"},
      {"rr_lower,age,rr,years,year", true, "the header names the column \"year\", which the output adds"},
      {"rr_lower,rr", false, "the header lacks the columns age, years; it names \"rr_lower\", \"rr\""},
      {"rr_upper,age,rr,years", false, "the header names the column rr_upper without rr_lower"},
      {"id,age,rr,years,id,patient", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header));
    PatientColumns columns;
    EXPECT_EQ(find_patient_columns(split(c.header), c.per_year, columns), c.refusal);
  }
  PatientColumns columns;
  ASSERT_EQ(find_patient_columns(split("Id,x,YEARS,rr,age,prevalence,rr_upper,rr_lower,id"), false, columns), "");
  EXPECT_EQ(columns.count, 9U);
  EXPECT_EQ(std::vector<std::size_t>({columns.age, columns.rr, columns.years}), std::vector<std::size_t>({4, 3, 2}));
  EXPECT_EQ(columns.prevalence, 5U);
  EXPECT_EQ(columns.id, 0U);
  EXPECT_EQ(columns.rr_lower, 7U);
  EXPECT_EQ(columns.rr_upper, 6U);
}

}  // namespace
}  // namespace voralex::model
