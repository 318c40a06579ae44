// Comma-separated values (RFC 4180), read as a stream of records and written
// back field by field.
//
// A record is one physical line, or several when a quoted field holds line
// ends.  Lines end in LF or CR LF; a UTF-8 byte-order mark at the start of the
// input is skipped; empty lines are skipped but counted, so that every record
// knows the physical line it starts on (the first line is 1).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "csv/lexer.h"

namespace voralex::csv {

/// Where the bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Up to `size` bytes into `buffer`: the number read, 0 at the end, or -1
  /// on a read error (errno set).
  virtual long read(char* buffer, std::size_t size) = 0;
  /// Whether read() would return without waiting (bytes, the end or an
  /// error are there).
  [[nodiscard]] virtual bool ready() { return true; }
};

/// A file descriptor, read with read(2), retried on EINTR, and waited for
/// with poll(2) when it is non-blocking.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) noexcept : fd_(fd) {}
  long read(char* buffer, std::size_t size) override;
  /// Asks poll(2), without waiting.
  [[nodiscard]] bool ready() override;

 private:
  int fd_;
};

/// Bytes in memory, handed out at most `piece` at a time (tests use small
/// pieces to cross every buffer boundary).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t piece = static_cast<std::size_t>(-1)) noexcept
      : bytes_(bytes), piece_(piece == 0 ? 1 : piece) {}
  long read(char* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

/// A record's place in the input.
struct RecordInfo {
  long line = 0;            // physical line it starts on
  bool open_quote = false;  // the input ended inside a quoted field
  bool too_long = false;    // longer than RecordReader::kMaxRecordBytes: its bytes were dropped
                            // (and the rest of it is skipped by the next call)
};

/// Splits the input into records without interpreting their fields, in
/// memory bounded by the buffer and the longest record.
class RecordReader {
 public:
  /// A record longer than this is not kept (its bytes are skipped to its end).
  static constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 20;

  explicit RecordReader(ByteSource& source, std::size_t buffer_size = std::size_t{1} << 18);

  /// Appends the next non-empty record's bytes, without its line end, to
  /// `dest` and describes it in `info`.  False at the end of the input, after
  /// a record with an open quote (nothing is read past it), or on a read
  /// error (then failed() is true).  A record is given as too long as soon
  /// as it passes kMaxRecordBytes, before the rest of it is read: the next
  /// call skips that rest first.  `info.line` is set before any byte is
  /// kept, so that it names the record when an allocation fails.
  bool next(std::string& dest, RecordInfo& info);

  /// Whether next() can go on without waiting for the source: bytes are in
  /// the buffer, or the source is ready.
  [[nodiscard]] bool ready() { return begin_ != end_ || finished_ || error_ != 0 || source_.ready(); }
  /// Bytes read from the source so far, and of those the bytes given out in
  /// records, with their line ends and what was skipped: the place in the
  /// input.
  [[nodiscard]] unsigned long long bytes_read() const noexcept { return bytes_read_; }
  [[nodiscard]] unsigned long long position() const noexcept { return bytes_read_ - (end_ - begin_); }

  [[nodiscard]] bool failed() const noexcept { return error_ != 0; }
  [[nodiscard]] int error_number() const noexcept { return error_; }
  /// Physical lines consumed so far.
  [[nodiscard]] long lines() const noexcept { return line_ - 1; }

 private:
  bool fill();  // false at the end of input or on error

  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  long line_ = 1;
  bool started_ = false;   // the byte-order mark has been looked for
  bool finished_ = false;
  int error_ = 0;
  bool skipping_ = false;  // the rest of a too-long record comes first
  QuoteState skip_scan_ = QuoteState::kFieldStart;  // where the lexer stands in that rest
  unsigned long long bytes_read_ = 0;
};

/// How the fields of a record were found.
enum class FieldsStatus {
  kOk,
  kOpenQuote,      // a quoted field is not closed
  kStrayQuote,     // a quote inside a field that does not begin with one
  kTextAfterQuote  // characters between a closing quote and the next comma
};

struct FieldsResult {
  FieldsStatus status = FieldsStatus::kOk;
  std::size_t field = 0;  // the field (from 0) of the first fault
  bool quoted = false;    // the record holds a quote: its fields are not its bytes between the commas
};

/// Cuts a record into its fields, quotes removed and doubled quotes made
/// single.  The views point into `record` or, when the record holds a quote,
/// into `scratch`; both must outlive them.  Every field is delivered
/// even when the result reports a fault.
FieldsResult split_fields(std::string_view record, std::vector<std::string_view>& fields,
                          std::string& scratch);

/// Appends `field` to `out`, quoted when it holds a comma, a quote, a CR or
/// an LF, with its quotes doubled.
void append_field(std::string& out, std::string_view field);

}  // namespace voralex::csv
