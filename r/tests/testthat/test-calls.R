rates <- table_named("sample-rates")

test_that("arguments are recycled, and other lengths are errors that say so", {
  r <- absolute_risk(rates, age = c(40, 50, 60), rr = 2, years = 10, threads = 1)
  expect_identical(r, absolute_risk(rates, age = c(40, 50, 60), rr = c(2, 2, 2), years = rep(10, 3)))
  expect_identical(names(r), c("age_reached", "probability", "error"))
  expect_identical(r$age_reached, c(50L, 60L, 70L))
  expect_identical(absolute_risk(rates, 50L, 2L, 10L, prevalence = 30L),
                   absolute_risk(rates, 50, 2, 10, prevalence = 30))
  expect_identical(nrow(absolute_risk(rates, numeric(), 2, 10)), 0L)
  expect_identical(nrow(risk_curve(rates, numeric(), 2, 10)), 0L)
  expect_error(absolute_risk(rates, age = c(40, 50), rr = c(1, 2, 3), years = 10),
               "age has length 2: each argument has length 1 or 3", fixed = TRUE)
  expect_error(absolute_risk(rates, age = 40, rr = 1, years = 1:3, prevalence = c(1, 2)),
               "prevalence has length 2", fixed = TRUE)
  expect_error(absolute_risk(rates, age = numeric(), rr = 1:2, years = 1), "age has length 0", fixed = TRUE)
  expect_error(absolute_risk(rates, age = "50", rr = 1, years = 1), "age must be numeric, not character")
  expect_error(absolute_risk(rates, age = 50, rr = factor(1), years = 1), "rr must be numeric, not a factor")
  expect_error(absolute_risk(rates, age = 50, rr = 1), "age, rr and years are needed")
  for (bad in list(0, 1.5, NA, "2", c(1, 2), 1025)) {
    expect_error(absolute_risk(rates, 50, 1, 1, threads = bad), "threads must be a whole number")
  }
  expect_error(absolute_risk(list(), 50, 1, 1), "table must be a voralex_table")
})

test_that("NA, NaN or an infinity is a reason that names the argument; NA or NaN in prevalence means no correction", {
  r <- absolute_risk(rates, age = c(NA, 50, 50, 50, 50, NaN, 50, 50, 50, 50, -Inf),
                     rr = c(2, NA, 2, 2, 2, 2, NaN, Inf, 2, 2, NA),
                     years = c(10, 10, NA, 10, 10, 10, 10, 10, -Inf, 10, 10),
                     prevalence = c(20, 20, 20, NA, 20, 20, 20, 20, 20, NaN, Inf))
  expect_identical(r$error[c(1:3, 6:9, 11)], c("age is NA", "rr is NA", "years is NA", "age is not a finite number",
                                               "rr is not a finite number", "rr is not a finite number",
                                               "years is not a finite number", "age is not a finite number"))
  expect_identical(r$age_reached[1:3], rep(NA_integer_, 3))
  expect_identical(r$probability[1:3], rep(NA_real_, 3))
  expect_identical(r$probability[4], absolute_risk(rates, 50, 2, 10)$probability)
  expect_identical(r$probability[10], r$probability[4])
  expect_false(identical(r$probability[4], r$probability[5]))
  expect_identical(absolute_risk(rates, 50, 2, 10, prevalence = -Inf)$error, "prevalence is not a finite number")
  expect_identical(risk_curve(rates, 50, Inf, 10)$error, "rr is not a finite number")
  expect_identical(absolute_risk(rates, NA, NA, NA)$error, "age is NA")
})

