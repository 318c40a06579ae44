// The SVG picture of the curves: well-formed enough for a renderer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plot.h"

namespace voralex::batch {
namespace {

namespace fs = std::filesystem;

bool have_renderer() { return std::system("command -v rsvg-convert >/dev/null 2>&1") == 0; }

// Renders `svg` to PNG with rsvg-convert; the PNG's size, or -1 on failure.
long render(const std::string& svg, const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("voralex-plot-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / (name + ".svg");
  const fs::path png = dir / (name + ".png");
  std::ofstream(in, std::ios::binary) << svg;
  const std::string command = "rsvg-convert -o '" + png.string() + "' '" + in.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const long size = status == 0 && fs::exists(png) ? static_cast<long>(fs::file_size(png)) : -1;
  fs::remove_all(dir);
  return size;
}

std::vector<PlotCurve> sample_curves(std::size_t n) {
  std::vector<PlotCurve> curves;
  for (std::size_t i = 0; i < n; ++i) {
    PlotCurve c;
    c.label = "patient " + std::to_string(i + 1);
    c.start_age = 20 + static_cast<int>(i) * 5;
    for (int y = 1; y <= 30; ++y) c.cumulative.push_back(0.002F * static_cast<float>(y * (static_cast<int>(i) + 1)));
    curves.push_back(c);
  }
  return curves;
}

TEST(Plot, ShowsAxesLegendAndAtMostTwelveCurves) {
  const std::string svg = render_plot(sample_curves(14));
  EXPECT_NE(svg.find("Age (years)"), std::string::npos);
  EXPECT_NE(svg.find("Cumulative probability"), std::string::npos);
  EXPECT_NE(svg.find(">patient 12<"), std::string::npos);
  EXPECT_EQ(svg.find(">patient 13<"), std::string::npos);
  std::size_t polylines = 0;
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++polylines;
  EXPECT_EQ(polylines, 12U);
}

TEST(Plot, RendersWithRsvgConvert) {
  if (!have_renderer()) GTEST_SKIP() << "rsvg-convert (Debian package librsvg2-bin) is not installed";
  PlotCurve awkward;
  awkward.label = "<&\"odd\"> \x01 caf\xC3\xA9 \xFF broken " + std::string(40, 'x');
  awkward.start_age = 99;
  awkward.cumulative = {1.0F};
  PlotCurve none;  // no whole year: a single point
  none.label = "line 7";
  none.start_age = 60;
  const struct {
    const char* name;
    std::vector<PlotCurve> curves;
  } cases[] = {
      {"twelve", sample_curves(12)},
      {"awkward-labels", {awkward, none}},
      {"no-curves", {}},
      {"all-zero", {PlotCurve{"zero", 50, {0.0F, 0.0F}}}},
  };
  for (const auto& c : cases) EXPECT_GT(render(render_plot(c.curves), c.name), 0) << c.name;
}

}  // namespace
}  // namespace voralex::batch
