// Inputs found by fuzzing that once broke the program, kept so that they stay
// fixed.  Each names the fault it showed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "recio/stop.h"
#include "session.h"
#include "model/routines.h"

namespace voralex {
namespace {

// A large negative relative risk makes the hazard negative, so the integrand
// grows like exp of the years.  Its rounding noise then exceeded every panel's
// error allowance, and SIMINT halved each year down to the depth of its stack:
// billions of panels, a session that never answered, and a count of points
// that overflowed.
TEST(FuzzRegression, HugeIntegrandStillGetsAnAnswer) {
  testing::SessionSpec spec;
  spec.files["INFILE"] = testing::sample_table();
  spec.input = "\nn\n20\n-200\n80\nexit\n";
  spec.timeout_seconds = 60;
  const auto r = testing::run_session(spec);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.files.count("INFILE.LOG"));
  EXPECT_NE(r.files.at("INFILE.LOG").find(" Probability that patient will suffer outcome by age 100 = *****\r\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Finished."), std::string::npos);
}

// The same fault in SIMINT alone: values whose noise no panel can pass.
TEST(FuzzRegression, NoisyIntegrandEndsWithFallbackPanels) {
  // A call limit turns a relapse into a failure instead of a hang.
  constexpr long kCallLimit = 10'000'000;
  long calls = 0;
  std::uint64_t state = 12345;
  const auto noise = [&](double&) {
    if (++calls > kCallLimit) throw std::runtime_error("the integrand was called too often");
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 63) != 0 ? 1.0E30 : -1.0E30;
  };
  double lo = 0.0;
  double hi = 1.0;
  int npts = 0;
  int nfail = 0;
  float hmax = 0.0F;
  float hmin = 0.0F;
  clear_fp_faults();
  double total = 0.0;
  SimintWorkspace work;
  ASSERT_NO_THROW(total =
                      SIMINT(noise, lo, hi, 0.005F, 1.0E-16F, 2, npts, nfail, hmax, hmin, work).value);
  EXPECT_TRUE(std::isfinite(total));
  EXPECT_GT(nfail, 0);
  EXPECT_GT(npts, 5);
  EXPECT_LT(npts, 100000);  // thousands of panels, not billions
}

}  // namespace
}  // namespace voralex
