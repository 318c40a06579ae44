// The quote grammar of comma-separated values, byte by byte: the one state
// machine of the record reader (which cuts the input into records) and of
// the field splitter (which cuts a record into fields).  Only a quote at the
// start of a field opens a quoted field; in it, a quote closes the field or,
// doubled, stands for one quote of the value.  Only outside quotes does an
// LF end the record.
//
// The lexer keeps no state of its own: the caller holds the QuoteState and
// hands it back in, so that a scan resumes wherever the bytes were cut.
#pragma once

#include <cstddef>
#include <string_view>

namespace voralex::csv {

/// Where the lexer stands within a record.
enum class QuoteState : unsigned char {
  kFieldStart,     // before a field's first byte
  kInField,        // in a field that does not begin with a quote
  kQuoted,         // in a quoted field
  kQuoteInQuoted,  // just after a quote in a quoted field: its end, or the first of a doubled quote
};

/// What a byte is to the record.
enum class Lexeme : unsigned char {
  kData,            // a byte of the field's value
  kSeparator,       // the comma that ends a field
  kRecordEnd,       // an LF outside quotes, when LFs end records
  kOpeningQuote,    // the quote that opens a quoted field
  kQuote,           // a quote in a quoted field: its end, unless the next byte doubles it
  kDoubledQuote,    // the second of a doubled quote: one quote of the value
  kStrayQuote,      // a quote in a field that does not begin with one (kept in the value)
  kTextAfterQuote,  // a byte between a closing quote and the next comma (kept in the value)
};

/// What an LF outside quotes is: the end of the record (reading the input)
/// or a byte of the field (splitting one record).
enum class LineEnds : bool { kInField, kEndRecord };

struct LexStep {
  QuoteState state;  // the state after the byte
  Lexeme lexeme;     // what the byte was
};

/// The state after byte `c` in `state`, and what `c` is there.
constexpr LexStep lex(QuoteState state, char c, LineEnds line_ends) noexcept {
  const bool record_end = c == '\n' && line_ends == LineEnds::kEndRecord;
  switch (state) {
    case QuoteState::kFieldStart:
      if (c == '"') return {QuoteState::kQuoted, Lexeme::kOpeningQuote};
      break;
    case QuoteState::kInField:
      if (c == '"') return {QuoteState::kInField, Lexeme::kStrayQuote};
      break;
    case QuoteState::kQuoted:
      if (c == '"') return {QuoteState::kQuoteInQuoted, Lexeme::kQuote};
      return {QuoteState::kQuoted, Lexeme::kData};
    case QuoteState::kQuoteInQuoted:
      if (c == '"') return {QuoteState::kQuoted, Lexeme::kDoubledQuote};
      if (c != ',' && !record_end) return {QuoteState::kInField, Lexeme::kTextAfterQuote};
      break;
  }
  if (c == ',') return {QuoteState::kFieldStart, Lexeme::kSeparator};
  if (record_end) return {QuoteState::kFieldStart, Lexeme::kRecordEnd};
  return {QuoteState::kInField, Lexeme::kData};
}

/// How far scan_record() went.
struct RecordScan {
  std::size_t size = 0;       // bytes passed: up to and with the LF that ended the record, else all
  bool record_ended = false;  // an LF outside quotes ended the record
  long quoted_lines = 0;      // LFs inside quoted fields among the bytes passed
};

/// Lexes `bytes` on from `state` up to the end of the record (LineEnds::
/// kEndRecord), and leaves in `state` where the scan stands: kFieldStart
/// after a record's end.  A stretch without quotes is passed whole.
[[nodiscard]] RecordScan scan_record(std::string_view bytes, QuoteState& state) noexcept;

}  // namespace voralex::csv
