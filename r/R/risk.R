#' Absolute risk of the outcome
#'
#' `absolute_risk()` computes each patient's probability of the outcome by the
#' age reached (age plus years, cut to a whole number), with the calculator's
#' arithmetic and checks; `risk_curve()` gives the cumulative probability
#' after each whole year of follow-up.  Both are vectorised in compiled code
#' and run on several threads.
#'
#' The patients come either from the vectors `age`, `rr` and `years` (and
#' `prevalence`), each of length 1 or of the longest one's length, or from
#' the columns `age`, `rr`, `years` and the optional `prevalence` of the data
#' frame `data` (a base data frame, a tibble or a data.table), whose names
#' are matched as voralex-batch matches its header: in any case, each once.
#'
#' Ages and years are in years.  The calculation integrates over whole years
#' from the patient's whole age, as the calculator does: the probability is
#' that from the whole age (the age cut to a whole number) over the whole
#' years (the years cut likewise), and the fractions of the age and of the
#' years change only the age reached, age plus years cut to a whole number.
#' Age 40.5 and 10.5 years thus give age reached 51 and the probability from
#' 40 to 50, the same as age 40 and 10 years; age 40.9 and 10.05 years give
#' age reached 50 and that probability too.
#'
#' The prevalence, when given, is a percentage: that of the population with
#' the risk factor, by which the relative risk is corrected (as the
#' calculator does after the answer "y").  0.3 means 0.3 percent, not 30
#' percent; a proportion must be multiplied by 100 first.  `NA` (or `NaN`)
#' in `prevalence` means no correction for that patient, as an empty field
#' does in voralex-batch.  `NA` in `age`, `rr` or `years` gives `NA` results
#' with the reason in `error` (`"rr is NA"`), and so do `NaN` and an infinity
#' (`"rr is not a finite number"`), as does a patient the model refuses (its
#' reason in the library's words, e.g. `"age plus years is above 100"`); none
#' stops the call.
#'
#' Each number is rounded once, to the nearest single-precision value, as the
#' calculator stores it.  voralex-batch rounds the decimal text of its CSV
#' file to single precision directly; R has already rounded that text to a
#' double, so for a decimal that lies extremely close to halfway between two
#' single-precision values (it needs more than 8 significant digits) the two
#' roundings can give the neighbouring value.  Decimals of up to 7
#' significant digits, such as those typed to the calculator, come out the
#' same (every one of them from 1e-10 to 1e10 was compared).
#'
#' A call can be interrupted (or stopped by [setTimeLimit()]) while the
#' patients are computed and while the result's columns are filled: the
#' threads stop within milliseconds, and the interrupt or the error is
#' signalled once they have.  What cannot be stopped is R's allocation of the
#' result's vectors (a few tenths of a second for a curve of 100 million
#' rows).
#'
#' @param table A table from [read_rate_table()] or [parse_rate_table()].
#' @param age,rr,years The patients' ages, relative risks and years of
#'   follow-up: numeric vectors.
#' @param prevalence `NULL` (no correction), or the prevalence of the risk
#'   factor for each patient, in percent (0.3 is 0.3%, not 30%).
#' @param threads The number of threads (the calling one included), or
#'   `NULL`: then `getOption("voralex.threads")`, else the CPUs available to
#'   the process, at most the environment's `OMP_THREAD_LIMIT` and
#'   `OMP_NUM_THREADS`, and at most 2 when `_R_CHECK_LIMIT_CORES_` is set (as
#'   `R CMD check --as-cran` sets it).  The results do not depend on it.
#' @param data A data frame of patients, instead of the vectors; its columns
#'   `rr_lower` and `rr_upper` (both or neither) are the limits.
#' @param rr_lower,rr_upper `NULL` (no limits), or the ends of each patient's
#'   confidence interval of the relative risk, both given: the result then
#'   has the probability at each end, computed as the same patient with that
#'   relative risk (bit for bit what `absolute_risk()` gives it, and what
#'   voralex-batch writes).  The interval's level is whatever the given
#'   interval's is; the rate table is taken as known, so its own uncertainty
#'   is not in the limits.  The probability grows with the relative risk
#'   wherever the table's rates are not negative, so the ends of its interval
#'   are exactly the probabilities at the ends of the relative risk's; a
#'   warning names the patients whose computed ends do not bracket their
#'   probability (negative rates, or rounding at relative risks of some
#'   hundreds), which are returned as computed.  `NA` in both means no limits
#'   for that patient; in one, the patient is refused, as is one whose
#'   `rr_lower <= rr <= rr_upper` does not hold or an end that the model
#'   refuses (its reason names the end).
#' @return `absolute_risk()`: a data frame with one row per patient and the
#'   columns `age_reached` (integer), `probability` (a double holding the
#'   single-precision result exactly) and `error` (character, `NA` when the
#'   patient was computed); with the limits, `probability_lower` and
#'   `probability_upper` after `probability`; with `data`, `data` itself with
#'   these columns added, of `data`'s class (a data.table one that `:=`
#'   takes).
#'
#'   `risk_curve()`: a long data frame with one row per patient and whole year,
#'   as voralex-batch's `--curve` writes: `patient` (the patient's index),
#'   `year` (1, 2, ...), `year_end_age` (the whole age at the year's end),
#'   `cumulative_probability` (with the limits, then
#'   `cumulative_probability_lower` and `cumulative_probability_upper`) and
#'   `error`.  With `data`, each row begins with all of the patient's columns
#'   of `data` instead of `patient` (which comes first, as the patient's row
#'   number in `data`, only when `data` has no `id` column), and the result is
#'   of `data`'s class.  A patient with no whole year of follow-up has one row
#'   with year 0 and probability 0; a patient without result has one row with
#'   `NA` and its reason.  The result has class `voralex_curve` too, with a
#'   [plot()] method.
#' @examples
#' rates <- read_rate_table(system.file("extdata", "sample-rates.dat", package = "voralex"))
#' absolute_risk(rates, age = c(40, 50, 60), rr = 2, years = 10, threads = 1)
#'
#' patients <- data.frame(id = c("a", "b", "c"), age = c(40, 55, 95),
#'                        rr = c(1, 3.5, 2), years = c(20, 10, 10))
#' absolute_risk(rates, data = patients, threads = 1)
#'
#' curve <- risk_curve(rates, data = patients, threads = 1)
#' head(curve)
#' @export
absolute_risk <- function(table, age, rr, years, prevalence = NULL, threads = NULL, data = NULL,
                          rr_lower = NULL, rr_upper = NULL) {
  patients <- patients_of(age, rr, years, prevalence, data, rr_lower, rr_upper, per_year = FALSE)
  out <- compute_patients(table, patients, threads, FALSE)
  if (is.null(data)) return(as_data_frame(out))
  for (name in names(out)) data[[name]] <- out[[name]]
  as_input_class(data)
}

