# The same patients through voralex-batch (named by VORALEX_BATCH; the test
# command passes the one it built): its output read back and rounded to
# single precision gives R's results bit for bit, and its error column R's.
batch_program <- function() {
  program <- Sys.getenv("VORALEX_BATCH")
  if (!nzchar(program) || !file.exists(program)) skip("VORALEX_BATCH names no voralex-batch program")
  program
}

run_batch <- function(table, patients, curve = FALSE) {
  program <- batch_program()
  input <- tempfile(fileext = ".csv")
  output <- tempfile(fileext = ".csv")
  on.exit(unlink(c(input, output)))
  utils::write.csv(patients, input, row.names = FALSE, na = "", quote = FALSE)
  status <- system2(program, c(if (curve) "--curve", "--quiet", "-o", shQuote(output), shQuote(table),
                               shQuote(input)), stdout = FALSE, stderr = FALSE)
  expect_true(status %in% c(0L, 3L))  # 3: some rows rejected
  utils::read.csv(output, colClasses = "character", na.strings = character())
}

# Patients of every kind, as decimal texts of at most 7 significant digits
# (R's double and the batch's direct rounding agree on those).
mixed_patients <- function(n, seed) {
  set.seed(seed)
  some <- function(share, rare, usual) ifelse(runif(n) < share, rare, usual)
  data.frame(
    id = seq_len(n),
    age = sprintf("%.1f", some(0.1, runif(n, -5, 1010), runif(n, 15, 101))),
    rr = sprintf("%.2f", some(0.03, runif(n, 990, 1005), runif(n, -2, 30))),
    years = sprintf("%.1f", some(0.02, runif(n, 995, 1003), runif(n, -3, 95))),
    prevalence = some(0.4, "", sprintf("%.1f", runif(n, -3, 103))))
}

from_text <- function(p) {
  list(age = as.numeric(p$age), rr = as.numeric(p$rr), years = as.numeric(p$years),
       prevalence = ifelse(p$prevalence == "", NA, as.numeric(p$prevalence)))
}

test_that("voralex-batch's output read back is R's result bit for bit", {
  for (name in identity_tables) {
    path <- data_file(paste0(name, ".dat"))
    recorded <- identity_fixture(name)[c("id", "age", "rr", "years", "prevalence")]
    recorded$prevalence[is.na(recorded$prevalence)] <- ""
    patients <- rbind(recorded, mixed_patients(3000, match(name, identity_tables)))
    out <- run_batch(path, patients)
    p <- from_text(patients)
    r <- absolute_risk(read_rate_table(path), p$age, p$rr, p$years, p$prevalence, threads = 2)
    batch_error <- ifelse(out$error == "", NA_character_, out$error)
    expect_identical(r$error, batch_error, label = name)
    computed <- is.na(batch_error)
    expect_gt(sum(computed), 500)
    expect_gt(sum(!computed), 100)
    expect_identical(r$probability[computed], as_single(as.numeric(out$probability[computed])), label = name)
    expect_identical(r$age_reached[computed], as.integer(out$age_reached[computed]), label = name)
  }
})

test_that("risk_curve has the rows of voralex-batch --curve", {
  patients <- data.frame(id = c("a", "b", "c", "d"), age = c("40.5", "60", "30", "70"),
                         rr = c("2", "1.5", "-1", "1"), years = c("10.7", "0.5", "5", "0"), prevalence = "")
  out <- run_batch(data_file("sample-rates.dat"), patients, curve = TRUE)
  p <- from_text(patients)
  curve <- risk_curve(read_rate_table(data_file("sample-rates.dat")), data = data.frame(id = patients$id, p))
  expect_identical(names(curve), names(out))
  expect_identical(curve$id, out$id)
  expect_identical(curve$age, as.numeric(out$age))
  expect_identical(curve$year, suppressWarnings(as.integer(out$year)))
  expect_identical(curve$year_end_age, suppressWarnings(as.integer(out$year_end_age)))
  expect_identical(curve$cumulative_probability, as_single(suppressWarnings(as.numeric(out$cumulative_probability))))
  expect_identical(curve$error, ifelse(out$error == "", NA_character_, out$error))
  expect_identical(nrow(curve), 10L + 1L + 1L + 1L)
})
