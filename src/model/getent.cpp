#include <algorithm>

#include "model/routines.h"

namespace voralex {

int GETENT(TextRef TEXT, TextRef ENTRY) {
  const std::string_view text = TEXT.view();

  // Only blanks are skipped in front of an entry; a comma there makes an
  // empty entry.
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return 1;
  TEXT.assign(text.substr(first));

  ENTRY.fill_blank();
  std::size_t taken = 0;
  while (taken < text.size() && text[taken] != kBlank && text[taken] != ',') {
    if (taken == ENTRY.size()) return 1;  // longer than ENTRY holds
    ENTRY(taken + 1) = text[taken];
    ++taken;
  }

  // Drop the entry and the one separator that ended it (none at the end).
  const std::size_t rest = std::min(taken + 1, text.size());
  TEXT.assign(text.substr(rest));
  return 0;
}

}  // namespace voralex