test_that("every kind of rejected patient gets the library's words, and the call goes on", {
  cases <- data.frame(
    age = c(1000, 50, 50, 19.5, 101, 99.9, 50, 50, 50, Inf, 50, 1e300, -1e300, 50),
    rr = c(1, 1000, 1, 1, 1, 1, 1, -1, 1, 1, 0, 1, 1, 2),
    years = c(1, 1, 999.5, 1, -1, 0.1, 1, 1, -1, 1, 10, 1, 1, 10),
    prevalence = c(NA, NA, NA, NA, NA, NA, 100.5, NA, NA, NA, 100, NA, NA, NA),
    why = c("age is above 999", "rr is above 999", "years is above 999",
            "age is below the first age of the table", "age is above 100", "age plus years is above 100",
            "prevalence is outside 0 to 100", "rr is negative", "years is negative",
            "age is not a finite number",
            "floating-point invalid operation in the calculation (such as 0/0)",
            "age is above 999", "age is below the first age of the table", NA))
  r <- absolute_risk(rates, data = cases[1:4])
  expect_identical(r$error, cases$why)
  expect_identical(is.na(r$probability), !is.na(cases$why))

  overflow <- parse_rate_table(c("40 44 100 0 -1000000", "45 49 100 0 -1000000"))
  expect_identical(absolute_risk(overflow, 40, c(2, 1), c(10, 0))$error,
                   c("floating-point overflow in the calculation", NA))
  falling <- parse_rate_table(c("75 79 5705.5 383.4 529.9", "80 84 930 84 55.5"))
  expect_identical(absolute_risk(falling, 75, 1, c(25, 5))$error,
                   c("the table's rates give a result outside 0 to 1", NA))
  expect_identical(risk_curve(falling, 75, 1, 25)$error, "the table's rates give a result outside 0 to 1")
})

test_that("faulty tables are conditions with the library's message, line and kind", {
  fault <- function(f) tryCatch(f, voralex_table_error = identity)
  cases <- list(
    list(c("20 24 100 1 2", "25 29 100 1"), "line 2: 4 numbers where 5 are needed", 2L, "row"),
    list(c("20 24 100 1 2", "25 30 100 1 2"), "line 2: the interval 25-30 is 6 years wide where the first is 5",
         2L, "width"),
    list(c("20 24 100 1 2", "30 34 100 1 2"), "line 2: the interval 30-34 does not follow 20-24", 2L,
         "contiguity"),
    list("! nothing", "no data rows", NA_integer_, "empty"),
    list("20 24 100 1 2", "one data row, where the extrapolation to age 105 needs two", NA_integer_, "unusable"),
    list(c("40 44 3.0E38 -3.0E38 1", "45 49 1 1 1"), "line 1: column 3 minus column 4 overflows single precision",
         1L, "overflow"),
    list(sprintf("%d %d 1 1 1", 0:200, 0:200), "line 201: more than 200 rows", 201L, "size"))
  for (case in cases) {
    e <- fault(parse_rate_table(case[[1]]))
    expect_identical(class(e), c("voralex_table_error", "error", "condition"))
    expect_identical(list(conditionMessage(e), e$line, e$kind), case[2:4])
  }
  e <- fault(read_rate_table(file.path(tempdir(), "no-such-table.dat")))
  expect_identical(e$kind, "open")
  expect_identical(e$line, NA_integer_)
  expect_identical(conditionMessage(e), paste0(file.path(tempdir(), "no-such-table.dat"),
                                               ": cannot be opened: No such file or directory"))
  for (name in c("fault-four-numbers", "fault-tabs", "fault-gap", "fault-empty", "overflow")) {
    expect_s3_class(fault(table_named(name)), "voralex_table_error")
  }
  expect_error(parse_rate_table(NA_character_), "without NA")
  expect_error(read_rate_table(c("a", "b")), "one file name")
})

test_that("a value read cut, as the calculator reads it, is a warning that names its line", {
  rows <- c("! rates", "20 24 121.5 0.0 0.000012345678", "25 29 118.9 0.2 0.5")
  expect_warning(cut <- parse_rate_table(rows),
                 "^line 2: 0.000012345678 is read as its first 12 characters, 0.0000123456$")
  expect_silent(as_read <- parse_rate_table(sub("0.000012345678", "0.0000123456", rows, fixed = TRUE)))
  expect_identical(absolute_risk(cut, 21, 2, 3, threads = 1), absolute_risk(as_read, 21, 2, 3, threads = 1))
})

