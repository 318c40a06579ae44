// The main program: start-up, the rate table, the patient dialogue and the
// closing path.
#include <array>
#include <string_view>

#include "base/trunc.h"
#include "calculator/calculator.h"
#include "calculator/docpath.h"
#include "calculator/loader.h"
#include "recio/record.h"
#include "recio/stop.h"
#include "recio/streams.h"
#include "model/routines.h"
#include "voralex_config.h"

namespace voralex {

namespace {

using recio::Break;
using recio::Fw;
using recio::Iw;
using recio::NoAdvance;

constexpr int kScreen = recio::kScreen;
constexpr int kKeyboard = recio::kKeyboard;
constexpr int kNameLength = 80;
constexpr std::string_view kDefaultDataFile = "INFILE";
constexpr std::string_view kLogSuffix = ".LOG";

// Static storage of the main program.
struct Program {
  Text<kNameLength> FILNAM;  // data-file name, upper-cased
  Text<kNameLength> TYPNAM;  // data-file name as typed, to find its file by
  int LENFIL = 0;
  Text<kNameLength> LOGNAM;  // log-file name
  int LENLOG = 0;
  Text<1> ANSWER;            // prevalence answer, "Y" or "N" once start-up is over
  // The line read and its numbers, for the answers and for the data file
  // alike: the loader's working fields.
  Text<kDataLineLength> LINE;
  std::array<float, kValuesPerRow> VAL{};
  TableRows table;
  RateData rates;  // the table the model computes from
  float AGE = 0.0F;
  float RR = 0.0F;
  float YEARS = 0.0F;
  float PREV = 0.0F;
};

Program P;

[[noreturn]] void closing_path() {
  recio::write(kScreen, {Break{}, " See ", P.LOGNAM.sub(1, static_cast<std::size_t>(P.LENLOG)),
                         " for a record of the preceding calculations."});
  recio::stop("Finished.", recio::kExitDone);
}

void banner() {
  const std::string_view line2 = " age-specific morbidity and mortality data.  See ";
  const std::string doc = documentation_path();
  recio::write(kScreen, {Break{}, " This program estimates absolute risks from relative risks and",
                         Break{}, line2, doc, Break{}, " on the ", config::kDocHost,
                         " server for documentation on using this program."});
}

void open_files() {
  recio::write(kScreen, {Break{}, " Enter the name of the input data file:  ", NoAdvance{}});
  if (recio::read_line(kKeyboard, P.FILNAM) == recio::ReadStatus::kEnd) recio::stop_aborted();
  P.TYPNAM = P.FILNAM.view();
  UPCASE(P.FILNAM, P.FILNAM);
  if (P.FILNAM == "") P.FILNAM = kDefaultDataFile;
  P.LENFIL = STRLEN(P.FILNAM);
  recio::open_existing(kDataUnit, P.FILNAM.sub(1, static_cast<std::size_t>(P.LENFIL)),
                       P.TYPNAM.sub(1, static_cast<std::size_t>(P.LENFIL)));
  // Comment lines may be of any length, but a file this large is no table:
  // an endless device is stopped, not read forever.
  recio::limit_reading(kDataUnit, kLargestDataFile);

  Text<kNameLength> root;
  int lenrt = 0;
  ROOTNM(P.FILNAM, root, lenrt);
  // The root of the data-file name and ".LOG", cut to the field's 80 characters.
  P.LOGNAM = P.FILNAM.sub(1, static_cast<std::size_t>(lenrt));
  P.LOGNAM.sub(static_cast<std::size_t>(lenrt) + 1, kNameLength).assign(kLogSuffix);
  P.LENLOG = STRLEN(P.LOGNAM);
  recio::create_new(kLogUnit, P.LOGNAM.sub(1, static_cast<std::size_t>(P.LENLOG)));
  recio::write(kLogUnit, {Break{}, "VORALEX program log file."});
}

void help_text() {
  recio::write(kScreen, {Break{}, " Answer yes if:",
                         Break{}, "     1.  Relative risk estimates are calculated with respect",
                         Break{}, "         to unexposed subjects",
                         Break{}, "     2.  Age specific rates in ",
                         P.FILNAM.sub(1, static_cast<std::size_t>(P.LENFIL)), " are from a population ",
                         Break{}, "         of both exposed and unexposed subjects",
                         Break{}, "     3.  The exposure prevalance in this population is substantial"});
}

void prevalence_question() {
  for (;;) {
    recio::write(kScreen, {Break{}, " Do you want to correct absolute risks for prevalance of"});
    recio::write(kScreen,
                 {" risk factor in the general population? (y=yes, n=no, h=help):  ", NoAdvance{}});
    if (recio::read_line(kKeyboard, P.ANSWER) == recio::ReadStatus::kEnd) recio::stop_aborted();
    UPCASE(P.ANSWER, P.ANSWER);
    if (!(P.ANSWER == "Y") && !(P.ANSWER == "N")) P.ANSWER = "H";
    if (!(P.ANSWER == "H")) return;
    help_text();
  }
}

enum class Answer { kNumber, kRejected };

// Reads one answer into `value`; "EXIT", "EX" and the end of input take the
// closing path.
Answer read_answer(float& value) {
  P.LINE.ref().fill_blank();
  if (recio::read_line(kKeyboard, P.LINE) == recio::ReadStatus::kEnd) closing_path();
  switch (INTERPRE(P.LINE, P.VAL, 1)) {
    case 0:
      value = P.VAL[0];
      return Answer::kNumber;
    case 2:
      closing_path();
    default:
      return Answer::kRejected;
  }
}

void reject() {
  recio::write(kScreen,
               {" Input must be a reasonable number or \"EXIT\".  Please enter again."});
}

// Asks for one answer; false when it must be rejected (not a number, or above
// the largest reasonable answer).
bool ask(std::string_view prompt, float& value) {
  recio::write(kScreen, {Break{}, prompt, NoAdvance{}});
  if (read_answer(value) == Answer::kRejected || above_largest_answer(value)) {
    reject();
    return false;
  }
  return true;
}

// Asks for the percent prevalence until it lies from 0 to 100; false when the
// answer must be rejected.
bool ask_prevalence() {
  for (;;) {
    recio::write(kScreen, {Break{}, " Enter percent prevalance of risk factor in general population:  ",
                           NoAdvance{}});
    if (read_answer(P.PREV) == Answer::kRejected) {
      reject();
      return false;
    }
    if (!prevalence_out_of_range(P.PREV)) return true;
    recio::write(kScreen, {Break{}, " Enter the precent prevalance in the range 0 to 100."});
  }
}

[[noreturn]] void dialogue() {
  const int first_age = P.table.ISTART(1);
  for (;;) {
    if (!ask(" Enter patient's age:  ", P.AGE)) continue;
    recio::write(kLogUnit, {Break{}, " -------------------------------------------------------------"});
    recio::write(kLogUnit, {" Patient's age:  ", Iw{cut_to_int(static_cast<double>(P.AGE)), 3}});

    if (!ask(" Enter patient's relative risk:  ", P.RR)) continue;
    recio::write(kLogUnit, {Break{}, " Patient's relative risk:  ", Fw{P.RR, 6, 2}});

    if (!ask(" Enter number of years over which absolute risk is to be estimated:  ", P.YEARS)) continue;
    recio::write(kLogUnit, {Break{}, " Number of years over which absolute risk is to estimated:  ",
                            Iw{cut_to_int(static_cast<double>(P.YEARS)), 3}});

    if (age_below_table(P.AGE, first_age) || age_above_largest(P.AGE)) {
      recio::write(kScreen, {Break{}, " The age you enter must be between ", Iw{first_age, 3}, " and 100."});
      continue;
    }
    if (years_pass_largest_age(P.AGE, P.YEARS)) {
      recio::write(kScreen,
                   {Break{}, " The age you enter plus the number of years you enter must total 100 or less."});
      continue;
    }
    if (P.ANSWER == "Y") {
      if (!ask_prevalence()) continue;
      recio::write(kLogUnit,
                   {Break{}, " Absolute risk is corrected for prevalance of risk factor in general population."});
      recio::write(kLogUnit, {" Percent prevalance of risk factor in general population:  ", Fw{P.PREV, 7, 2}});
    }
    CALPAS(P.AGE, P.RR, P.YEARS, kLogUnit, P.ANSWER, P.PREV, P.rates);
  }
}

}  // namespace

}  // namespace voralex

int main(int argc, char** argv) {
  using namespace voralex;
  recio::init(argc, argv);
  banner();
  open_files();
  prevalence_question();
  load_rate_table(P.table, P.LINE, P.VAL, P.rates);
  dialogue();
}
