// CALPAS: one patient's absolute risk with its result records, and the
// calculator's stops for what the model reports.
#include "base/fpflags.h"
#include "base/trunc.h"
#include "calculator/calculator.h"
#include "model/routines.h"
#include "recio/record.h"
#include "recio/stop.h"
#include "recio/streams.h"

namespace voralex {

void stop_on_status(ModelStatus status, float EPS) {
  switch (status) {
    case ModelStatus::kDone:
    case ModelStatus::kFault:
      return;
    case ModelStatus::kBadSelection:
      recio::stop("Bad function selection in RRISK");
    case ModelStatus::kRoundOff:
      recio::write(recio::kRoundoffUnit,
                   {"0   THE ROUND OFF ERROR PER TERM IS TOO ",
                    "LARGE TO ALLOW AN INTEGRAL APPROXIMATION", " WITH TOTAL ERROR LESS THAN ",
                    recio::Ew{EPS, 12, 4}});
      recio::stop_plain();
  }
}

void CALPAS(float AGE, float RR, float YEARS, int LOGUN, std::string_view ANSWER, float PREV,
            const RateData& table) {
  clear_fp_faults();
  const Checked<float> probability = absolute_risk(AGE, RR, YEARS, ANSWER, PREV, {}, table);
  stop_on_status(probability.status, kYearEps);
  // A fault in the arithmetic ends the run before any part of the result.
  recio::check_fp_faults();

  const int reached = cut_to_int(static_cast<double>(AGE) + static_cast<double>(YEARS));
  for (const int unit : {recio::kScreen, LOGUN}) {
    recio::write(unit, {recio::Break{}, " Probability that patient will suffer outcome by age ",
                        recio::Iw{reached, 3}, " = ", recio::Fw{probability.value, 5, 3}});
  }
}

}  // namespace voralex