#' @rdname absolute_risk
#' @export
risk_curve <- function(table, age, rr, years, prevalence = NULL, threads = NULL, data = NULL,
                       rr_lower = NULL, rr_upper = NULL) {
  patients <- patients_of(age, rr, years, prevalence, data, rr_lower, rr_upper, per_year = TRUE)
  out <- compute_patients(table, patients, threads, TRUE)
  if (is.null(data)) return(structure(as_data_frame(out), class = c("voralex_curve", "data.frame")))
  curve_of_data(data, out, has_id = !is.null(patients$id))
}

# The patients of a call, from the vectors or from data, never both; a
# vector the caller left out is missing here too.
patients_of <- function(age, rr, years, prevalence, data, rr_lower, rr_upper, per_year) {
  if (!is.null(data)) {
    if (!missing(age) || !missing(rr) || !missing(years) || !is.null(prevalence) || !is.null(rr_lower) ||
        !is.null(rr_upper)) {
      stop("patients come from data or from age, rr and years, not from both", call. = FALSE)
    }
    return(patient_columns(data, per_year))
  }
  if (missing(age) || missing(rr) || missing(years)) stop("age, rr and years are needed, or data", call. = FALSE)
  patient_vectors(age, rr, years, prevalence, rr_lower, rr_upper)
}

