// The cumulative-probability curves of a few patients as an SVG picture.
#pragma once

#include <string>
#include <vector>

namespace voralex::batch {

/// One patient's curve: the probability is 0 at `start_age` and
/// `cumulative[y]` at `start_age + y + 1`; with confidence limits, `lower`
/// and `upper` the same at the ends of the relative risk's interval (empty
/// without them).
struct PlotCurve {
  std::string label;
  int start_age = 0;
  std::vector<float> cumulative;
  std::vector<float> lower = {};
  std::vector<float> upper = {};
};

/// The most curves a picture shows.
inline constexpr std::size_t kMaxPlotCurves = 12;

/// What the picture says of where its curves come from.
struct PlotCaption {
  std::string table;  // the rate table's file, as it was named
  long patients = 0;  // the patients computed; more than the curves drawn is said ("12 of 193 patients")
};

/// A self-contained SVG document: the curves against age, with labelled
/// axes, a title naming the table, and a legend.  Each curve has its own
/// colour and, for grey print, its own marker and line style.  Every text
/// from the input is well-formed XML whatever its bytes: a character that
/// XML forbids, a byte that is not UTF-8 and a bidirectional override
/// become U+FFFD; a long label is cut with an ellipsis.
[[nodiscard]] std::string render_plot(const std::vector<PlotCurve>& curves, const PlotCaption& caption);

}  // namespace voralex::batch
