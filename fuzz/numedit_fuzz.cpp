// The numeric editors on arbitrary values, widths and decimals, checked
// against the slow exact formatter of numedit_reference.h.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "support/numedit_reference.h"
#include "edit/numedit.h"

namespace {

namespace edit = voralex::edit;
namespace reference = voralex::edit::reference;

// Widths and decimals around and beyond what any field of the program uses.
constexpr int kMinWidth = -2;
constexpr int kMaxWidth = 48;
constexpr int kMinDecimals = -2;
constexpr int kMaxDecimals = 40;

// The editors append; what stood in the string before must stay.
constexpr std::string_view kBefore = "|";

enum class Editor { kInteger, kFixed, kExponent };

void compare(const std::string& got, const std::string& expected, int w, const std::string& what) {
  const std::string field = got.substr(kBefore.size());
  voralex::fuzz::require(got.substr(0, kBefore.size()) == kBefore, "the editor appends", what);
  voralex::fuzz::require(field == expected, "the field matches the reference",
                         what + " gives \"" + field + "\", expected \"" + expected + "\"");
  voralex::fuzz::require(field.size() == static_cast<std::size_t>(w > 0 ? w : 0),
                         "the field is w characters", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto editor = static_cast<Editor>(in.ConsumeIntegralInRange<int>(0, 2));
  const int w = in.ConsumeIntegralInRange<int>(kMinWidth, kMaxWidth);
  std::string got(kBefore);

  if (editor == Editor::kInteger) {
    const auto value = in.ConsumeIntegral<std::int64_t>();
    edit::edit_integer(got, value, w);
    compare(got, reference::integer(value, w), w, "I" + std::to_string(w) + " of " + std::to_string(value));
    return 0;
  }

  const int d = in.ConsumeIntegralInRange<int>(kMinDecimals, kMaxDecimals);
  const bool single = in.ConsumeBool();
  // A single-precision field edits a float's value; the bits are taken as they
  // come, so infinities, NaNs and subnormals turn up as well.
  const double value = single ? static_cast<double>(std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>()))
                              : std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
  const edit::Precision p = single ? edit::Precision::kSingle : edit::Precision::kDouble;

  char shown[64];
  static_cast<void>(std::snprintf(shown, sizeof shown, "%.17g (%s)", value, single ? "single" : "double"));
  const std::string spec = std::to_string(w) + "." + std::to_string(d) + " of " + shown;
  if (editor == Editor::kFixed) {
    edit::edit_fixed(got, value, w, d, p);
    compare(got, reference::fixed(value, w, d, p), w, "F" + spec);
  } else {
    edit::edit_exponent(got, value, w, d, p);
    compare(got, reference::exponent_form(value, w, d, p), w, "E" + spec);
  }
  return 0;
}
