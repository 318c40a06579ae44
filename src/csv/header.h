// The header of a patients file: where the columns that a patient needs
// stand, and the header of the output rows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voralex::batch {

/// What the output rows of a patient are.
enum class Mode {
  kProbability,  // one row per patient: age_reached, probability, error
  kCurve,        // one row per patient and year: year, year_end_age, cumulative_probability, error
};

/// Where the named columns stand in a row.
struct Columns {
  std::size_t count = 0;  // fields of the header
  std::size_t age = 0;
  std::size_t rr = 0;
  std::size_t years = 0;
  std::optional<std::size_t> prevalence;
  std::optional<std::size_t> id;
};

/// Finds the columns in the header's names (any order, any case).  Returns
/// the reason the header is refused, or an empty text: a required column
/// (age, rr, years) missing, a column named twice, or an output column's name.
[[nodiscard]] std::string find_columns(const std::vector<std::string_view>& names, Mode mode,
                                       Columns& columns);

/// Appends the output header: the input's names, then the added columns.
void append_header(std::string& out, const std::vector<std::string_view>& names, Mode mode);

}  // namespace voralex::batch
