// Output statements: a list of items that builds one or more records and
// writes them to a numbered stream.
//
//   write(kScreen, {Break{}, " Enter patient's age:  ", NoAdvance{}});
//   write(kLog, {" Patient's age:  ", Iw{age, 3}});
//
// Columns count from 1 at the record's first character (on a screen stream the
// carriage-control character).  Blanks{n} and Tab{n} only move the position:
// the blanks they imply are written only when a later item of the same record
// writes something.  Break{} ends the current record and starts the next; as
// the first item it writes an empty record first.  NoAdvance{}, the last item,
// leaves the last record open as a prompt line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "edit/numedit.h"

namespace voralex::recio {

struct Iw {
  std::int64_t value;
  int w;
};

// A real in w columns with d decimals; a single-precision value is edited to
// the 7 significant digits it carries, a double to 16.
template <class Form>
struct RealField {
  RealField(float v, int width, int decimals) noexcept
      : value(static_cast<double>(v)), w(width), d(decimals), precision(edit::Precision::kSingle) {}
  RealField(double v, int width, int decimals) noexcept
      : value(v), w(width), d(decimals), precision(edit::Precision::kDouble) {}
  double value;
  int w;
  int d;
  edit::Precision precision;
};

using Fw = RealField<struct FixedPoint>;    // Fw.d: fixed-point
using Ew = RealField<struct ExponentForm>;  // Ew.d: exponent form

struct Blanks {
  int n;
};
struct Tab {
  int column;
};
struct Break {};
struct NoAdvance {};

using Item = std::variant<std::string_view, Iw, Fw, Ew, Blanks, Tab, Break, NoAdvance>;

// Writes one output statement to stream `unit`.
void write(int unit, std::initializer_list<Item> items);

}  // namespace voralex::recio
