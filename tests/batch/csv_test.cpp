// Reading and writing CSV records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv/csv.h"
#include "csv/lexer.h"

namespace voralex::csv {
namespace {

// Checks the CSV layer against tables of literal input: cutting bytes into records, scanning with
// a resumable state, splitting a record into fields and writing a field. read_all turns a whole
// RecordReader run into a list of Read values, compared member by member. lex_in_two does the same
// for scan_record, and the byte-by-byte lex gives the expected result. fields_of wraps
// split_fields and also reads back what append_field wrote, so writer and splitter are held to one
// set of quoting rules.
struct Read {
  std::string bytes;
  long line;
  bool open_quote;
  bool operator==(const Read&) const = default;
};

// Clearing bytes after each record keeps one record's text out of the next. A false from next ends
// the loop; the check of failed() then tells the end of the input from a read error.
std::vector<Read> read_all(std::string_view input, std::size_t piece, std::size_t buffer = 1 << 18) {
  MemorySource source(input, piece);
  RecordReader reader(source, buffer);
  std::vector<Read> out;
  std::string bytes;
  RecordInfo info;
  while (reader.next(bytes, info)) {
    out.push_back({bytes, info.line, info.open_quote});
    bytes.clear();
  }
  EXPECT_FALSE(reader.failed());
  return out;
}

// The views may point into scratch, which dies on return, so the fields are copied into strings
// first.
std::vector<std::string> fields_of(std::string_view record, FieldsStatus expected = FieldsStatus::kOk) {
  std::vector<std::string_view> fields;
  std::string scratch;
  EXPECT_EQ(split_fields(record, fields, scratch).status, expected) << record;
  return {fields.begin(), fields.end()};
}

// Every case is read whole, and in pieces of 1, 2 and 3 bytes through a
// 4-byte buffer, so that every record, quote and CR LF crosses a boundary.
TEST(RecordReader, RecordsAndTheirLines) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Read> records;
  };
  const std::vector<Case> cases = {
      {"LF", "a,b\n1,2\n", {{"a,b", 1, false}, {"1,2", 2, false}}},
      {"CR LF", "a,b\r\n1,2\r\n", {{"a,b", 1, false}, {"1,2", 2, false}}},
      {"no line end at the end", "a,b\n1,2", {{"a,b", 1, false}, {"1,2", 2, false}}},
      {"empty lines are counted", "\na\n\r\n\nb\n\n", {{"a", 2, false}, {"b", 5, false}}},
      {"byte-order mark", "\xEF\xBB\xBF" "a\nb\n", {{"a", 1, false}, {"b", 2, false}}},
      {"a mark later is data", "a\n\xEF\xBB\xBF" "b\n", {{"a", 1, false}, {"\xEF\xBB\xBF" "b", 2, false}}},
      {"quoted line ends belong to the field", "\"x\ny\",1\r\nz,\"p\r\nq\"\nlast\n",
       {{"\"x\ny\",1", 1, false}, {"z,\"p\r\nq\"", 3, false}, {"last", 5, false}}},
      {"doubled quotes do not close", "\"a\"\"\n\"\"b\",c\nd\n", {{"\"a\"\"\n\"\"b\",c", 1, false}, {"d", 3, false}}},
      {"a quote inside a field opens nothing", "ab\"c\nd\n", {{"ab\"c", 1, false}, {"d", 2, false}}},
      {"an open quote ends the input", "a\n\"open,\nmore\nlines\n",
       {{"a", 1, false}, {"\"open,\nmore\nlines\n", 2, true}}},
      {"only empty lines", "\n\r\n\n", {}},
      {"nothing", "", {}},
      {"a lone mark", "\xEF\xBB\xBF", {}},
  };
  for (const Case& c : cases) {
    // The largest std::size_t as the piece sets no limit below the input's length.
    EXPECT_EQ(read_all(c.input, static_cast<std::size_t>(-1)), c.records) << c.name;
    for (std::size_t piece : {1, 2, 3}) {
      EXPECT_EQ(read_all(c.input, piece, 4), c.records) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(RecordReader, AnOverlongRecordIsDroppedAndReadingGoesOn) {
  const std::string input = "a\n" + std::string(RecordReader::kMaxRecordBytes + 10, 'x') + "\nb\n";
  MemorySource source(input, 4096);
  RecordReader reader(source, 1000);
  std::string bytes;
  RecordInfo info;
  ASSERT_TRUE(reader.next(bytes, info));
  bytes.clear();
  ASSERT_TRUE(reader.next(bytes, info));
  EXPECT_TRUE(info.too_long);
  EXPECT_EQ(info.line, 2);
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(reader.next(bytes, info));
  EXPECT_EQ(bytes, "b");
  EXPECT_EQ(info.line, 3);
}

// Where the records of `input` end, the LFs inside quotes and the state at
// its end, scanned in two parts cut at `cut`, each resumed from where the
// scan stood.
struct Lexed {
  // Offsets just past each line end: "a,b\n1,2\n" gives 4 and 8. A last record without a line end
  // adds none.
  std::vector<std::size_t> record_ends;
  long quoted_lines = 0;
  QuoteState state = QuoteState::kFieldStart;
  bool operator==(const Lexed&) const = default;
};
// The state passes from one scan to the next, and over the cut, through lexed.state, which
// scan_record updates in place.
Lexed lex_in_two(std::string_view input, std::size_t cut) {
  Lexed lexed;
  std::size_t offset = 0;
  for (std::string_view part : {input.substr(0, cut), input.substr(cut)}) {
    while (!part.empty()) {
      const RecordScan scan = scan_record(part, lexed.state);
      part.remove_prefix(scan.size);
      // Counted over both parts, so that an end found in the second is still a position in the
      // whole input.
      offset += scan.size;
      lexed.quoted_lines += scan.quoted_lines;
      if (scan.record_ended) lexed.record_ends.push_back(offset);
    }
  }
  return lexed;
}

// The scan passes quote-free stretches whole: it must stand where the
// byte-by-byte state machine stands, wherever the bytes are cut.
TEST(Lexer, AScanResumesWhereverTheBytesAreCut) {
  for (const std::string_view input :
       {"a,b\n1,2\n", "x,\"q\nr\",y\n\"\"\"z\n\"\"\",\nw\"v\n", "1,\"2\"x\n3,\"open\nmore", "\"a\"\"\n", ",\n,,\"\n"}) {
    Lexed by_byte;
    for (std::size_t i = 0; i < input.size(); ++i) {
      const LexStep step = lex(by_byte.state, input[i], LineEnds::kEndRecord);
      by_byte.state = step.state;
      if (step.lexeme == Lexeme::kRecordEnd) by_byte.record_ends.push_back(i + 1);
      else if (input[i] == '\n') ++by_byte.quoted_lines;
    }
    // Cuts at 0 and at the full size leave one part empty, so the unsplit scan is checked too.
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      EXPECT_EQ(lex_in_two(input, cut), by_byte) << input << " cut at " << cut;
    }
  }
}

// Commas outside quotes separate, so a record has one field more than it has such commas: an empty
// record has one empty field, and "1," has two. Blanks around a field are kept.
TEST(SplitFields, QuotedAndPlainFields) {
  EXPECT_EQ(fields_of("a,b,c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(fields_of(",,"), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(fields_of(""), (std::vector<std::string>{""}));
  EXPECT_EQ(fields_of("1,"), (std::vector<std::string>{"1", ""}));
  EXPECT_EQ(fields_of("\"a,b\",\"\",\"say \"\"hi\"\"\""), (std::vector<std::string>{"a,b", "", "say \"hi\""}));
  EXPECT_EQ(fields_of("\"x\r\ny\", z "), (std::vector<std::string>{"x\r\ny", " z "}));
  // Of the four quotes the outer two enclose the field and the inner pair stands for one quote.
  EXPECT_EQ(fields_of("\"\"\"\""), (std::vector<std::string>{"\""}));
}

// An error does not stop the split: the fields are still filled, and field is the zero-based index
// of the faulty one. In "2"x the quote closes after 2 and the x is joined on, giving 2x.
TEST(SplitFields, MisplacedQuotesAreReportedWithTheirField) {
  // Shared by all the cases, so each split must replace the fields of the one before.
  std::vector<std::string_view> fields;
  std::string scratch;
  struct Case {
    const char* record;
    FieldsStatus status;
    std::size_t field;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"1,2\"3,4", FieldsStatus::kStrayQuote, 1, {"1", "2\"3", "4"}},
      {"1,\"2\"x,4", FieldsStatus::kTextAfterQuote, 1, {"1", "2x", "4"}},
      {"\"a\"\"b\"c\"d,e", FieldsStatus::kTextAfterQuote, 0, {"a\"bc\"d", "e"}},
      {"1,\"open", FieldsStatus::kOpenQuote, 1, {"1", "open"}},
      {"\"open\"\"", FieldsStatus::kOpenQuote, 0, {"open\""}},
      // Within one record an LF is a byte of the field, as any other.
      {"a\nb,\"c\"\nd", FieldsStatus::kTextAfterQuote, 1, {"a\nb", "c\nd"}},
  };
  for (const Case& c : cases) {
    const FieldsResult r = split_fields(c.record, fields, scratch);
    EXPECT_EQ(r.status, c.status) << c.record;
    EXPECT_EQ(r.field, c.field) << c.record;
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields) << c.record;
  }
}

// A comma, a quote, an LF or a CR calls for quotes; blanks and an empty field do not. A bare CR at
// the end of a record would be taken for part of a CR LF.
TEST(AppendField, QuotesOnlyWhatNeedsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},     {"", ""},
      {" spaced ", " spaced "}, {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& [field, written] : cases) {
    std::string out;
    append_field(out, field);
    EXPECT_EQ(out, written);
    EXPECT_EQ(fields_of(out), std::vector<std::string>{field});
  }
}

}  // namespace
}  // namespace voralex::csv
