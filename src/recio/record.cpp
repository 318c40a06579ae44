// Output statements: items into records, records to their stream.
#include "recio/record.h"

#include <string>

#include "recio/state.h"

namespace voralex::recio {

namespace {

// The record under construction: its characters and the column (from 1) at
// which the next item writes.  Blanks between the last character and that
// column are written only when an item writes something there.
class RecordBuilder {
 public:
  void reset() {
    chars_.clear();
    column_ = 1;
  }
  void move_to(int column) { column_ = column < 1 ? 1 : column; }
  void skip(int n) { move_to(column_ + (n > 0 ? n : 0)); }

  // Writes over what stands at the column and extends the record past its end. On an empty record,
  // skip(3) moves to column 4, and putting "AB" pads three blanks to give "   AB", with the column
  // at 6. On "ABCDE", move_to(2) and "xy" give "AxyDE".
  void put(std::string_view s) {
    if (s.empty()) return;
    const auto at = static_cast<std::size_t>(column_ - 1);
    if (chars_.size() < at) chars_.resize(at, ' ');
    // Only characters already in the record are replaced; the rest of s is added at the end. After
    // padding, at is never past the end, so the subtraction cannot wrap.
    const std::size_t overlap = std::min(s.size(), chars_.size() - at);
    chars_.replace(at, overlap, s);
    column_ += static_cast<int>(s.size());
  }

  std::string_view chars() const { return chars_; }
  std::string& scratch() { return scratch_; }

 private:
  std::string chars_;
  std::string scratch_;
  int column_ = 1;
};

RecordBuilder& builder() {
  static RecordBuilder b;
  return b;
}

}  // namespace

void write(int unit, std::initializer_list<Item> items) {
  RecordBuilder& rec = builder();
  // The one builder keeps its text between statements, so each statement must clear it first.
  rec.reset();
  bool no_advance = false;
  for (const Item& item : items) {
    std::visit(
        [&](const auto& it) {
          using T = std::decay_t<decltype(it)>;
          std::string& field = rec.scratch();
          if constexpr (std::is_same_v<T, std::string_view>) {
            rec.put(it);
          } else if constexpr (std::is_same_v<T, Iw>) {
            field.clear();
            edit::edit_integer(field, it.value, it.w);
            rec.put(field);
          } else if constexpr (std::is_same_v<T, Fw>) {
            field.clear();
            edit::edit_fixed(field, it.value, it.w, it.d, it.precision);
            rec.put(field);
          } else if constexpr (std::is_same_v<T, Ew>) {
            field.clear();
            edit::edit_exponent(field, it.value, it.w, it.d, it.precision);
            rec.put(field);
          } else if constexpr (std::is_same_v<T, Blanks>) {
            rec.skip(it.n);
          } else if constexpr (std::is_same_v<T, Tab>) {
            rec.move_to(it.column);
          } else if constexpr (std::is_same_v<T, Break>) {
            detail::emit_record(unit, rec.chars(), false);
            rec.reset();
          } else {
            // A type added to Item without a branch of its own stops the build here.
            static_assert(std::is_same_v<T, NoAdvance>);
            no_advance = true;
          }
        },
        item);
  }
  // The last record is written even when it is empty: an empty list writes one empty record, and a
  // list ending in Break{} writes an empty one after it.
  detail::emit_record(unit, rec.chars(), no_advance);
}

}  // namespace voralex::recio
