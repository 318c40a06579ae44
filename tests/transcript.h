// Pieces of expected transcripts shared by the whole-process tests: the banner
// and the texts of start-up, written as the screen shows them (without the
// carriage-control blank), the echo of a data line, and small helpers for
// building transcripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session.h"

namespace voralex::testing {

inline const std::string kDataPrompt = "Enter the name of the input data file:  ";
inline const std::string kPrevalence1 = "Do you want to correct absolute risks for prevalance of";
inline const std::string kPrevalence2 =
    "risk factor in the general population? (y=yes, n=no, h=help):  ";
inline const std::string kAgePrompt = "Enter patient's age:  ";
inline const std::string kDataError = "Input file data error.  Please check input file format.";
inline const std::string kLogHeader = "\r\nVORALEX program log file.\r\n";
// The header of the listing of extrapolated rows, as the log holds it.
inline const std::string kListingHeader = " ------Extrapolated values follow--------------------";

// The screen up to the blank line before the data-file prompt.
inline std::string banner() {
  return crlf({"", "This program estimates absolute risks from relative risks and", banner_line2(),
               banner_line3(), ""});
}

// A data line as the loader echoes it: its first 78 characters, blank-filled.
inline std::string echo(std::string_view line) {
  std::string s(line.substr(0, 78));
  s.resize(78, ' ');
  return s;
}

// Lines of `a` followed by the lines of `b`.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The closing line for the log file `log`, as the screen shows it.
inline std::string see(std::string_view log) {
  return "See " + std::string(log) + " for a record of the preceding calculations.";
}

}  // namespace voralex::testing