test_that("a table prints and summarises itself, and a restored or sent one makes itself again, bit for bit", {
  expect_identical(summary(rates), list(first_age = 20L, width = 5L, data_rows = 13L, added_rows = 6L,
                                        source = data_file("sample-rates.dat")))
  expect_output(print(rates), "first age 20, intervals of 5 years, 13 data rows, 6 added by the extrapolation")
  expect_output(print(parse_rate_table(c("0 9 10 1 1", "10 19 20 1 1"))), "parsed from text")
  # A table read from a file that has changed since, and one parsed from text.
  copy <- tempfile(fileext = ".dat")
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(c(copy, file)))
  file.copy(data_file("five-year.dat"), copy)
  tables <- list(file = read_rate_table(copy), text = parse_rate_table(readLines(data_file("ten-year.dat"))))
  writeLines("20 24 1 1 1", copy)
  set.seed(3)
  age <- round(runif(300, 20, 90), 1)
  rr <- round(runif(300, 0.5, 4), 2)
  for (name in names(tables)) {
    t <- tables[[name]]
    expected <- list(absolute_risk(t, age, rr, 10, threads = 1), risk_curve(t, age[1:20], rr[1:20], 10),
                     as.data.frame(t))
    saveRDS(t, file)
    restored <- readRDS(file)
    expect_output(print(restored), "data rows")
    expect_identical(list(absolute_risk(restored, age, rr, 10, threads = 2),
                          risk_curve(restored, age[1:20], rr[1:20], 10), as.data.frame(restored)),
                     expected, label = name)
    sent <- unserialize(serialize(t, NULL))
    expect_identical(risk_curve(sent, age[1:20], rr[1:20], 10), expected[[2]], label = name)
  }
  # An object without the bytes (from before they were kept) is refused.
  bare <- structure(unclass(readRDS(file))[names(unclass(rates)) != "text"], class = "voralex_table")
  expect_error(absolute_risk(bare, 50, 1, 1), "saved and restored without the text it was read from")
  cluster <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cluster), add = TRUE)
  worker <- parallel::clusterCall(cluster, function(t, age, rr) voralex::absolute_risk(t, age, rr, 10, threads = 1),
                                  tables$file, age, rr)[[1]]
  expect_identical(worker, absolute_risk(tables$file, age, rr, 10, threads = 1))
})

test_that("as.data.frame() of a table gives its data rows, then the added ones", {
  rows <- as.data.frame(rates)
  expect_identical(names(rows), c("first_age", "last_age", "column3", "column4", "outcome_rate", "competing_rate",
                                  "extrapolated"))
  expect_identical(nrow(rows), 19L)
  expect_identical(rows$extrapolated, rep(c(FALSE, TRUE), c(13, 6)))
  expect_identical(unlist(rows[1, 1:5], use.names = FALSE), c(20, 24, as_single(c(121.5, 0, 0.3))))
  expect_identical(rows$first_age[1:13], seq(20L, 80L, by = 5L))
  expect_identical(rows$competing_rate[1:13], as_single(rows$column3[1:13] - rows$column4[1:13]))
  expect_true(all(diff(rows$first_age) > 0))
})

