// The cumulative-probability curves of a few patients as an SVG picture.
#pragma once

#include <string>
#include <vector>

namespace voralex::batch {

/// One patient's curve: the probability is 0 at `start_age` and
/// `cumulative[y]` at `start_age + y + 1`.
struct PlotCurve {
  std::string label;
  int start_age = 0;
  std::vector<float> cumulative;
};

/// The most curves a picture shows.
inline constexpr std::size_t kMaxPlotCurves = 12;

/// A self-contained SVG document: the curves against age, with labelled
/// axes and a legend.
[[nodiscard]] std::string render_plot(const std::vector<PlotCurve>& curves);

}  // namespace voralex::batch
