/*
 * Turns what the caller has read and counted into message text, printing nothing itself. The
 * header check reports success as an empty text and fills the caller's buffers on the way. Both
 * row summaries go through one formatter and add their own endings.
 */
#include "messages.h"

#include <algorithm>

namespace voralex::batch {

std::string header_refusal(bool read, std::string_view header, const RecordInfo& info, Mode mode,
                           std::vector<std::string_view>& names, std::string& scratch, Columns& columns) {
  if (!read) return "no header row: the first row must name the columns age, rr and years";
  const FieldsResult split = split_fields(header, names, scratch);
  std::string fault;
  // Tested before the split's status, so an overlong header is reported by its length even when
  // the split failed too.
  if (info.too_long) {
    fault = "the header is longer than 1 MiB";
  } else if (split.status != FieldsStatus::kOk) {
    fault = "the header is not well-formed CSV (a misplaced quote)";
  } else {
    fault = model::find_patient_columns(names, mode == Mode::kCurve, columns);
  }
  if (fault.empty()) return fault;
  return "line " + std::to_string(info.line) + ": " + fault;
}

std::string rows_of(long count, long rows, std::span<const long> lines, std::string_view what) {
  std::string text = std::to_string(count) + " of " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
  text += what;
  text += count == 1 ? " (line " : " (lines ";
  const std::size_t shown = std::min(lines.size(), kRejectedLinesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(lines[i]);
  }
  // The count may exceed the lines passed in: 12 rows with ten lines given show ten numbers, then
  // the dots.
  if (count > static_cast<long>(shown)) text += ", ...";
  return text + ")";
}

std::string rejected_rows_summary(long rejected, long rows, std::span<const long> lines) {
  return rows_of(rejected, rows, lines, " rejected") +
         (rejected == 1 ? "; its error column says why" : "; their error column says why");
}

std::string unordered_rows_summary(long unordered, long rows, std::span<const long> lines) {
  return "the limits of " + rows_of(unordered, rows, lines) +
         " do not bracket the probability (negative rates in the table, or a very high relative risk)";
}

}  // namespace voralex::batch
