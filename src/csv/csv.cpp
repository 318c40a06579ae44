#include "csv/csv.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "csv/lexer.h"
#include "io/descriptor.h"

namespace voralex::csv {

long FdSource::read(char* buffer, std::size_t size) { return io::read_some(fd_, buffer, size); }

bool FdSource::ready() {
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) != 0;  // an error of poll itself: read() will tell
}

long MemorySource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min({size, piece_, bytes_.size()});
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<long>(n);
}

RecordReader::RecordReader(ByteSource& source, std::size_t buffer_size)
    : source_(source), buffer_(std::max<std::size_t>(buffer_size, 4)) {}

bool RecordReader::fill() {
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buffer_.size()) {  // only while looking for the byte-order mark: never full then
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  const long n = source_.read(buffer_.data() + end_, buffer_.size() - end_);
  if (n < 0) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  if (n == 0) return false;
  end_ += static_cast<std::size_t>(n);
  bytes_read_ += static_cast<unsigned long long>(n);
  return true;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// NOLINTNEXTLINE(readability-function-size): the reader's states in one loop over the bytes, a case each
bool RecordReader::next(std::string& dest, RecordInfo& info) {
  if (finished_ || error_ != 0) return false;
  if (!started_) {
    started_ = true;
    while (end_ - begin_ < kByteOrderMark.size() && fill()) {
    }
    if (error_ != 0) return false;
    if (std::string_view(buffer_.data() + begin_, end_ - begin_).starts_with(kByteOrderMark)) {
      begin_ += kByteOrderMark.size();
    }
  }

  const std::size_t start = dest.size();
  for (;;) {  // one physical record; empty ones, and the rest of a too-long one, are skipped
    info = RecordInfo{.line = line_};
    const bool discard = skipping_;
    skipping_ = false;
    QuoteState scan = discard ? skip_scan_ : QuoteState::kFieldStart;
    std::size_t kept = 0;
    bool ended_by_lf = false;
    auto keep = [&](const char* from, std::size_t n) {
      if (discard) return;
      kept += n;
      if (kept > kMaxRecordBytes) {
        info.too_long = true;
        return;
      }
      if (!info.too_long) dest.append(from, n);
    };
    // A record that has just passed the limit is given at once; the next
    // call skips the rest of it.
    auto cut_short = [&] {
      if (!info.too_long) return false;
      skipping_ = true;
      skip_scan_ = scan;
      return true;
    };

    for (;;) {
      if (begin_ == end_ && !fill()) {
        if (error_ != 0) {
          dest.resize(start);
          return false;
        }
        finished_ = true;
        break;
      }
      const char* const data = buffer_.data() + begin_;
      const RecordScan part = scan_record({data, end_ - begin_}, scan);
      line_ += part.quoted_lines;
      if (part.record_ended) {
        keep(data, part.size - 1);  // without the LF
        begin_ += part.size;
        ++line_;
        ended_by_lf = true;
        break;
      }
      keep(data, part.size);
      begin_ = end_;
      if (cut_short()) break;
    }

    if (skipping_) {
      dest.resize(start);
      return true;
    }
    if (discard) {
      if (scan == QuoteState::kQuoted) finished_ = true;  // the skipped record's quote is never closed
      if (ended_by_lf) continue;
      return false;
    }
    if (scan == QuoteState::kQuoted) {
      info.open_quote = true;
      finished_ = true;  // nothing past an open quote is read
    } else if (!info.too_long && dest.size() > start && dest.back() == '\r') {
      dest.pop_back();
    }
    if (info.too_long) dest.resize(start);
    if (info.too_long || info.open_quote || dest.size() > start) return true;
    if (!ended_by_lf) return false;  // the end of the input
  }
}

FieldsResult split_fields(std::string_view record, std::vector<std::string_view>& fields,
                          std::string& scratch) {
  fields.clear();
  scratch.clear();
  FieldsResult result;
  // Without a quote, the fields are the pieces between the commas.
  if (record.find('"') == std::string_view::npos) {
    std::size_t from = 0;
    for (std::size_t comma = record.find(','); comma != std::string_view::npos; comma = record.find(',', from)) {
      fields.push_back(record.substr(from, comma - from));
      from = comma + 1;
    }
    fields.push_back(record.substr(from));
    return result;
  }
  // With quotes, byte by byte, every value built in `scratch`.  A value is
  // never longer than its bytes, so `scratch` is never outgrown and the
  // views into it stay valid.
  result.quoted = true;
  scratch.reserve(record.size());
  std::size_t from = 0;  // where the field's value begins in `scratch`
  auto fault = [&](FieldsStatus status) {
    if (result.status != FieldsStatus::kOk) return;
    result.status = status;
    result.field = fields.size();
  };
  QuoteState state = QuoteState::kFieldStart;
  for (const char c : record) {
    const LexStep step = lex(state, c, LineEnds::kInField);
    state = step.state;
    switch (step.lexeme) {
      case Lexeme::kSeparator:
        fields.push_back(std::string_view(scratch).substr(from));
        from = scratch.size();
        break;
      case Lexeme::kStrayQuote:
        fault(FieldsStatus::kStrayQuote);
        scratch.push_back(c);
        break;
      case Lexeme::kTextAfterQuote:
        fault(FieldsStatus::kTextAfterQuote);
        scratch.push_back(c);
        break;
      case Lexeme::kData:
      case Lexeme::kDoubledQuote:
        scratch.push_back(c);
        break;
      case Lexeme::kOpeningQuote:
      case Lexeme::kQuote:
      case Lexeme::kRecordEnd:  // not with LineEnds::kInField
        break;
    }
  }
  if (state == QuoteState::kQuoted) fault(FieldsStatus::kOpenQuote);
  fields.push_back(std::string_view(scratch).substr(from));
  return result;
}

void append_field(std::string& out, std::string_view field) {
  bool plain = true;
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
}

}  // namespace voralex::csv
