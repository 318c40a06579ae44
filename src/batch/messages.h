// The words voralex-batch and the page say about a patients file: why its
// header is refused, and which of its rows were rejected.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rows.h"

namespace voralex::batch {

/// The lines of the first rejected rows a summary names.
inline constexpr std::size_t kRejectedLinesShown = 10;

/// Why the header of a patients file is refused, in words, or an empty text
/// when it is not: `read` false when the file had no record at all, else
/// the header's record (`header`, `info`).  Accepted, `names` holds its
/// fields (in `scratch` where they needed unquoting) and `columns` where the
/// patient's columns stand.  "no header row: ...", or "line N: " and the
/// fault: too long, not well-formed, or what model::find_patient_columns
/// finds.
[[nodiscard]] std::string header_refusal(bool read, std::string_view header, const RecordInfo& info, Mode mode,
                                         std::vector<std::string_view>& names, std::string& scratch,
                                         Columns& columns);

/// "N of M rows (lines a, b, ...)": `count` rows of `rows`, the first of
/// their lines named (at most kRejectedLinesShown of `lines`), "..." when
/// there are more; `what` after "rows", before the lines (" rejected", or
/// nothing).
[[nodiscard]] std::string rows_of(long count, long rows, std::span<const long> lines, std::string_view what = {});

/// The closing words about rejected rows: "N of M rows rejected (lines
/// ...); their error column says why".
[[nodiscard]] std::string rejected_rows_summary(long rejected, long rows, std::span<const long> lines);

/// The warning about computed rows whose confidence limits do not bracket
/// their probability: "the limits of N of M rows (lines ...) do not bracket
/// the probability (...)".
[[nodiscard]] std::string unordered_rows_summary(long unordered, long rows, std::span<const long> lines);

}  // namespace voralex::batch