# The curve of data's patients as voralex-batch --curve writes it: each
# patient's row of data, repeated for each of its rows of the curve, then
# the curve's columns; first the patient's row number in data (`patient`)
# when data has no id column.  The result is of data's class.
curve_of_data <- function(data, out, has_id) {
  index <- out$patient
  if (has_id) out$patient <- NULL
  rows <- data[index, , drop = FALSE]
  if (!inherits(rows, "tbl_df")) row.names(rows) <- NULL
  for (name in names(out)) rows[[name]] <- out[[name]]
  if (!has_id) rows <- rows[c("patient", setdiff(names(rows), "patient"))]
  class(rows) <- c("voralex_curve", class(rows))
  as_input_class(rows)
}

# A data.table that base R's functions have changed, over-allocated again as
# data.table expects of its tables, so that := adds a column to it without a
# warning; data.table is loaded whenever a data.table is given.
as_input_class <- function(x) {
  if (inherits(x, "data.table") && requireNamespace("data.table", quietly = TRUE)) {
    x <- data.table::setalloccol(x)
  }
  x
}

# The threads a call uses when not told: the option voralex.threads, else
# the CPUs available to the process, no more than OMP_THREAD_LIMIT and
# OMP_NUM_THREADS allow, and no more than 2 under R CMD check's limit
# (_R_CHECK_LIMIT_CORES_), as other packages that compute on threads do.
default_threads <- function() {
  threads <- getOption("voralex.threads")
  if (!is.null(threads)) return(threads)
  limits <- c(.Call(vx_available_cpus), 1024L, thread_limit("OMP_THREAD_LIMIT"), thread_limit("OMP_NUM_THREADS"))
  check <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(check) && tolower(check) != "false") limits <- c(limits, 2L)
  as.integer(min(limits))
}

# A limit set in the environment: its first whole number (OMP_NUM_THREADS
# may list one for each level), or none when it holds no positive one.
thread_limit <- function(variable) {
  value <- suppressWarnings(as.integer(strsplit(Sys.getenv(variable), ",", fixed = TRUE)[[1L]][1L]))
  if (length(value) && !is.na(value) && value >= 1L) value else integer()
}

check_threads <- function(threads) {
  if (is.null(threads)) threads <- default_threads()
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 ||
      threads > 1024 || threads != trunc(threads)) {
    stop("threads must be a whole number from 1 to 1024", call. = FALSE)
  }
  as.integer(threads)
}

table_pointer <- function(rates) {
  if (!inherits(rates, "voralex_table")) {
    stop("table must be a voralex_table, from read_rate_table() or parse_rate_table()", call. = FALSE)
  }
  fields <- unclass(rates)
  .Call(vx_table_pointer, fields$pointer, fields$text)
}

as_data_frame <- function(columns) {
  structure(columns, class = "data.frame", row.names = .set_row_names(length(columns[[1L]])))
}

# A numeric argument as doubles: numbers, or a logical vector of NA alone.
as_numbers <- function(x, name) {
  if (is.numeric(x) && !is.object(x)) return(as.double(x))
  if (is.logical(x) && all(is.na(x))) return(as.double(x))
  what <- if (is.factor(x)) "a factor" else class(x)[1L]
  stop(sprintf("%s must be numeric, not %s", name, what), call. = FALSE)
}

patient_vectors <- function(age, rr, years, prevalence, rr_lower = NULL, rr_upper = NULL) {
  if (is.null(rr_lower) != is.null(rr_upper)) {
    stop("rr_lower and rr_upper come together: give both or neither", call. = FALSE)
  }
  given <- list(age = age, rr = rr, years = years)
  if (!is.null(prevalence)) given$prevalence <- prevalence
  if (!is.null(rr_lower)) given[c("rr_lower", "rr_upper")] <- list(rr_lower, rr_upper)
  given <- Map(as_numbers, given, names(given))
  sizes <- lengths(given)
  n <- if (any(sizes == 0L) && all(sizes <= 1L)) 0 else max(sizes)
  bad <- !(sizes %in% c(1, n))
  if (any(bad)) {
    stop(sprintf("%s: each argument has length 1 or %s, the longest one's",
                 paste(sprintf("%s has length %s", names(given)[bad], sizes[bad]), collapse = ", "), n),
         call. = FALSE)
  }
  if (n > .Machine$integer.max) stop("more than 2^31 - 1 patients", call. = FALSE)
  c(given[c("age", "rr", "years")],
    list(prevalence = given$prevalence, rr_lower = given$rr_lower, rr_upper = given$rr_upper, n = as.double(n)))
}