test_that("data = takes the columns as voralex-batch takes its header, and keeps the others", {
  d <- data.frame(note = c("x", "y", "z"), YEARS = c(10, 20, 0), Age = c(40, 50, 60), rR = c(1, 2, 3),
                  Prevalence = c(NA, 10, 10), stringsAsFactors = FALSE)
  r <- absolute_risk(rates, data = d)
  expect_identical(names(r), c(names(d), "age_reached", "probability", "error"))
  expect_identical(r[names(d)], d)
  expect_identical(r[c("age_reached", "probability", "error")],
                   absolute_risk(rates, d$Age, d$rR, d$YEARS, d$Prevalence))
  expect_error(absolute_risk(rates, data = d[-2]), "data lacks the column years")
  expect_error(absolute_risk(rates, data = d[c(1, 5)]), "data lacks the columns age, rr, years")
  expect_error(absolute_risk(rates, data = cbind(d, AGE = 1)), "data has the column age twice")
  expect_error(absolute_risk(rates, data = cbind(d, Probability = 1)),
               "data has the column \"Probability\", which the output adds")
  expect_error(risk_curve(rates, data = cbind(d, year = 1)), "which the output adds")
  expect_error(absolute_risk(rates, data = setNames(d, c("note", " years", "age", "rr", "prevalence"))),
               "\" years\" has blanks around the name", fixed = TRUE)
  expect_error(absolute_risk(rates, data = transform(d, Age = as.character(Age))), "column Age must be numeric")
  expect_error(absolute_risk(rates, 50, 1, 1, data = d), "not from both")
  expect_error(absolute_risk(rates, data = list(age = 1)), "data must be a data frame")
  expect_identical(nrow(absolute_risk(rates, data = d[0, ])), 0L)
  unnamed <- d
  names(unnamed)[1] <- NA
  expect_identical(absolute_risk(rates, data = unnamed)$probability, r$probability)
})

test_that("a data frame whose row count its columns do not hold is refused, in R and in C++", {
  claimed <- function(rows, ...) {
    structure(list(age = c(40, 50, 60), rr = c(1, 2, 3), years = c(1, 2, 3), ...), class = "data.frame",
              row.names = c(NA, -rows))
  }
  expect_error(absolute_risk(rates, data = claimed(1e8), threads = 2),
               "data has 100000000 rows, but its column age holds 3 values", fixed = TRUE)
  expect_error(risk_curve(rates, data = claimed(2e6)), "data has 2000000 rows")
  expect_error(absolute_risk(rates, data = claimed(1)), "data has 1 rows, but its column age holds 3 values")
  expect_error(absolute_risk(rates, data = claimed(3, id = "a")), "its column id holds 1 values")
  # The compiled call reads only the values its vectors hold.
  compute <- function(age, count) {
    .Call(voralex:::vx_compute, voralex:::table_pointer(rates), age, 1, 1, NULL, count, 2L, FALSE, NULL, NULL)
  }
  expect_error(compute(c(40, 50, 60), 2e6), "age has 3 values for 2000000 patients", fixed = TRUE)
  expect_error(compute(numeric(), 1), "age has 0 values for 1 patients", fixed = TRUE)
  expect_identical(compute(40, 2)$age_reached, c(41L, 41L))
})

test_that("data = works with tibbles and data.tables and keeps their class", {
  d <- data.frame(id = 1:3, age = c(40, 50, 60), rr = 2, years = 10)
  expected <- absolute_risk(rates, data = d)
  skip_if_not_installed("tibble")
  t <- absolute_risk(rates, data = tibble::as_tibble(d))
  expect_s3_class(t, "tbl_df")
  expect_identical(as.data.frame(t), expected)
  expect_s3_class(risk_curve(rates, data = tibble::as_tibble(d)), "voralex_curve")
  tc <- risk_curve(rates, data = tibble::as_tibble(d))
  expect_s3_class(tc, "tbl_df")
  expect_identical(as.data.frame(unclass(tc)), as.data.frame(unclass(risk_curve(rates, data = d))))
  skip_if_not_installed("data.table")
  dt <- absolute_risk(rates, data = data.table::as.data.table(d))
  expect_s3_class(dt, "data.table")
  expect_identical(as.data.frame(dt), expected)
  dc <- risk_curve(rates, data = data.table::as.data.table(d))
  expect_s3_class(dc, c("voralex_curve", "data.table"))
  # data.table takes both as its own: := adds a column without a warning
  # (evaluated where data.table's syntax holds, outside any package).
  user <- list2env(list(dt = dt, dc = dc), parent = globalenv())
  expect_warning(evalq({
    dt[, z := 1]
    dc[, z := 2]
  }, user), NA)
  expect_identical(c(unique(user$dt$z), unique(user$dc$z)), c(1, 2))
})

