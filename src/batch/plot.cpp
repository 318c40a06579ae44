#include "plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace voralex::batch {
namespace {

constexpr double kWidth = 800;
constexpr double kHeight = 470;
constexpr double kLeft = 70;     // room for the probability labels
constexpr double kRight = 560;   // the legend stands to the right of the plot area
constexpr double kTop = 60;      // room for the title and the table's name
constexpr double kBottom = 410;  // room for the age labels
constexpr double kLegendLabel = kRight + 58;  // where a legend label begins
constexpr double kLegendRow = 24;             // from one legend entry to the next
constexpr double kMarkerGap = 30;             // the least room between the markers of one curve

// How much of a text is shown, in tenths of the font's size as estimated by
// `advance`: a longer text is cut and an ellipsis put in its place.  A label
// also stays inside the legend's clip whatever its glyphs' true widths.
constexpr int kLabelWidth = 140;      // the legend's room, 178 points at 12 points a letter
constexpr int kTableNameWidth = 330;  // the plot area's width beside "Rate table: "
constexpr int kEllipsisWidth = 10;

// Twelve colours that stay apart from one another on white.  A curve's
// marker shape and line style tell it apart in grey as well: the first six
// are solid with filled markers, the second six dashed with hollow ones.
constexpr std::array<const char*, kMaxPlotCurves> kColours = {
    "#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00", "#56b4e9",
    "#000000", "#882255", "#332288", "#999933", "#aa4499", "#44aa99"};
constexpr std::size_t kShapes = 6;
constexpr const char* kDashes = "7 4";

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
  std::array<char, 200> text{};
  const int n = std::snprintf(text.data(), text.size(), pattern, a, b, c, d);
  return std::string(text.data(), static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(text.size()) - 1)));
}

// One character of a text from the input, as it goes into the picture.
struct Piece {
  std::string_view xml;  // the character, escaped; points into the text or at a constant
  int width = 0;         // its estimated advance, in tenths of the font's size
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

// The code point of the well-formed UTF-8 sequence at the start of `text`
// and its length, or a length of 0.
struct Decoded {
  std::uint32_t code = 0;
  std::size_t length = 0;
};
Decoded decode(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(0);
  std::size_t n = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  if (b < 0x80) return {b, 1};
  if (b >= 0xC2 && b <= 0xDF) n = 2, code = b & 0x1FU, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, code = b & 0x0FU, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, code = b & 0x07U, min = 0x10000;
  else return {};
  if (text.size() < n) return {};
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0U) != 0x80U) return {};
    code = (code << 6U) | (byte(i) & 0x3FU);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, n};
}

