// The CSV reader on arbitrary bytes.  The first byte chooses the size of the
// pieces the input arrives in and of the reader's buffer, the rest is the
// input.  Checks that
// - the records, their line numbers and their flags do not depend on how the
//   input is cut into pieces;
// - line numbers rise, and no record starts past the input's last line;
// - every record's fields, written back with the writer and read again, are
//   the same fields, whatever faults the record had;
// - the numbers of the fields read back as themselves after shortest editing;
// - an open quote is reported exactly when the lexer, resumed piece after
//   piece over the input, ends inside quotes, and a record's open quote
//   exactly when the lexer ends inside quotes on its bytes.
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "csv/lexer.h"
#include "fuzz_support.h"
#include "number.h"

namespace {

using namespace voralex::csv;
using namespace voralex::batch;

// The state the lexer ends in over `bytes`, resumed piece after piece.
QuoteState lexed_state(std::string_view bytes, std::size_t piece) {
  QuoteState state = QuoteState::kFieldStart;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view part = bytes.substr(at, piece);
    while (!part.empty()) part.remove_prefix(scan_record(part, state).size);
  }
  return state;
}

bool inside_quotes(std::string_view record) {
  QuoteState state = QuoteState::kFieldStart;
  for (const char c : record) state = lex(state, c, LineEnds::kInField).state;
  return state == QuoteState::kQuoted;
}

struct Record {
  std::string bytes;
  RecordInfo info;
};

std::vector<Record> read_all(std::string_view input, std::size_t piece, std::size_t buffer) {
  MemorySource source(input, piece);
  RecordReader reader(source, buffer);
  std::vector<Record> records;
  Record r;
  while (reader.next(r.bytes, r.info)) {
    records.push_back(r);
    r.bytes.clear();
  }
  voralex::fuzz::require(!reader.failed(), "a memory source never fails");
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using voralex::fuzz::require;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 7;
  const std::size_t buffer = 4 + (data[0] >> 3) % 13;
  const std::string_view input = voralex::fuzz::bytes(data + 1, size - 1);

  const std::vector<Record> whole = read_all(input, input.size() + 1, 1 << 16);
  const std::vector<Record> cut = read_all(input, piece, buffer);
  require(whole.size() == cut.size(), "the same number of records whatever the pieces");
  long lines = 1;
  for (const char c : input) lines += c == '\n' ? 1 : 0;
  long previous = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    require(whole[i].bytes == cut[i].bytes, "the same record bytes whatever the pieces");
    require(whole[i].info.line == cut[i].info.line, "the same line number whatever the pieces");
    require(whole[i].info.open_quote == cut[i].info.open_quote, "the same open quote whatever the pieces");
    require(whole[i].info.line > previous && whole[i].info.line <= lines, "line numbers rise within the input");
    require(!whole[i].info.open_quote || i + 1 == whole.size(), "nothing is read past an open quote");
    require(!whole[i].bytes.empty(), "empty lines are skipped");
    previous = whole[i].info.line;
  }

  // The reader skips a byte-order mark at the start before it lexes.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const std::string_view body = input.starts_with(kByteOrderMark) ? input.substr(kByteOrderMark.size()) : input;
  const bool open_at_end = lexed_state(body, piece) == QuoteState::kQuoted;
  require(open_at_end == (!whole.empty() && whole.back().info.open_quote),
          "an open quote is reported exactly when the lexer ends inside quotes");

  std::vector<std::string_view> fields;
  std::string scratch;
  std::vector<std::string_view> again;
  std::string again_scratch;
  for (const Record& r : whole) {
    const FieldsResult split = split_fields(r.bytes, fields, scratch);
    require(r.info.open_quote == inside_quotes(r.bytes), "a record's open quote is where the lexer ends inside quotes");
    require(split.status != FieldsStatus::kOpenQuote || r.info.open_quote, "only an open record has an open field");
    require(!r.info.open_quote || split.status != FieldsStatus::kOk, "an open record is not well-formed");
    const std::vector<std::string> copies(fields.begin(), fields.end());
    std::string written;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (i > 0) written.push_back(',');
      append_field(written, copies[i]);
    }
    // A record of one empty field is an empty line once written: skipped on reading.
    if (written.empty()) continue;
    // After a first line, so that a field beginning with a byte-order mark is data.
    written.insert(0, "x\n");
    written.push_back('\n');
    const std::vector<Record> back = read_all(written, written.size(), 1 << 16);
    require(back.size() == 2 && !back[1].info.open_quote, "a written record reads back as one record");
    const FieldsResult result = split_fields(back[1].bytes, again, again_scratch);
    require(result.status == FieldsStatus::kOk, "a written record is well-formed");
    require(std::vector<std::string>(again.begin(), again.end()) == copies, "written fields read back equal");

    for (const std::string& f : copies) {
      const Number n = read_number(f);
      if (n.status != NumberStatus::kOk) continue;
      char text[64];
      const auto [end, ec] = std::to_chars(text, text + sizeof text, n.value);
      require(ec == std::errc(), "a number read is finite and can be edited");
      const Number back_value = read_number(std::string_view(text, static_cast<std::size_t>(end - text)));
      require(back_value.status == NumberStatus::kOk && back_value.value == n.value,
              "the shortest edit of a number reads back as the same value");
    }
  }
  return 0;
}