test_that("risk_curve: one row per whole year, one for no whole year, one for a reason", {
  c1 <- risk_curve(rates, age = c(40.5, 60, 30), rr = c(2, 1.5, -1), years = c(3.7, 0.5, 5))
  expect_s3_class(c1, "data.frame")
  expect_identical(names(c1), c("patient", "year", "year_end_age", "cumulative_probability", "error"))
  expect_identical(c1$patient, c(1L, 1L, 1L, 2L, 3L))
  expect_identical(c1$year, c(1L, 2L, 3L, 0L, NA))
  expect_identical(c1$year_end_age, c(41L, 42L, 43L, 60L, NA))
  expect_identical(c1$cumulative_probability[4:5], c(0, NA))
  expect_identical(c1$error, c(NA, NA, NA, NA, "rr is negative"))
  expect_true(all(diff(c1$cumulative_probability[1:3]) > 0))
  patients <- data.frame(ID = c("p", "q"), age = 50, rr = 1, years = c(2, 1), note = c("x", "y"))
  labelled <- risk_curve(rates, data = patients)
  expect_identical(names(labelled), c(names(patients), names(c1)[-1]))
  expect_identical(as.list(labelled[names(patients)]), as.list(patients[c(1, 1, 2), ]))
  expect_identical(row.names(labelled), c("1", "2", "3"))
  unlabelled <- risk_curve(rates, data = patients[-1])
  expect_identical(names(unlabelled), c("patient", names(patients)[-1], names(c1)[-1]))
  expect_identical(unlabelled$patient, c(1L, 1L, 2L))
  expect_identical(unlabelled$note, c("x", "x", "y"))
  expect_error(risk_curve(rates, data = transform(patients[-1], Patient = 1)), "which the output adds")
  expect_identical(names(risk_curve(rates, data = transform(patients, patient = 1)))[6], "patient")
})

