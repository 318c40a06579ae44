// The words of a refused data file: what the library's TableError says.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "model/rate_table.h"
#include "voralex/model.h"

namespace voralex::model::detail {

/// The refusal of a data file with more than kLargestDataFile bytes before
/// its Ctrl-Z.
[[nodiscard]] TableError too_large_file();

/// The parts end to end.
[[nodiscard]] std::string join(std::initializer_list<std::string_view> parts);

/// An error of `kind` with `message`, "line N: " before it when `line` > 0.
[[nodiscard]] TableError table_error(TableError::Kind kind, int line, std::string message);

/// The warning of a value that read_rate_table read cut.
[[nodiscard]] TableWarning describe_cut(const CutValue& cut);

/// The error for a fault that read_rate_table found in the rows `t`.
[[nodiscard]] TableError describe_fault(const TableFault& f, const TableRows& t);

}  // namespace voralex::model::detail