// Characters that become U+FFFD: those XML 1.0 forbids (the controls other
// than tab, line feed and carriage return, U+FFFE and U+FFFF), the other
// controls, which show nothing in a label, and the bidirectional embeddings,
// overrides and isolates, which would reorder the text around them.
bool replaced(std::uint32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// A character's advance in a sans-serif font, in tenths of the font's size,
// roughly and rather more than less: a full em for the wide and full-width
// ranges of East Asian scripts, the pictographs and the widest letters, less
// for capitals, least for the narrow letters and marks.
int advance(std::uint32_t c) noexcept {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                    (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
  if (wide || c == 'M' || c == 'W' || c == 'm' || c == 'w' || c == '@' || c == '%') return 10;
  if (c >= 'A' && c <= 'Z') return 8;
  if (c < 0x80 && std::string_view(" !'(),./:;I[]fijlrt|").find(static_cast<char>(c)) != std::string_view::npos) {
    return 4;
  }
  return 7;
}

std::vector<Piece> pieces_of(std::string_view text) {
  std::vector<Piece> pieces;
  while (!text.empty()) {
    const Decoded d = decode(text);
    const std::size_t used = d.length == 0 ? 1 : d.length;  // a byte that is not UTF-8 goes alone
    Piece p{text.substr(0, used), advance(d.code)};
    if (d.length == 0 || replaced(d.code)) {
      p.xml = kReplacement;
      p.width = 10;
    } else if (d.code == '&') {
      p.xml = "&amp;";
    } else if (d.code == '<') {
      p.xml = "&lt;";
    } else if (d.code == '>') {
      p.xml = "&gt;";
    } else if (d.code == '"') {
      p.xml = "&quot;";
    }
    pieces.push_back(p);
    text.remove_prefix(used);
  }
  return pieces;
}

enum class Keep { kStart, kEnd };

// Appends `text` as XML character data, at most `most` tenths of the font's
// size of it: a longer text keeps its start (a label) or its end (a file's
// name, whose last part names it best), and an ellipsis stands where it was
// cut.
void append_text(std::string& out, std::string_view text, int most, Keep keep) {
  const std::vector<Piece> pieces = pieces_of(text);
  int total = 0;
  for (const Piece& p : pieces) total += p.width;
  if (total <= most) {
    for (const Piece& p : pieces) out.append(p.xml);
    return;
  }
  // Whole characters that fit in the room the ellipsis leaves.
  std::size_t count = 0;
  for (int used = 0; count < pieces.size(); ++count) {
    const Piece& p = keep == Keep::kStart ? pieces[count] : pieces[pieces.size() - 1 - count];
    if (used + p.width > most - kEllipsisWidth) break;
    used += p.width;
  }
  if (keep == Keep::kStart) {
    for (std::size_t i = 0; i < count; ++i) out.append(pieces[i].xml);
    out.append(kEllipsis);
  } else {
    out.append(kEllipsis);
    for (std::size_t i = pieces.size() - count; i < pieces.size(); ++i) out.append(pieces[i].xml);
  }
}

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most `most` parts.
double nice_step(double span, int most) {
  const double raw = span / most;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

// The marker of curve `i` centred at (x, y): one of six shapes, filled for
// the first six curves and hollow for the second six.
void append_marker(std::string& svg, std::size_t i, double x, double y) {
  const std::size_t shape = i % kShapes;
  const bool hollow = i >= kShapes;
  switch (shape) {
    case 0: svg += format("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"3.5\"", x, y); break;
    case 1: svg += format("<rect x=\"%.2f\" y=\"%.2f\" width=\"6.6\" height=\"6.6\"", x - 3.3, y - 3.3); break;
    case 2: svg += format("<path d=\"M%.2f %.2fl4.2 7.2h-8.4z\"", x, y - 4.6); break;
    case 3: svg += format("<path d=\"M%.2f %.2fl4.6 4.6-4.6 4.6-4.6-4.6z\"", x, y - 4.6); break;
    case 4: svg += format("<path d=\"M%.2f %.2fl4.2-7.2h-8.4z\"", x, y + 4.6); break;
    default:
      // A cross has no inside: a diagonal one for the first six, an upright one for the others.
      svg += hollow ? format("<path d=\"M%.2f %.2fh9m-4.5-4.5v9\"", x - 4.5, y)
                    : format("<path d=\"M%.2f %.2fl7 7m0-7l-7 7\"", x - 3.5, y - 3.5);
      svg += " fill=\"none\" stroke-width=\"2\" stroke=\"";
      svg += kColours[i];
      svg += "\"/>\n";
      return;
  }
  svg += " stroke-width=\"1.5\" stroke=\"";
  svg += kColours[i];
  svg += "\" fill=\"";
  svg += hollow ? "white" : kColours[i];
  svg += "\"/>\n";
}

// The line style of curve `i`, as attributes.
void append_line_style(std::string& svg, std::size_t i) {
  svg += " fill=\"none\" stroke-width=\"2\" stroke=\"";
  svg += kColours[i];
  svg += "\"";
  if (i >= kShapes) {
    svg += " stroke-dasharray=\"";
    svg += kDashes;
    svg += "\"";
  }
}

// The scale of a plot: its ages and probabilities, their steps, and where
// they stand in the picture.
struct Frame {
  double x0, x1, age_step;  // the ages from x0 to x1, a tick every age_step
  double y1, y_step;        // the probabilities from 0 to y1, a tick every y_step
  [[nodiscard]] double px(double age) const { return kLeft + (age - x0) / (x1 - x0) * (kRight - kLeft); }
  [[nodiscard]] double py(double p) const { return kBottom - p / y1 * (kBottom - kTop); }
};

// The scale that holds the first `shown` curves, whole steps around them.
Frame frame_of(const std::vector<PlotCurve>& curves, std::size_t shown) {
  int first_age = 100;
  int last_age = 0;
  float top = 0.0F;
  for (std::size_t i = 0; i < shown; ++i) {
    first_age = std::min(first_age, curves[i].start_age);
    last_age = std::max(last_age, curves[i].start_age + static_cast<int>(curves[i].cumulative.size()));
    for (const std::vector<float>* v : {&curves[i].cumulative, &curves[i].lower, &curves[i].upper}) {
      for (const float p : *v) top = std::max(top, p);
    }
  }
  if (first_age >= last_age) {
    first_age = std::min(first_age, 90);
    last_age = first_age + 10;
  }
  const double age_step = nice_step(last_age - first_age, 10);
  const double x0 = std::floor(first_age / age_step) * age_step;
  const double x1 = std::ceil(last_age / age_step) * age_step;
  const double y_step = nice_step(top > 0 ? top : 0.1, 5);
  const double y1 = std::max(y_step, std::ceil(static_cast<double>(top) / y_step) * y_step);
  return {x0, x1, age_step, y1, y_step};
}

// The picture's head: the title and the table's name.
void append_head(std::string& svg, const PlotCaption& caption) {
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n",
                kWidth, kHeight, kWidth, kHeight);
  // Legend labels are kept inside the picture whatever their glyphs.
  svg += format("<defs><clipPath id=\"legend-labels\"><rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"%.0f\"/>"
                "</clipPath></defs>\n",
                kLegendLabel, kWidth - kLegendLabel - 4, kHeight);
  svg += format("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, kHeight);
  svg += format("<text x=\"%.1f\" y=\"22\" font-size=\"15\" text-anchor=\"middle\">", (kLeft + kRight) / 2);
  svg += "Cumulative probability of the outcome by age</text>\n";
  if (!caption.table.empty()) {
    // The name stands last in its text, so that a right-to-left name moves nothing else.
    svg += format("<text x=\"%.1f\" y=\"42\" text-anchor=\"middle\">Rate table: ", (kLeft + kRight) / 2);
    append_text(svg, caption.table, kTableNameWidth, Keep::kEnd);
    svg += "</text>\n";
  }
}

// The grid, the ticks and their labels, the frame and the axes' names.
void append_axes(std::string& svg, const Frame& f) {
  const double x0 = f.x0;
  const double age_step = f.age_step;
  const double y_step = f.y_step;
  const int age_ticks = static_cast<int>(std::lround((f.x1 - x0) / age_step));
  const int p_ticks = static_cast<int>(std::lround(f.y1 / y_step));
  svg += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
  for (int i = 0; i <= age_ticks; ++i) {
    const double a = x0 + i * age_step;
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", f.px(a), kTop, f.px(a), kBottom);
  }
  for (int i = 0; i <= p_ticks; ++i) {
    const double p = i * y_step;
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft, f.py(p), kRight, f.py(p));
  }
  svg += "</g>\n<g text-anchor=\"middle\">\n";
  for (int i = 0; i <= age_ticks; ++i) {
    const double a = x0 + i * age_step;
    svg += format("<text x=\"%.1f\" y=\"%.1f\">%.0f</text>\n", f.px(a), kBottom + 18, a);
  }
  svg += "</g>\n<g text-anchor=\"end\">\n";
  const int decimals = y_step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(y_step) - 1e-9));
  for (int i = 0; i <= p_ticks; ++i) {
    const double p = i * y_step;
    std::array<char, 32> value{};
    static_cast<void>(std::snprintf(value.data(), value.size(), "%.*f", decimals, p));
    svg += format("<text x=\"%.1f\" y=\"%.1f\">", kLeft - 6, f.py(p) + 4);
    svg += value.data();
    svg += "</text>\n";
  }
  svg += "</g>\n";
  svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"black\"/>\n", kLeft,
                kTop, kRight - kLeft, kBottom - kTop);
  svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">Age (years)</text>\n", (kLeft + kRight) / 2,
                kBottom + 42);
  svg += format("<text transform=\"translate(%.1f %.1f) rotate(-90)\" text-anchor=\"middle\">"
                "Cumulative probability</text>\n",
                18, (kTop + kBottom) / 2);
}

