// Interface of the batch layer for the front ends that write its rows (the
// page): a patients file read and its rows written as voralex-batch writes
// them (`rows.h`, on the CSV layer's records and fields), the words about its
// header and its rejected rows (`messages.h`), a row's numbers read
// as it reads them (`number.h`), its plot (`plot.h`), and the two editings of
// a result that the page shows beside them: the calculator's F5.3
// (`edit::edit_fixed`) and the shortest decimal (`to_chars_shortest_fixed`);
// and the library's refusal of a data file too large to be one
// (`model::detail::too_large_file`, for the bytes the page reads itself).
// A front end includes this header and the library's public headers, and
// nothing else of src/ (scripts/check-layers.sh).
#pragma once

#include "base/floatconv.h"
#include "edit/numedit.h"
#include "lib/table_errors.h"
#include "messages.h"
#include "number.h"
#include "plot.h"
#include "rows.h"
#include "voralex/model.h"
