// The SVG picture of the curves: what it says, labels that are well-formed
// XML whatever their bytes, and pictures that a renderer draws.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plot.h"

namespace voralex::batch {
namespace {

namespace fs = std::filesystem;

// The shell's `command -v` exits with 0 when it finds the name. The name goes into the command
// line unquoted, so pass a plain word.
bool have(const char* command) { return std::system(("command -v " + std::string(command) + " >/dev/null 2>&1").c_str()) == 0; }

// A folder of its own for files handed to other programs, removed at the end.
class Scratch {
 public:
  // The process id keeps test processes that run at the same time apart. Two objects alive in one
  // process would share the folder, and the first one destroyed would delete the other's files.
  Scratch() : dir_(fs::temp_directory_path() / ("voralex-plot-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~Scratch() {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A copy would remove the folder while the original still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path p = dir_ / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before another program is given its path. An existing file of that name is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  fs::path dir_;
};

// The exit status of a shell command, its output sent to `log`.
int status_of(const std::string& command, const fs::path& log) {
  const int status = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
  // -1 stands for a command that did not exit by itself, such as one killed by a signal, so it
  // never equals the 0 that the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Curve i starts at age 20 + 5i and climbs in a straight line over 30 years to 0.06 * (i + 1). The
// 14th ends at 0.84; from the 17th on the values would pass 1.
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

// The braces fill the members by position, so this relies on their order in PlotCurve: label,
// first age, yearly values.
PlotCurve labelled(std::string label) { return PlotCurve{std::move(label), 50, {0.01F, 0.02F}}; }

// The texts of the legend's labels, as they stand in the SVG.
std::vector<std::string> legend_labels(const std::string& svg) {
  std::vector<std::string> labels;
  const std::size_t group = svg.find("<g clip-path=\"url(#legend-labels)\">");
  const std::size_t end = svg.find("</g>", group);
  // A failed search gives npos, the largest value, which is never below `end`. So the loop also
  // stops when no text is left, and a missing group gives an empty list, which the callers' size
  // checks report.
  for (std::size_t at = svg.find("<text", group); at < end; at = svg.find("<text", at + 1)) {
    // The first '>' closes the opening tag. Reading on to "</text>" works because a '<' inside a
    // label is expected to be escaped.
    const std::size_t from = svg.find('>', at) + 1;
    labels.push_back(svg.substr(from, svg.find("</text>", from) - from));
  }
  return labels;
}

TEST(Plot, SaysTheTableAndHowManyOfThePatientsAreDrawn) {
  // 14 curves are two more than the 12 expected in the picture, while the 193 in the heading comes
  // from the argument, not from the number of curves.
  const std::string svg = render_plot(sample_curves(14), {"rates/sample-rates.dat", 193});
  EXPECT_NE(svg.find("Age (years)"), std::string::npos);
  EXPECT_NE(svg.find(">Cumulative probability<"), std::string::npos);
  EXPECT_NE(svg.find(">Rate table: rates/sample-rates.dat<"), std::string::npos);
  EXPECT_NE(svg.find(">12 of 193 patients<"), std::string::npos);
  const std::vector<std::string> labels = legend_labels(svg);
  // A fatal check, since back() on an empty vector is undefined.
  ASSERT_EQ(labels.size(), 12U);
  EXPECT_EQ(labels.back(), "patient 12");
  std::size_t polylines = 0;
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++polylines;
  EXPECT_EQ(polylines, 12U);

  // All of them drawn: no count.
  EXPECT_NE(render_plot(sample_curves(3), {"t.dat", 3}).find(">Patients<"), std::string::npos);
  // A long name keeps its end, where the file's own name is.
  const std::string deep = render_plot(sample_curves(1), {std::string(100, 'd') + "/rates.dat", 1});
  // The name has 110 characters; its last 47 stay, 37 letters and the 10 of "/rates.dat", behind
  // one ellipsis.
  EXPECT_NE(deep.find(">Rate table: \u2026" + std::string(37, 'd') + "/rates.dat<"), std::string::npos);
}

TEST(Plot, LabelsAreEscapedCleanedAndCut) {
  const std::string fffd = "\uFFFD";
  // `shown` is the text as it stands in the SVG, entities included. The limit is on width, not on
  // characters: 20 x fit and 21 are cut to 18 and an ellipsis, yet 35 i fit. Malformed input gives
  // one U+FFFD per byte, but U+0085, two bytes long, gives a single one.
  const struct {
    const char* name;
    std::string label;
    std::string shown;
  } cases[] = {
      {"markup", "<&\"odd\">", "&lt;&amp;&quot;odd&quot;&gt;"},
      {"controls", std::string("a\x01\tb\x7F", 5) + std::string(1, '\0') + "\xC2\x85", "a" + fffd + fffd + "b" + fffd + fffd + fffd},
      {"noncharacters forbidden by XML", "\xEF\xBF\xBE \xEF\xBF\xBF", fffd + " " + fffd},
      {"bytes that are not UTF-8", "\xFF\xC3 \xED\xA0\x80", fffd + fffd + " " + fffd + fffd + fffd},
      {"bidirectional overrides and isolates", "\xE2\x80\xAE" "21-A\xE2\x80\xAC \xE2\x81\xA7x\xE2\x81\xA9",
       fffd + "21-A" + fffd + " " + fffd + "x" + fffd},
      {"kept as it is", "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9D\x84\x9E",
       "caf\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9D\x84\x9E"},
      {"just short enough", std::string(20, 'x'), std::string(20, 'x')},
      {"long", std::string(21, 'x'), std::string(18, 'x') + "\u2026"},
      {"long, cut between characters", std::string(17, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       std::string(17, 'x') + "\xC3\xA9\u2026"},
      {"narrow letters take less room", std::string(35, 'i'), std::string(35, 'i')},
      {"wide letters and characters more", "WWWWWWWWWWWWW\u6F22\u5B57", "WWWWWWWWWWWWW\u2026"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> labels = legend_labels(render_plot({labelled(c.label)}, {"t.dat", 1}));
    ASSERT_EQ(labels.size(), 1U) << c.name;
    EXPECT_EQ(labels[0], c.shown) << c.name;
  }
}

// Random bytes as ids and as the table's name: the picture is well-formed
// XML to a parser, and holds no bidirectional override and no character
// that XML forbids.
TEST(Plot, AnyBytesMakeWellFormedXml) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint (Debian package libxml2-utils) is not installed";
  // A fixed seed repeats the same documents on each run, so a failure can be reproduced by its
  // document number.
  std::mt19937 rng(20261224);
  // Gives 0 to below - 1; `below` must be at least 1, or the subtraction wraps around.
  const auto pick = [&](std::uint32_t below) { return std::uniform_int_distribution<std::uint32_t>(0, below - 1)(rng); };
  // Encodes without checking, on purpose for the surrogates: 0xD800 becomes ED A0 80, which is not
  // valid UTF-8.
  const auto utf8 = [](std::uint32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6)), s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12)), s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18)), s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  // Characters at the edges of what XML allows, and those that reorder text.
  const std::uint32_t edges[] = {0x0,    0x9,    0xA,    0xD,    0x1F,   0x7F,   0x85,    0xD7FF,  0xE000,
                                 0xFFFD, 0xFFFE, 0xFFFF, 0x202A, 0x202B, 0x202C, 0x202D,  0x202E,  0x2066,
                                 0x2067, 0x2068, 0x2069, 0x200F, 0x10000, 0x10FFFF, 0x1FFFE, 0xD800, 0xDFFF};
  // Joins 0 to 39 pieces, each of one of four kinds with equal chance. A text may therefore be
  // empty, and a stray byte may land next to a valid sequence.
  const auto random_text = [&] {
    std::string s;
    for (std::uint32_t n = pick(40); n > 0; --n) {
      switch (pick(4)) {
        case 0: s += static_cast<char>(pick(256)); break;                  // any byte
        case 1: s += static_cast<char>(0x20 + pick(0x5F)); break;          // printable ASCII, markup too
        case 2: s += utf8(edges[pick(std::size(edges))]); break;           // surrogates come out malformed
        default: s += utf8(0x80 + pick(0x10FFFF - 0x80)); break;           // any code point
      }
    }
    return s;
  };
  // In UTF-8: U+FFFE and U+FFFF, then U+202A to U+202E, then U+2066 to U+2069.
  const std::vector<std::string> forbidden = {"\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xE2\x80\xAA", "\xE2\x80\xAB",
                                              "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6",
                                              "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
  const Scratch scratch;
  for (int document = 0; document < 40; ++document) {
    std::vector<PlotCurve> curves = sample_curves(kMaxPlotCurves);
    for (PlotCurve& c : curves) c.label = random_text();
    const std::string svg = render_plot(curves, {random_text(), 100});
    for (const std::string& f : forbidden) EXPECT_EQ(svg.find(f), std::string::npos) << "document " << document;
    for (const char c : svg) {
      // Where char is signed, bytes from 0x80 up are negative and would fail the comparison below.
      // That check is stricter than XML, as it refuses tabs and carriage returns too.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 || c == '\n') << "document " << document << ": byte " << static_cast<int>(byte);
    }
    const fs::path file = scratch.write("random-" + std::to_string(document) + ".svg", svg);
    const fs::path log = scratch.write("xmllint.log", "");
    // xmllint exits with a status other than 0 for a document that is not well-formed; its
    // messages are read back from the log only when the check fails.
    EXPECT_EQ(status_of("xmllint --noout '" + file.string() + "'", log), 0)
        << "document " << document << ":\n" << std::ifstream(log).rdbuf();
  }
}

TEST(Plot, RendersWithRsvgConvert) {
  if (!have("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (Debian package librsvg2-bin) is not installed";
  // One year from age 99 at probability 1 puts the curve at the top of both scales, under a label
  // mixing markup, a control character, broken UTF-8 and too great a length.
  PlotCurve awkward;
  awkward.label = "<&\"odd\"> \x01 caf\xC3\xA9 \xFF \xEF\xBF\xBE broken " + std::string(40, 'x');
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
  const Scratch scratch;
  for (const auto& c : cases) {
    // The table's name holds U+FFFE, so each picture also depends on that name being cleaned, even
    // the one with no curves.
    const fs::path svg = scratch.write(std::string(c.name) + ".svg", render_plot(c.curves, {"t\xEF\xBF\xBE.dat", 40}));
    const fs::path png = svg.parent_path() / (std::string(c.name) + ".png");
    const fs::path log = scratch.write("rsvg.log", "");
    EXPECT_EQ(status_of("rsvg-convert -o '" + png.string() + "' '" + svg.string() + "'", log), 0)
        << c.name << ":\n" << std::ifstream(log).rdbuf();
    // An exit status of 0 alone does not show that a picture was written. Existence is tested
    // first because file_size throws for a missing file.
    EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0) << c.name;
  }
}

}  // namespace
}  // namespace voralex::batch
