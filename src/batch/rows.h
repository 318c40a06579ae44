// The columns of a patients file and the output rows of one patient.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv.h"
#include "csv/header.h"
#include "plot.h"
#include "voralex/model.h"

namespace voralex::batch {

/// What became of one row.
struct RowOutcome {
  bool computed = false;  // false: rejected, and its output says why
  bool curve = false;     // the curve handed to it was filled
  std::size_t id = 0;     // with ids and the curve filled: which of them is the row's
};

/// Computes rows and appends their output.  One per thread: it keeps its
/// working storage from row to row, so that a row allocates nothing.
class RowWriter {
 public:
  /// Computes through `curves`, which the threads of a run share.
  RowWriter(const Columns& columns, model::CurveCache& curves, Mode mode);

  /// Appends the output of one record (one row, or one per year of follow-up
  /// with the curve).  When `curve` is given and the row is computed, it
  /// receives the patient's yearly cumulative probabilities and label (the
  /// id, or "line N" when there is none or it is empty); with `ids`, only
  /// when the row's id is one of them and not marked in `taken`.
  [[nodiscard]] RowOutcome write(std::string_view record, const RecordInfo& info, std::string& out,
                                 PlotCurve* curve, std::span<const std::string> ids = {},
                                 const std::bitset<kMaxPlotCurves>& taken = {});

  /// Gives back the working storage, after a long row, so that it is not
  /// kept from row to row in every thread.
  void release_storage() noexcept;

 private:
  void append_fields(std::string& out) const;
  void reject(std::string& out, std::string_view why);

  const Columns& columns_;
  model::CurveCache& curves_;
  Mode mode_;
  std::vector<std::string_view> fields_;
  std::string scratch_;
  std::string prefix_;
  std::string why_;
  std::vector<float> cumulative_;
};

}  // namespace voralex::batch
