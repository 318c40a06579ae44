# The probabilities recorded from the calculator, bit for bit, through both
# calls and on one thread and on several.
test_that("the identity fixtures come out bit for bit", {
  for (name in identity_tables) {
    d <- identity_fixture(name)
    rates <- table_named(name)
    r <- absolute_risk(rates, age = numbers(d$age), rr = numbers(d$rr), years = numbers(d$years),
                       prevalence = numbers(d$prevalence), threads = 1)
    expect_true(all(is.na(r$error)), label = name)
    expect_identical(float_bits(r$probability), d$bits, label = name)
    expect_identical(r$probability, as_single(r$probability), label = name)
    expect_identical(r$age_reached, as.integer(trunc(as_single(numbers(d$age)) + as_single(numbers(d$years)))))

    # The curve's last value for each patient is the probability.
    curve <- risk_curve(rates, age = numbers(d$age), rr = numbers(d$rr), years = numbers(d$years),
                        prevalence = numbers(d$prevalence), threads = 2)
    last <- curve[!duplicated(curve$patient, fromLast = TRUE), ]
    expect_identical(float_bits(last$cumulative_probability), d$bits, label = name)
  }
})

test_that("one thread and all threads give identical results", {
  rates <- table_named("sample-rates")
  set.seed(7)
  n <- 20000
  age <- round(runif(n, 15, 105), 1)
  years <- round(runif(n, -2, 90), 1)
  rr <- round(runif(n, 0, 20), 2)
  prevalence <- ifelse(runif(n) < 0.5, NA, round(runif(n, -5, 105)))
  one <- absolute_risk(rates, age, rr, years, prevalence, threads = 1)
  expect_gt(sum(is.na(one$error)), n / 10)
  expect_identical(absolute_risk(rates, age, rr, years, prevalence, threads = 2), one)
  expect_identical(absolute_risk(rates, age, rr, years, prevalence), one)
  withr_threads <- options(voralex.threads = 2)
  on.exit(options(withr_threads))
  expect_identical(absolute_risk(rates, age, rr, years, prevalence), one)
  expect_identical(risk_curve(rates, age[1:2000], rr[1:2000], years[1:2000], threads = 1),
                   risk_curve(rates, age[1:2000], rr[1:2000], years[1:2000], threads = 2))
})

test_that("the default number of threads honours the option and the environment's limits", {
  variables <- c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS", "_R_CHECK_LIMIT_CORES_")
  saved <- Sys.getenv(variables, unset = NA)
  saved_option <- options(voralex.threads = NULL)
  on.exit({
    options(saved_option)
    Sys.unsetenv(variables)
    if (any(!is.na(saved))) do.call(Sys.setenv, as.list(saved[!is.na(saved)]))
  })
  with_env <- function(values) {
    Sys.unsetenv(variables)
    if (length(values)) do.call(Sys.setenv, as.list(values))
    voralex:::default_threads()
  }
  cpus <- with_env(character())
  expect_gte(cpus, 1L)
  cases <- list(list(c(OMP_THREAD_LIMIT = "1"), 1L), list(c(OMP_NUM_THREADS = "1,1"), 1L),
                list(c(OMP_THREAD_LIMIT = "0", OMP_NUM_THREADS = "many"), cpus),
                list(c(`_R_CHECK_LIMIT_CORES_` = "TRUE"), min(cpus, 2L)),
                list(c(`_R_CHECK_LIMIT_CORES_` = "false"), cpus))
  for (case in cases) {
    expect_identical(with_env(case[[1]]), case[[2]], label = paste(names(case[[1]]), collapse = " "))
  }
  options(voralex.threads = 2)
  expect_identical(with_env(c(OMP_THREAD_LIMIT = "1")), 2)
  expect_false(any(grepl("default_threads", deparse(args(absolute_risk)))))
})
