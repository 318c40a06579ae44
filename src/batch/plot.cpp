#include "plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace voralex::batch {
namespace {

constexpr double kWidth = 760;
constexpr double kHeight = 460;
constexpr double kLeft = 70;     // room for the probability labels
constexpr double kRight = 560;   // the legend stands to the right of the plot area
constexpr double kTop = 40;
constexpr double kBottom = 400;  // room for the age labels

// Twelve colours that stay apart from one another on white.
constexpr std::array<const char*, kMaxPlotCurves> kColours = {
    "#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
    "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#000000", "#aec7e8"};

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_length(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(0);
  std::size_t n = 0;
  unsigned min = 0;
  unsigned code = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) n = 2, code = b & 0x1FU, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, code = b & 0x0FU, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, code = b & 0x07U, min = 0x10000;
  else return 0;
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0U) != 0x80U) return 0;
    code = (code << 6U) | (byte(i) & 0x3FU);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// Appends `text` as XML character data: markup escaped, control characters
// and bytes that are not UTF-8 shown as "?", at most `most` characters.
void append_escaped(std::string& out, std::string_view text, std::size_t most) {
  for (std::size_t shown = 0; !text.empty() && shown < most; ++shown) {
    const std::size_t n = utf8_length(text);
    if (n > 1) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
      continue;
    }
    const char c = n == 1 ? text[0] : '?';
    text.remove_prefix(1);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += '?';
        else out += c;
    }
  }
}

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
  std::array<char, 160> text{};
  const int n = std::snprintf(text.data(), text.size(), pattern, a, b, c, d);
  return std::string(text.data(), static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(text.size()) - 1)));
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

}  // namespace

std::string render_plot(const std::vector<PlotCurve>& curves) {
  const std::size_t shown = std::min(curves.size(), kMaxPlotCurves);
  int first_age = 100;
  int last_age = 0;
  float top = 0.0F;
  for (std::size_t i = 0; i < shown; ++i) {
    first_age = std::min(first_age, curves[i].start_age);
    last_age = std::max(last_age, curves[i].start_age + static_cast<int>(curves[i].cumulative.size()));
    for (const float p : curves[i].cumulative) top = std::max(top, p);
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
  auto px = [&](double age) { return kLeft + (age - x0) / (x1 - x0) * (kRight - kLeft); };
  auto py = [&](double p) { return kBottom - p / y1 * (kBottom - kTop); };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n",
                kWidth, kHeight, kWidth, kHeight);
  svg += format("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, kHeight);
  svg += format("<text x=\"%.1f\" y=\"24\" font-size=\"15\" text-anchor=\"middle\">", (kLeft + kRight) / 2);
  svg += "Cumulative probability of the outcome by age</text>\n";

  // Grid, ticks and their labels.
  const int age_ticks = static_cast<int>(std::lround((x1 - x0) / age_step));
  const int p_ticks = static_cast<int>(std::lround(y1 / y_step));
  svg += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
  for (int i = 0; i <= age_ticks; ++i) {
    const double a = x0 + i * age_step;
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", px(a), kTop, px(a), kBottom);
  }
  for (int i = 0; i <= p_ticks; ++i) {
    const double p = i * y_step;
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft, py(p), kRight, py(p));
  }
  svg += "</g>\n<g text-anchor=\"middle\">\n";
  for (int i = 0; i <= age_ticks; ++i) {
    const double a = x0 + i * age_step;
    svg += format("<text x=\"%.1f\" y=\"%.1f\">%.0f</text>\n", px(a), kBottom + 18, a);
  }
  svg += "</g>\n<g text-anchor=\"end\">\n";
  const int decimals = y_step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(y_step) - 1e-9));
  for (int i = 0; i <= p_ticks; ++i) {
    const double p = i * y_step;
    std::array<char, 32> value{};
    static_cast<void>(std::snprintf(value.data(), value.size(), "%.*f", decimals, p));
    svg += format("<text x=\"%.1f\" y=\"%.1f\">", kLeft - 6, py(p) + 4);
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

  // The curves, each starting at 0 at the patient's whole age.
  for (std::size_t i = 0; i < shown; ++i) {
    const PlotCurve& c = curves[i];
    svg += "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"";
    svg += kColours[i];
    svg += "\" points=\"";
    svg += format("%.2f,%.2f", px(c.start_age), py(0));
    for (std::size_t y = 0; y < c.cumulative.size(); ++y) {
      svg += format(" %.2f,%.2f", px(c.start_age + static_cast<double>(y + 1)), py(c.cumulative[y]));
    }
    svg += "\"/>\n";
  }

  // The legend.
  svg += format("<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">Patient</text>\n", kRight + 20, kTop + 4);
  for (std::size_t i = 0; i < shown; ++i) {
    const double y = kTop + 24 + 22 * static_cast<double>(i);
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"3\" stroke=\"", kRight + 20,
                  y - 4, kRight + 44, y - 4);
    svg += kColours[i];
    svg += "\"/>\n";
    svg += format("<text x=\"%.1f\" y=\"%.1f\">", kRight + 52, y);
    append_escaped(svg, curves[i].label, 24);  // a long label would leave the picture
    svg += "</text>\n";
  }
  if (shown == 0) {
    svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">No patient was computed</text>\n",
                  (kLeft + kRight) / 2, (kTop + kBottom) / 2);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace voralex::batch