# The patients computed, as the columns of the result; a warning names the
# patients whose limits do not bracket their probability.
compute_patients <- function(rates, patients, threads, curve) {
  out <- .Call(vx_compute, table_pointer(rates), patients$age, patients$rr, patients$years,
               patients$prevalence, patients$n, check_threads(threads), curve, patients$rr_lower,
               patients$rr_upper)
  unordered <- attr(out, "unordered")
  attr(out, "unordered") <- NULL
  if (length(unordered)) {
    shown <- paste(utils::head(unordered, 10L), collapse = ", ")
    if (length(unordered) > 10L) shown <- paste0(shown, ", ...")
    warning(sprintf(paste("the limits of %s %s (%s) do not bracket the probability (negative rates in the table,",
                          "or a very high relative risk)"),
                    length(unordered), if (length(unordered) == 1L) "patient" else "patients", shown),
            call. = FALSE)
  }
  out
}

# The patients of a data frame's columns, matched by the library as
# voralex-batch matches its header: the names in any case, each once (an id
# only labels, the first one counts), rr_lower and rr_upper both or neither,
# and none of the output's (`per_year`: a curve's, which has a column patient
# when data has no id); refused in R's own words and order.
patient_columns <- function(data, per_year) {
  if (!is.data.frame(data)) stop("data must be a data frame", call. = FALSE)
  # A frame built by hand can claim more (or fewer) rows than its columns
  # hold: refused, rather than read past the columns or recycled.
  rows <- nrow(data)
  heights <- vapply(unclass(data), NROW, 1)
  if (any(heights != rows)) {
    at <- which(heights != rows)[1L]
    name <- names(data)[at]
    if (is.null(name) || is.na(name) || !nzchar(name)) name <- as.character(at)
    stop(sprintf("data has %s rows, but its column %s holds %s values: a malformed data frame",
                 format(rows, scientific = FALSE), name, format(heights[[at]], scientific = FALSE)),
         call. = FALSE)
  }
  # A column without a name (NA or "") matches none of the wanted ones.
  headers <- names(data)
  if (is.null(headers)) headers <- character(length(data))
  headers[is.na(headers)] <- ""
  lower <- tolower(headers)
  found <- .Call(vx_match_columns, lower, per_year)
  at <- found$first
  limits <- !is.na(at[c("rr_lower", "rr_upper")])
  if (limits[1L] != limits[2L]) {
    given <- c("rr_lower", "rr_upper")[limits]
    stop(sprintf("data has the column %s without %s", given, setdiff(c("rr_lower", "rr_upper"), given)),
         call. = FALSE)
  }
  if (!is.na(found$output)) {
    stop(sprintf("data has the column \"%s\", which the output adds", headers[found$output]), call. = FALSE)
  }
  twice <- names(found$again)[!is.na(found$again)]
  if (length(twice)) stop(sprintf("data has the column %s twice", twice[1L]), call. = FALSE)
  lacking <- names(at)[1:3][is.na(at[1:3])]
  if (length(lacking)) {
    why <- sprintf("data lacks the column%s %s", if (length(lacking) > 1L) "s" else "",
                   paste(lacking, collapse = ", "))
    blank <- headers[trimws(lower) %in% lacking & trimws(lower) != lower]
    if (length(blank)) why <- sprintf("%s (\"%s\" has blanks around the name)", why, blank[1L])
    stop(why, call. = FALSE)
  }
  column <- function(w) {
    if (is.na(at[[w]])) NULL else as_numbers(data[[at[[w]]]], sprintf("column %s", headers[at[[w]]]))
  }
  id <- at[["id"]]
  list(age = column("age"), rr = column("rr"), years = column("years"), prevalence = column("prevalence"),
       rr_lower = column("rr_lower"), rr_upper = column("rr_upper"),
       n = as.double(nrow(data)), id = if (!is.na(id)) data[[id]], id_name = if (!is.na(id)) headers[id])
}
