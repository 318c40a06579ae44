#' Plot patients' risk curves
#'
#' Draws the cumulative probability of the outcome against age, one line for
#' each chosen patient, labelled at its end, with base graphics; a curve with
#' confidence limits (from `rr_lower` and `rr_upper`) has a light band in its
#' colour between the curves at the two ends, and the legend says so.
#'
#' @param x A result of [risk_curve()].
#' @param patients The patients to draw: values of the curve's `id` column
#'   (found in any case, as [risk_curve()] finds it), or else of its
#'   `patient` column; by default the first eight computed.  A curve without
#'   either column, or without one of the columns `year`, `year_end_age`,
#'   `cumulative_probability` and `error`, is refused: its rows could not be
#'   told apart by patient.
#' @param xlab,ylab,main Axis labels and title.
#' @param ... Further arguments to [plot.default()].
#' @return `x`, invisibly.
#' @examples
#' rates <- read_rate_table(system.file("extdata", "sample-rates.dat", package = "voralex"))
#' curve <- risk_curve(rates, age = c(40, 50, 60, 70), rr = c(1, 2, 2, 4), years = 30,
#'                     threads = 1)
#' plot(curve)
#' @export
plot.voralex_curve <- function(x, patients = NULL, xlab = "age", ylab = "cumulative probability",
                               main = "Absolute risk of the outcome", ...) {
  key <- curve_key(x)
  limits <- c("cumulative_probability_lower", "cumulative_probability_upper")
  columns <- c(key, "year", "year_end_age", "cumulative_probability", "error")
  if (all(limits %in% names(x))) columns <- c(columns, limits)
  curve <- as_data_frame(unclass(x)[columns])
  computed <- curve[is.na(curve$error), , drop = FALSE]
  if (is.null(patients)) patients <- utils::head(unique(computed[[key]]), 8L)
  shown <- computed[computed[[key]] %in% patients, , drop = FALSE]
  if (!nrow(shown)) stop("none of the chosen patients has a curve", call. = FALSE)
  groups <- split(shown, factor(shown[[key]], levels = unique(shown[[key]])))
  # Each curve starts at the patient's age with probability 0.
  ages <- lapply(groups, function(g) c(g$year_end_age[1L] - g$year[1L], g$year_end_age))
  probs <- lapply(groups, function(g) c(0, g$cumulative_probability))
  band <- function(g, column) if (!is.null(g[[column]]) && !anyNA(g[[column]])) c(0, g[[column]])
  lowers <- lapply(groups, band, limits[1L])
  uppers <- lapply(groups, band, limits[2L])
  colours <- grDevices::hcl.colors(max(length(groups), 2L), "Dark 3")[seq_along(groups)]
  xlim <- range(unlist(ages))
  xlim[2L] <- xlim[2L] + 0.12 * max(diff(xlim), 1)  # room for the labels
  graphics::plot(NA, xlim = xlim, ylim = c(0, max(unlist(probs), unlist(uppers), 1e-3)), xlab = xlab,
                 ylab = ylab, main = main, las = 1, ...)
  graphics::grid(col = "grey85", lty = 1)
  bands <- FALSE
  for (k in seq_along(groups)) {
    if (is.null(lowers[[k]]) || is.null(uppers[[k]]) || length(ages[[k]]) < 2L) next
    graphics::polygon(c(ages[[k]], rev(ages[[k]])), c(uppers[[k]], rev(lowers[[k]])),
                      col = grDevices::adjustcolor(colours[k], alpha.f = 0.2), border = NA)
    bands <- TRUE
  }
  if (bands) {
    graphics::legend("topleft", legend = "at the limits of the relative risk", fill = grDevices::adjustcolor("grey40", alpha.f = 0.2),
                     border = NA, bty = "n", cex = 0.85)
  }
  for (k in seq_along(groups)) {
    graphics::lines(ages[[k]], probs[[k]], col = colours[k], lwd = 2)
    n <- length(ages[[k]])
    graphics::text(ages[[k]][n], probs[[k]][n], names(groups)[k], pos = 4, col = colours[k], cex = 0.85)
  }
  invisible(x)
}

# The name of the column that tells a curve's patients apart.
curve_key <- function(x) {
  needed <- c("year", "year_end_age", "cumulative_probability", "error")
  lacking <- setdiff(needed, names(x))
  if (length(lacking)) {
    stop(sprintf("x lacks the column%s %s of a curve from risk_curve()", if (length(lacking) > 1L) "s" else "",
                 paste(lacking, collapse = ", ")), call. = FALSE)
  }
  headers <- names(x)
  at <- match("id", tolower(headers))
  if (is.na(at)) at <- match("patient", headers)
  if (is.na(at)) stop("x has no column id or patient, which tells the curve's patients apart", call. = FALSE)
  headers[at]
}