// The confidence limits' bands of the first `shown` curves that have them,
// under every curve: from the start along the upper end's curve and back
// along the lower end's.  Whether there was one.
bool append_bands(std::string& svg, const std::vector<PlotCurve>& curves, std::size_t shown, const Frame& f) {
  bool bands = false;
  for (std::size_t i = 0; i < shown; ++i) {
    const PlotCurve& c = curves[i];
    if (c.lower.size() != c.cumulative.size() || c.upper.size() != c.cumulative.size() || c.cumulative.empty()) {
      continue;
    }
    bands = true;
    const auto at = [&](const std::vector<float>& v, std::size_t j) {
      return format(" %.2f,%.2f", f.px(c.start_age + static_cast<double>(j)),
                    f.py(j == 0 ? 0.0 : static_cast<double>(v[j - 1])));
    };
    svg += "<polygon fill=\"";
    svg += kColours[i];
    svg += "\" fill-opacity=\"0.15\" stroke=\"none\" points=\"";
    for (std::size_t j = 0; j <= c.upper.size(); ++j) svg += at(c.upper, j);
    for (std::size_t j = c.lower.size(); j > 0; --j) svg += at(c.lower, j);
    svg += "\"/>\n";
  }
  return bands;
}

// The first `shown` curves, each starting at 0 at the patient's whole age,
// with a marker every few years.  Each curve's markers start at another
// point, so that curves that lie on one another still show theirs.
void append_curves(std::string& svg, const std::vector<PlotCurve>& curves, std::size_t shown, const Frame& f) {
  const double year_width = (kRight - kLeft) / (f.x1 - f.x0);
  const auto marker_step = static_cast<std::size_t>(std::max(1.0, std::ceil(kMarkerGap / year_width)));
  for (std::size_t i = 0; i < shown; ++i) {
    const PlotCurve& c = curves[i];
    const auto point = [&](std::size_t j) {  // j whole years after the start
      const double p = j == 0 ? 0.0 : static_cast<double>(c.cumulative[j - 1]);
      return std::array<double, 2>{f.px(c.start_age + static_cast<double>(j)), f.py(p)};
    };
    svg += "<polyline";
    append_line_style(svg, i);
    svg += " points=\"";
    for (std::size_t j = 0; j <= c.cumulative.size(); ++j) {
      const auto [x, y] = point(j);
      svg += format(j == 0 ? "%.2f,%.2f" : " %.2f,%.2f", x, y);
    }
    svg += "\"/>\n";
    const std::size_t first = i * marker_step / kMaxPlotCurves;
    const std::size_t last = c.cumulative.size();
    for (std::size_t j = first; j <= last; j += marker_step) {
      const auto [x, y] = point(j);
      append_marker(svg, i, x, y);
    }
    if (first > last) {  // too short for its turn: a marker at its end
      const auto [x, y] = point(last);
      append_marker(svg, i, x, y);
    }
  }
}

