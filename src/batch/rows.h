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
#include "plot.h"
#include "voralex/model.h"

namespace voralex::batch {

// The patients file's records and fields, from the CSV layer.
using csv::append_field;
using csv::ByteSource;
using csv::FdSource;
using csv::FieldsResult;
using csv::FieldsStatus;
using csv::MemorySource;
using csv::RecordInfo;
using csv::RecordReader;
using csv::split_fields;

/// What the output rows of a patient are.
enum class Mode {
  kProbability,  // one row per patient: model::result_columns(false)
  kCurve,        // one row per patient and year: model::result_columns(true)
};

/// Where the columns a patient needs stand (model::find_patient_columns).
using Columns = model::PatientColumns;

/// Appends the output header: the input's names, then the results' columns
/// (with the limits' when `columns` has rr_lower and rr_upper).
void append_header(std::string& out, const std::vector<std::string_view>& names, Mode mode, const Columns& columns);

/// What became of one row.
struct RowOutcome {
  bool computed = false;  // false: rejected, and its output says why
  bool curve = false;     // the curve handed to it was filled
  std::size_t id = 0;     // with ids and the curve filled: which of them is the row's
  bool limits_unordered = false;  // computed, and its limits do not bracket its probability
};

/// A record of a block, as the reader gave it.
struct BlockRecord {
  std::string_view bytes;
  RecordInfo info;
};

/// Computes rows and appends their output.  One per thread: it keeps its
/// working storage from row to row, so that a row allocates nothing.
///
/// Rows are read and computed a block at a time (read), then written one by
/// one (emit): the patients of a block are computed in one call, so that
/// those met again share a curve and the block's lookups of the shared
/// curves overlap.
class RowWriter {
 public:
  /// The most records of a block.
  static constexpr std::size_t kBlockRows = 64;

  /// Computes through `curves`, which the threads of a run share.
  RowWriter(const Columns& columns, model::CurveCache& curves, Mode mode);

  /// Appends the output of one record (one row, or one per year of follow-up
  /// with the curve).  When `curve` is given and the row is computed, it
  /// receives the patient's yearly cumulative probabilities and label (the
  /// id, or "line N" when there is none or it is empty); with `ids`, only
  /// when the row's id is one of them and not marked in `taken`.  The same
  /// as read() of the one record and emit() of it.
  [[nodiscard]] RowOutcome write(std::string_view record, const RecordInfo& info, std::string& out,
                                 PlotCurve* curve, std::span<const std::string> ids = {},
                                 const std::bitset<kMaxPlotCurves>& taken = {});

  /// Reads the records of a block (at most kBlockRows) and computes their
  /// patients, in place of the block read before.  `plot` says whether
  /// emit() may be given curves for the plot: with `ids`, for rows whose id
  /// is one of them and not marked in `taken` (a later emit() may have
  /// marked more; none may be unmarked).
  void read(std::span<const BlockRecord> records, bool plot, std::span<const std::string> ids,
            const std::bitset<kMaxPlotCurves>& taken);

  /// Appends the output of the block's record `i`, as write() describes;
  /// `curve` is given only when read() was told `plot`.
  [[nodiscard]] RowOutcome emit(std::size_t i, std::string& out, PlotCurve* curve,
                                std::span<const std::string> ids, const std::bitset<kMaxPlotCurves>& taken);

  /// Gives back the working storage, after a long row, so that it is not
  /// kept from row to row in every thread.
  void release_storage() noexcept;

 private:
  // A record of the block read: its output as far as it is known.
  struct Pending {
    std::size_t text = 0;  // in text_: a rejected row's whole output, or a patient's fields
    std::size_t text_size = 0;
    std::size_t label = 0;  // in text_: the id, when the row may give the plot its curve
    std::size_t label_size = 0;
    long line = 0;
    std::size_t patient = kRejected;  // in patients_
    std::size_t id = kNoId;           // which of the plot's ids is the row's
  };
  static constexpr std::size_t kRejected = static_cast<std::size_t>(-1);
  static constexpr std::size_t kNoId = static_cast<std::size_t>(-1);

  // Reads one record into the block; true when its patient's curve is wanted.
  bool read_one(const BlockRecord& record, bool plot, std::span<const std::string> ids,
                const std::bitset<kMaxPlotCurves>& taken);
  void append_fields(std::string& out) const;
  // A rejected row's output: its fields, then the empty results and why.
  void reject(std::string& out, std::string_view why) const;
  void append_error(std::string& out, std::string_view why) const;
  // The results' values of a computed row (at `point` in a row by year), in
  // the columns' order.
  void append_values(std::string& out, const model::Result& result, const model::CurvePoint& point) const;

  const Columns& columns_;
  model::CurveCache& curves_;
  Mode mode_;
  std::vector<model::ResultValue> values_;  // the results' columns of the mode
  std::vector<std::string_view> fields_;
  // The record read, while its fields are the header's number and written
  // back as its bytes (append_fields).
  std::optional<std::string_view> plain_record_;
  std::string scratch_;
  std::string why_;
  std::string text_;
  std::vector<Pending> pending_;
  std::vector<model::Patient> patients_;
  std::vector<model::Result> results_;
  std::vector<std::vector<float>> cumulative_;  // by patient, when the block's curves were computed
  std::vector<std::vector<float>> lower_;       // the same at the ends of the limits, when the rows have them
  std::vector<std::vector<float>> upper_;
  bool block_curves_ = false;
};

}  // namespace voralex::batch
