/*
 * Turns bytes from a source into CSV records, splits a record into fields, and quotes fields for
 * writing. RecordReader::next pulls bytes through fill into one buffer and follows the quotes only
 * to find where a record ends, so the quotes stay in the text it appends to the caller's string.
 * split_fields then takes that text apart and removes them. The scan state outlives a refill of
 * the buffer, so a record may be cut anywhere by the reads. Once the reader has finished or met a
 * read error, each further call gives false.
 */
#include "csv.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace voralex::batch {

// Gives the bytes read, 0 at the end of input, or -1 with errno set, which fill() picks up. An
// interrupted call is repeated, so a signal is not taken for a failure.
long FdSource::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor left non-blocking by whoever opened it: wait for bytes.
      pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

// With a timeout of 0 the poll only looks. A hang-up or an error on the descriptor also counts as
// ready.
bool FdSource::ready() {
  pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) != 0;  // an error of poll itself: read() will tell
}

// Hands out at most piece_ bytes a call, so one text can arrive in several reads. Once bytes_ is
// used up it gives 0, the end of input.
long MemorySource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min({size, piece_, bytes_.size()});
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<long>(n);
}

// At least 4 bytes: the search for the three-byte mark can hold two and still needs room to read
// more, since a read of size 0 would look like the end of input.
RecordReader::RecordReader(ByteSource& source, std::size_t buffer_size)
    : source_(source), buffer_(std::max<std::size_t>(buffer_size, 4)) {}

// False means either the end of input or a failure; callers tell them apart by error_.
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
    // The fallback keeps error_ non-zero when a source fails without setting errno; otherwise the
    // failure would pass for the end of input.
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

bool RecordReader::next(std::string& dest, RecordInfo& info) {
  if (finished_ || error_ != 0) return false;
  if (!started_) {
    started_ = true;
    // The mark may arrive split over several reads. An input shorter than three bytes leaves the
    // loop at its end, and its bytes are read as data.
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
    // The rest of a too-long record resumes in the state where it was cut, so a line feed inside
    // its quotes is not taken for its end.
    Scan scan = discard ? skip_scan_ : Scan::kFieldStart;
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
          // The part of a record read before the failure is dropped; what the caller had in dest
          // stays.
          dest.resize(start);
          return false;
        }
        finished_ = true;
        break;
      }
      const char* const data = buffer_.data();
      std::size_t p = begin_;
      // The common case: no quote before the line's end.
      if (scan != Scan::kQuoted && scan != Scan::kQuoteInQuoted) {
        const void* lf = std::memchr(data + p, '\n', end_ - p);
        const std::size_t limit = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : end_;
        if (std::memchr(data + p, '"', limit - p) == nullptr) {
          keep(data + p, limit - p);
          // Without quotes the last byte alone settles the state: after a comma a field starts,
          // after anything else one is under way. An empty stretch leaves it unchanged.
          if (limit > p) scan = data[limit - 1] == ',' ? Scan::kFieldStart : Scan::kInField;
          if (lf != nullptr) {
            begin_ = limit + 1;
            ++line_;
            ended_by_lf = true;
            break;
          }
          begin_ = end_;
          if (cut_short()) break;
          continue;
        }
      }
      // A quote somewhere: byte by byte to the record's end or the buffer's.
      std::size_t i = p;
      bool ended = false;
      for (; i < end_ && !ended; ++i) {
        const char c = data[i];
        switch (scan) {
          case Scan::kFieldStart:
            if (c == '"') scan = Scan::kQuoted;
            else if (c == '\n') ended = true;
            else if (c != ',') scan = Scan::kInField;
            break;
          // A quote here is plain text, so in ab"c the next line feed still ends the record.
          case Scan::kInField:
            if (c == ',') scan = Scan::kFieldStart;
            else if (c == '\n') ended = true;
            break;
          case Scan::kQuoted:
            if (c == '"') scan = Scan::kQuoteInQuoted;
            else if (c == '\n') ++line_;
            break;
          // The quote just seen either closed the field or is the first of a doubled pair; the
          // next byte decides, even if it comes with the next refill. At the end of input it
          // counts as closed.
          case Scan::kQuoteInQuoted:
            if (c == '"') scan = Scan::kQuoted;
            else if (c == ',') scan = Scan::kFieldStart;
            else if (c == '\n') ended = true;
            else scan = Scan::kInField;
            break;
        }
      }
      if (ended) {
        // The loop has already stepped past the line feed, so i - 1 is its position.
        keep(data + p, i - 1 - p);  // without the LF
        begin_ = i;
        ++line_;
        ended_by_lf = true;
        break;
      }
      keep(data + p, i - p);
      begin_ = end_;
      if (cut_short()) break;
    }

    if (skipping_) {
      dest.resize(start);
      return true;
    }
    if (discard) {
      if (scan == Scan::kQuoted) finished_ = true;  // the skipped record's quote is never closed
      // The too-long record was reported by the previous call, so its skipped end yields nothing
      // and reading goes on with the next record.
      if (ended_by_lf) continue;
      return false;
    }
    if (scan == Scan::kQuoted) {
      info.open_quote = true;
      finished_ = true;  // nothing past an open quote is read
    } else if (!info.too_long && dest.size() > start && dest.back() == '\r') {
      // Drops the CR of a CRLF line end. A line of CR alone becomes empty and is skipped like
      // other empty ones.
      dest.pop_back();
    }
    if (info.too_long) dest.resize(start);
    if (info.too_long || info.open_quote || dest.size() > start) return true;
    if (!ended_by_lf) return false;  // the end of the input
  }
}