// The legend, headed by how many of the patients are drawn, with the bands'
// key when there are bands; or, with no curve, why.
void append_legend(std::string& svg, const std::vector<PlotCurve>& curves, std::size_t shown,
                   const PlotCaption& caption, bool bands) {
  std::string heading;
  if (caption.patients > static_cast<long>(shown)) {
    heading = std::to_string(shown) + " of " + std::to_string(caption.patients) + " patients";
  } else {
    heading = shown == 1 ? "Patient" : "Patients";
  }
  svg += format("<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">", kRight + 20, kTop + 4);
  svg += heading;
  svg += "</text>\n";
  for (std::size_t i = 0; i < shown; ++i) {
    const double y = kTop + 28 + kLegendRow * static_cast<double>(i);
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"", kRight + 20, y - 4, kRight + 50, y - 4);
    append_line_style(svg, i);
    svg += "/>\n";
    append_marker(svg, i, kRight + 35, y - 4);
  }
  svg += "<g clip-path=\"url(#legend-labels)\">\n";
  for (std::size_t i = 0; i < shown; ++i) {
    const double y = kTop + 28 + kLegendRow * static_cast<double>(i);
    svg += format("<text x=\"%.1f\" y=\"%.1f\">", kLegendLabel, y);
    append_text(svg, curves[i].label, kLabelWidth, Keep::kStart);
    svg += "</text>\n";
  }
  svg += "</g>\n";
  if (bands) {
    const double y = kTop + 28 + kLegendRow * static_cast<double>(shown);
    svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"30\" height=\"12\" fill=\"#000000\" fill-opacity=\"0.15\"/>\n",
                  kRight + 20, y - 10);
    svg += format("<text x=\"%.1f\" y=\"%.1f\">Shaded: at the limits</text>\n", kLegendLabel, y);
    svg += format("<text x=\"%.1f\" y=\"%.1f\">of the relative risk</text>\n", kLegendLabel, y + 15);
  }
  if (shown == 0) {
    svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", (kLeft + kRight) / 2, (kTop + kBottom) / 2);
    svg += caption.patients == 0 ? "No patient was computed" : "None of the patients named was computed";
    svg += "</text>\n";
  }
}

}  // namespace

std::string render_plot(const std::vector<PlotCurve>& curves, const PlotCaption& caption) {
  const std::size_t shown = std::min(curves.size(), kMaxPlotCurves);
  const Frame frame = frame_of(curves, shown);
  std::string svg;
  append_head(svg, caption);
  append_axes(svg, frame);
  const bool bands = append_bands(svg, curves, shown, frame);
  append_curves(svg, curves, shown, frame);
  append_legend(svg, curves, shown, caption, bands);
  svg += "</svg>\n";
  return svg;
}

}  // namespace voralex::batch
