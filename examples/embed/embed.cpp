// The absolute risk of a few patients, and one patient's yearly curve, on a
// rate table named on the command line.
#include <cstdio>
#include <vector>

#include <voralex/model.h>

// Loads the table once and runs each patient against it; a patient's error comes back in its
// result, so a refused one is printed and the loop goes on. Only a wrong argument count (4) or an
// unloadable table (2) changes the exit status.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: embed TABLE\n");
    return 4;
  }
  namespace model = voralex::model;
  const model::TableResult loaded = model::load_table(argv[1]);
  if (!loaded) {
    std::fprintf(stderr, "%s: %s\n", argv[1], loaded.error.message.c_str());
    return 2;
  }
  const model::Patient patients[] = {
      {.age = 45, .relative_risk = 10, .years = 20},
      {.age = 60, .relative_risk = 12, .years = 15},
      {.age = 50, .relative_risk = 2, .years = 10, .prevalence = 30},
      {.age = 95, .relative_risk = 1, .years = 10},  // beyond age 100: an error
  };
  for (const model::Patient& p : patients) {
    std::printf("age %g, rr %g, %g years", p.age, p.relative_risk, p.years);
    // Prevalence is optional and in percent; zero would still count as given.
    if (p.prevalence) std::printf(", prevalence %g%%", *p.prevalence);
    const model::Result r = model::compute(*loaded.table, p);
    if (!r.error) {
      std::printf(": %.4f by age %d\n", r.probability, r.age_reached);
    } else {
      // The precision bounds the print by the message's size, so no terminating NUL is needed.
      std::printf(": %.*s\n", static_cast<int>(r.error.message.size()), r.error.message.data());
    }
  }
  std::vector<float> curve;
  if (!model::compute_curve(*loaded.table, {.age = 45, .relative_risk = 10, .years = 20}, curve).error) {
    // Entry y holds year y + 1, so 20 years print as years 1, 6, 11 and 16.
    for (std::size_t y = 0; y < curve.size(); y += 5) std::printf("year %zu: %.4f\n", y + 1, curve[y]);
  }
  return 0;
}