test_that("memory that cannot be had is an error in R's words, and the process goes on", {
  skip_on_os(c("windows", "mac", "solaris"))
  # A process whose address space is cut to 500 MB: the first call's curves
  # take 640 MB in C++, the second's 160 MB there and 1.1 GB in R's vectors.
  script <- paste(
    "library(voralex)",
    sprintf("rates <- read_rate_table('%s')", normalizePath(data_file("sample-rates.dat"))),
    "for (n in c(2e6, 5e5)) message(tryCatch(risk_curve(rates, 20, 1, rep(80, n), threads = 2),",
    "                                        error = conditionMessage))",
    "message(absolute_risk(rates, 50, 2, 10)$age_reached)", sep = "\n")
  file <- tempfile(fileext = ".R")
  on.exit(unlink(file))
  writeLines(script, file)
  rscript <- shQuote(file.path(R.home("bin"), "Rscript"))
  out <- suppressWarnings(system2("sh", c("-c", shQuote(sprintf("ulimit -v 500000 && %s %s", rscript, shQuote(file)))),
                                  stdout = TRUE, stderr = TRUE,
                                  env = sprintf("R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":")))))
  expect_null(attr(out, "status"))
  expect_identical(out[1], "cannot allocate the memory the call needs")
  expect_match(out[2], "^cannot allocate vector of size")
  expect_identical(out[3], "60")
})

test_that("the plot draws the chosen patients", {
  curve <- risk_curve(rates, age = c(40, 50, 60), rr = c(1, 2, 4), years = c(40, 30, 20), threads = 1)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_identical(plot(curve, patients = c(1, 3)), curve)
  expect_error(plot(curve, patients = 9), "none of the chosen patients")
  # The patients are found by the key's name, wherever it stands.
  labelled <- risk_curve(rates, data = data.frame(note = "n", age = c(40, 50), rr = 1, years = 10, id = c("a", "b")))
  expect_identical(plot(labelled, patients = "b"), labelled)
  expect_error(plot(curve[, -1]), "x has no column id or patient")
  expect_error(plot(labelled[names(labelled) != "id"]), "x has no column id or patient")
  expect_error(plot(curve[names(curve) != "year_end_age"]), "x lacks the column year_end_age of a curve")
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
})

# Runs f() with a stop already pending when it starts: `pend()` sets a time
# limit and waits until it has passed, or sends an interrupt, while
# interrupts are held, so that the first check for interrupts in the call
# finds it however fast or busy the machine is.  What stopped f() (an
# error's message, or "an interrupt"), or "returned"; no limit outlives it.
with_stop_pending <- function(pend, f) {
  on.exit(setTimeLimit())
  returned <- FALSE
  stopped <- tryCatch(suspendInterrupts({
    pend()
    allowInterrupts(f())
    returned <- TRUE
    setTimeLimit()
    allowInterrupts(Sys.sleep(0.001))  # takes an interrupt still pending
  }), error = conditionMessage, interrupt = function(i) "an interrupt")
  if (returned) "returned" else stopped
}

# A time limit that has passed (a busy wait: Sys.sleep() looks for
# interrupts even while they are held).
pass_a_time_limit <- function() {
  setTimeLimit(elapsed = 0.001, transient = TRUE)
  until <- proc.time()[["elapsed"]] + 0.01
  while (proc.time()[["elapsed"]] < until) NULL
}

test_that("a time limit or an interrupt stops a call on 1,000,000 patients partway, and the next call works", {
  # Patients that never repeat: repeated ones share a curve, and would be
  # done before the first check.
  age <- rep(c(20, 30, 40), length.out = 1e6)
  rr <- 1 + seq_len(1e6) / 1e6
  threads <- function() length(list.files("/proc/self/task"))
  before <- threads()
  stops <- list("reached elapsed time limit" = pass_a_time_limit,
                "an interrupt" = function() tools::pskill(Sys.getpid(), tools::SIGINT))
  calls <- list(absolute_risk = function() absolute_risk(rates, age = age, rr = rr, years = 50, threads = 4),
                risk_curve = function() risk_curve(rates, age = age, rr = rr, years = 50, threads = 4))
  for (stop in names(stops)) {
    for (call in names(calls)) {
      expect_identical(with_stop_pending(stops[[stop]], calls[[call]]), stop, label = call)
      expect_identical(threads(), before, label = call)  # every worker joined
    }
  }
  expect_identical(absolute_risk(rates, 50, 2, 10)$error, NA_character_)
  expect_identical(nrow(risk_curve(rates, 50, 2, 10)), 10L)
})

test_that("an error or an interrupt met as the result is assembled stops the call, and the next call works", {
  # voralex.phase_hook runs as the assembly begins, once every patient is
  # computed, within the check that a time limit raises its error in; an
  # interrupt it sends, the assembly's checks meet.
  threads <- function() length(list.files("/proc/self/task"))
  before <- threads()
  stops <- list("an error as the assembly begins" = function() stop("an error as the assembly begins"),
                "an interrupt" = function() tools::pskill(Sys.getpid(), tools::SIGINT))
  calls <- list(absolute_risk = function() absolute_risk(rates, age = c(40, 50, 60), rr = 2, years = 10, threads = 2),
                risk_curve = function() risk_curve(rates, age = c(40, 50, 60), rr = 2, years = 10, threads = 2))
  for (stop in names(stops)) {
    for (call in names(calls)) {
      saved <- options(voralex.phase_hook = function(phase) if (identical(phase, "assembly")) stops[[stop]]())
      met <- tryCatch({
        calls[[call]]()
        "returned"
      }, error = conditionMessage, interrupt = function(i) "an interrupt", finally = {
        options(saved)
        setTimeLimit()
      })
      expect_identical(met, stop, label = call)
      expect_identical(threads(), before, label = call)  # every worker joined
    }
  }
  expect_identical(absolute_risk(rates, 50, 2, 10)$error, NA_character_)
  expect_identical(nrow(risk_curve(rates, 50, 2, 10)), 10L)
})