// The views point into `record` or `scratch`, so both must stay unchanged while the fields are in
// use. Faults do not stop the split. An empty record gives one empty field.
FieldsResult split_fields(std::string_view record, std::vector<std::string_view>& fields,
                          std::string& scratch) {
  fields.clear();
  scratch.clear();
  scratch.reserve(record.size());  // never outgrown below, so the views into it stay valid
  FieldsResult result;
  auto fault = [&](FieldsStatus status) {
    // Only the first fault is kept. The current field is not yet pushed, so fields.size() is its
    // index from 0.
    if (result.status == FieldsStatus::kOk) result = {status, fields.size()};
  };
  std::size_t i = 0;
  const std::size_t n = record.size();
  for (;;) {
    if (i < n && record[i] == '"') {
      const std::size_t begin = ++i;
      bool doubled = false;
      bool closed = false;
      std::size_t end = n;
      while (i < n) {
        const std::size_t q = record.find('"', i);
        if (q == std::string_view::npos) break;
        if (q + 1 < n && record[q + 1] == '"') {
          doubled = true;
          i = q + 2;
          continue;
        }
        end = q;
        i = q + 1;
        closed = true;
        break;
      }
      if (!closed) {
        i = n;
        fault(FieldsStatus::kOpenQuote);
      }
      std::size_t after = i;  // characters between the closing quote and the comma
      if (closed && i < n && record[i] != ',') {
        fault(FieldsStatus::kTextAfterQuote);
        const std::size_t comma = record.find(',', i);
        after = comma == std::string_view::npos ? n : comma;
      }
      const std::string_view content = record.substr(begin, end - begin);
      // Only a field with doubled quotes or text after its closing quote needs a copy. "a""b"
      // becomes a"b, and "ab"cd becomes abcd along with a fault.
      if (!doubled && after == i) {
        fields.push_back(content);
      } else {
        const std::size_t from = scratch.size();
        for (std::size_t k = 0; k < content.size(); ++k) {
          scratch.push_back(content[k]);
          if (content[k] == '"') ++k;  // the second of a doubled quote
        }
        scratch.append(record.substr(i, after - i));
        fields.push_back(std::string_view(scratch).substr(from));
        i = after;
      }
      if (i >= n) return result;
      // If this comma ends the record, the next pass adds the empty field after it: "a", gives two
      // fields.
      ++i;  // the comma
    } else {
      const std::size_t comma = record.find(',', i);
      const std::size_t end = comma == std::string_view::npos ? n : comma;
      const std::string_view field = record.substr(i, end - i);
      if (field.find('"') != std::string_view::npos) fault(FieldsStatus::kStrayQuote);
      fields.push_back(field);
      if (comma == std::string_view::npos) return result;
      i = comma + 1;
    }
  }
}

// Quotes a field only if it holds a comma, a quote, a CR or an LF, doubling inner quotes: a"b is
// written "a""b". A bare CR at the end of a row would be dropped by RecordReader::next, hence its
// place in the test.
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

}  // namespace voralex::batch
