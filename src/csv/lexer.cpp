/*
 * Passes over the bytes of one record, with memchr when no quote precedes the first LF, else
 * through lex() byte by byte. The caller's state lets a record go on over several calls.
 */
#include "csv/lexer.h"

#include <cstring>

namespace voralex::csv {

RecordScan scan_record(std::string_view bytes, QuoteState& state) noexcept {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  // The common case: outside quotes, and no quote before the line's end.
  if (state != QuoteState::kQuoted && state != QuoteState::kQuoteInQuoted) {
    const void* const lf = std::memchr(data, '\n', size);
    const std::size_t limit = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
    if (std::memchr(data, '"', limit) == nullptr) {
      if (lf != nullptr) {
        state = QuoteState::kFieldStart;
        return {.size = limit + 1, .record_ended = true};
      }
      // After "a," a quote that begins the next bytes opens a field; after "a" it is a stray one.
      // Empty input leaves the state alone.
      if (limit > 0) state = data[limit - 1] == ',' ? QuoteState::kFieldStart : QuoteState::kInField;
      return {.size = size};
    }
  }
  // A quote somewhere: byte by byte.
  RecordScan scan;
  for (std::size_t i = 0; i < size; ++i) {
    const LexStep step = lex(state, data[i], LineEnds::kEndRecord);
    state = step.state;
    if (step.lexeme == Lexeme::kRecordEnd) {
      scan.size = i + 1;
      scan.record_ended = true;
      return scan;
    }
    // An LF that ended the record has returned above, so this one is quoted.
    if (data[i] == '\n') ++scan.quoted_lines;
  }
  scan.size = size;
  return scan;
}

}  // namespace voralex::csv
