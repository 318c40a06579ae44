# The relative risk's confidence limits: the same patient at each end, the
# same bits as voralex-batch, the refusals and the warning.
limit_patients <- function(n, seed) {
  set.seed(seed)
  rr <- sprintf("%.2f", runif(n, 0.2, 8))
  lower <- sprintf("%.2f", as.numeric(rr) / runif(n, 1, 2))
  upper <- sprintf("%.2f", as.numeric(rr) * runif(n, 1, 2))
  none <- runif(n) < 0.1
  lower[none] <- ""
  upper[none] <- ""
  odd <- runif(n) < 0.05  # an end alone, or out of order
  lower[odd] <- ifelse(runif(sum(odd)) < 0.5, "", sprintf("%.2f", as.numeric(rr[odd]) * 1.5))
  data.frame(id = seq_len(n), age = sprintf("%.1f", runif(n, 20, 90)), rr = rr,
             years = sprintf("%.0f", runif(n, 0, 10)), prevalence = ifelse(runif(n) < 0.3, "10", ""),
             rr_lower = lower, rr_upper = upper)
}

# voralex-batch's output for these patients, as texts (test-batch.R's way).
batch_output <- function(table, patients, curve = FALSE) {
  program <- Sys.getenv("VORALEX_BATCH")
  if (!nzchar(program) || !file.exists(program)) skip("VORALEX_BATCH names no voralex-batch program")
  input <- tempfile(fileext = ".csv")
  output <- tempfile(fileext = ".csv")
  on.exit(unlink(c(input, output)))
  utils::write.csv(patients, input, row.names = FALSE, na = "", quote = FALSE)
  status <- system2(program, c(if (curve) "--curve", "--quiet", "-o", shQuote(output), shQuote(table),
                               shQuote(input)), stdout = FALSE, stderr = FALSE)
  expect_true(status %in% c(0L, 3L))
  utils::read.csv(output, colClasses = "character", na.strings = character())
}

numbers <- function(p) {
  blank_na <- function(x) ifelse(x == "", NA, as.numeric(x))
  data.frame(id = p$id, age = as.numeric(p$age), rr = as.numeric(p$rr), years = as.numeric(p$years),
             prevalence = blank_na(p$prevalence), rr_lower = blank_na(p$rr_lower), rr_upper = blank_na(p$rr_upper))
}

test_that("the limits are voralex-batch's, bit for bit, and the patient's at each end", {
  path <- data_file("sample-rates.dat")
  rates <- read_rate_table(path)
  patients <- limit_patients(2000, 31)
  out <- batch_output(path, patients)
  p <- numbers(patients)
  r <- absolute_risk(rates, data = p, threads = 2)
  expect_identical(r$error, ifelse(out$error == "", NA_character_, out$error))
  expect_gt(sum(!is.na(r$error)), 20)
  single <- function(x) as_single(suppressWarnings(as.numeric(x)))
  expect_identical(r$probability_lower, single(out$probability_lower))
  expect_identical(r$probability_upper, single(out$probability_upper))
  computed <- is.na(r$error) & !is.na(p$rr_lower)
  at <- function(rr) absolute_risk(rates, p$age, rr, p$years, p$prevalence, threads = 1)$probability
  expect_identical(r$probability_lower[computed], at(p$rr_lower)[computed])
  expect_identical(r$probability_upper[computed], at(p$rr_upper)[computed])

  curve <- risk_curve(rates, data = p[1:50, ], threads = 2)
  batch <- batch_output(path, patients[1:50, ], curve = TRUE)
  expect_identical(names(curve), names(batch))
  expect_identical(curve$cumulative_probability_lower, single(batch$cumulative_probability_lower))
  expect_identical(curve$cumulative_probability_upper, single(batch$cumulative_probability_upper))
})

test_that("limits come both or neither, and those that do not bracket are warned of", {
  rates <- read_rate_table(data_file("sample-rates.dat"))
  expect_error(absolute_risk(rates, 50, 2, 10, rr_lower = 1), "rr_lower and rr_upper come together")
  expect_error(risk_curve(rates, data = data.frame(age = 50, rr = 2, years = 10, RR_Upper = 3)),
               "data has the column rr_upper without rr_lower")
  expect_error(absolute_risk(rates, data = data.frame(age = 50, rr = 2, years = 10, rr_lower = 1, rr_upper = 3,
                                                      probability_lower = 0)),
               "which the output adds")
  r <- absolute_risk(rates, 50, 2.3, 10, rr_lower = c(1.8, NA, 1.8, -1, 1.8), rr_upper = c(2.9, NA, NA, 3, 1000),
                     threads = 1)
  expect_identical(r$error, c(NA, NA, "only one of rr_lower and rr_upper is given", "rr_lower is negative",
                              "rr_upper is above 999"))
  expect_true(is.na(r$probability_lower[2L]) && !is.na(r$probability[2L]))
  expect_identical(names(absolute_risk(rates, 50, 2, 10, threads = 1)), c("age_reached", "probability", "error"))

  falling <- parse_rate_table("40 44 1135 0 235\n45 49 1235 0 250\n50 54 1335 0 136\n55 59 1435 0 165\n60 64 1535 0 91\n")
  expect_warning(w <- absolute_risk(falling, 45, 1, 50, rr_lower = c(0.8, 0.6, 0.6), rr_upper = c(1.4, 1, 1.4)),
                 "the limits of 2 patients \\(1, 3\\) do not bracket the probability")
  expect_gt(w$probability_lower[1L], w$probability[1L])
  expect_warning(risk_curve(falling, 45, 1, 50, rr_lower = 0.8, rr_upper = 1.4), "the limits of 1 patient \\(1\\)")

  curve <- risk_curve(rates, data = data.frame(id = c("a", "b"), age = 50, rr = 2, years = 20, rr_lower = c(1, NA),
                                               rr_upper = c(3, NA)), threads = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(curve), curve)
})
