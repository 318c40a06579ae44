#' Read a rate table
#'
#' Reads a table in the calculator's format: comment lines beginning with
#' `!`, then rows of five numbers (the first and last age of an interval, two
#' rates whose difference is the competing rate, and the outcome rate, per
#' 100,000 per year), every interval as wide as the first and each starting
#' one year after the previous one ends.  The table is checked and extended by
#' straight lines to age 105, exactly as the calculator does.
#'
#' The table lives in compiled code behind an external pointer and cannot be
#' changed.  The object also holds the bytes the table was read from (a few
#' kilobytes), so that a table saved with [saveRDS()] and restored with
#' [readRDS()], or [serialize()]d, or sent to a `parallel::makeCluster()`
#' worker, makes itself again from them at its first use: the same table, bit
#' for bit, whatever the file holds by then.  `as.data.frame()` gives its
#' rows.
#'
#' @param path The file's name (`~` is expanded).
#' @param text The lines of a data file, as a character vector (joined with
#'   line feeds) or one string.
#' @return An object of class `voralex_table`, with `print()`, `summary()`
#'   and `as.data.frame()` methods; `summary()` returns a list: `first_age`
#'   (the youngest age a patient may have), `width` (the width of every
#'   interval, in years), `data_rows` (rows read), `added_rows` (rows added by
#'   the extrapolation) and `source` (the file, or `NA` for a table parsed
#'   from text).  `as.data.frame()` returns one row per row of the table, the
#'   data rows then the added ones: `first_age` and `last_age` (a data row's
#'   ages; an added row's as the calculator lists them), `column3`,
#'   `column4` and `outcome_rate` (the file's columns 3 to 5, as single
#'   precision values, per 100,000 per year), `competing_rate` (column 3 minus
#'   column 4, as the model uses it) and `extrapolated` (`TRUE` for a row the
#'   extrapolation added).
#'
#' A value of a row longer than the characters the calculator reads it from
#' (12 with a decimal point, 9 without) is read cut, as the calculator reads
#' it, with an R warning that names its line: `"line 14: 0.000012345678 is
#' read as its first 12 characters, 0.0000123456"`.
#'
#' A faulty table is an error condition of class
#' `c("voralex_table_error", "error", "condition")` whose message is the
#' library's (`"line 9: 4 numbers where 5 are needed"`; for a file that
#' cannot be read, after the file's name: `"rates.dat: cannot be opened: No
#' such file or directory"`), with the fields
#' `line` (the file's line, `NA` when the fault has none) and `kind`, one of
#' `"open"` (the file cannot be read), `"row"` (a data row is not five
#' numbers), `"width"`, `"contiguity"`, `"empty"` (no data rows), `"size"`
#' (more than 200 rows), `"unusable"` (an age range the model cannot work
#' from) and `"overflow"` (a rate beyond single precision).
#' @examples
#' rates <- read_rate_table(system.file("extdata", "sample-rates.dat", package = "voralex"))
#' rates
#' summary(rates)$first_age
#'
#' tryCatch(parse_rate_table(c("20 24 100 1 2", "25 29 100 1")),
#'          voralex_table_error = function(e) c(e$kind, e$line, conditionMessage(e)))
#' @export
read_rate_table <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop("path must be one file name", call. = FALSE)
  }
  new_table(.Call(vx_load_table, enc2native(path.expand(path))), path, sys.call())
}

#' @rdname read_rate_table
#' @export
parse_rate_table <- function(text) {
  if (!is.character(text) || anyNA(text)) stop("text must be a character vector without NA", call. = FALSE)
  bytes <- charToRaw(enc2utf8(paste(text, collapse = "\n")))
  new_table(.Call(vx_parse_table, bytes), NA_character_, sys.call())
}

new_table <- function(loaded, origin, caller) {
  if (is.null(loaded$pointer)) {
    # A file that cannot be read is named, as voralex-batch names it.
    said <- if (identical(loaded$kind, "open")) paste0(origin, ": ", loaded$message) else loaded$message
    stop(structure(class = c("voralex_table_error", "error", "condition"),
                   list(message = said, call = caller, line = loaded$line, kind = loaded$kind)))
  }
  for (said in loaded$warnings) warning(said, call. = FALSE)
  loaded$warnings <- NULL
  structure(c(loaded, source = origin), class = "voralex_table")
}

#' @export
summary.voralex_table <- function(object, ...) {
  unclass(object)[c("first_age", "width", "data_rows", "added_rows", "source")]
}

#' @export
print.voralex_table <- function(x, ...) {
  s <- summary(x)
  cat("<voralex_table> ", if (is.na(s$source)) "parsed from text" else s$source, "\n",
      "  first age ", s$first_age, ", intervals of ", s$width, " years, ",
      s$data_rows, " data rows, ", s$added_rows, " added by the extrapolation\n", sep = "")
  invisible(x)
}

#' @export
as.data.frame.voralex_table <- function(x, row.names = NULL, optional = FALSE, ...) {
  as_data_frame(.Call(vx_table_rows, table_pointer(x)))
}
