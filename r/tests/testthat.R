library(testthat)
library(voralex)

test_check("voralex")
