#' voralex: absolute risk of an outcome from a relative risk and age-specific rates
#'
#' The risk model of the voralex calculator, compiled into the package: read
#' a table of age-specific outcome and competing rates with
#' [read_rate_table()] or [parse_rate_table()], then compute many patients at
#' once with [absolute_risk()] (the probability by the age reached) or
#' [risk_curve()] (the cumulative probability after each whole year), on
#' every CPU.  The results are those of the calculator and of voralex-batch,
#' bit for bit.
#'
#' Options: `voralex.threads`, the number of threads a call uses when its
#' `threads` argument is not given (default: the CPUs available to the R
#' process, at most `OMP_THREAD_LIMIT` and `OMP_NUM_THREADS`, and at most 2
#' when `_R_CHECK_LIMIT_CORES_` is set, as `R CMD check --as-cran` sets it).
#' `voralex.phase_hook`, for the package's tests: a function that a call
#' runs, with `"assembly"`, as it begins to fill its result's columns, before
#' it asks R whether an interrupt or a time limit is pending.
#'
#' @keywords internal
#' @useDynLib voralex, .registration = TRUE, .fixes = ""
#' @importFrom Rcpp evalCpp
"_PACKAGE"
