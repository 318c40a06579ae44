# Tables and fixtures copied into tests/testthat/data when the package is
# assembled (scripts/r-package.sh).
data_file <- function(name) test_path("data", name)

table_named <- function(name) {
  read_rate_table(data_file(paste0(name, ".dat")))
}

# The bits of single-precision values held in doubles, as 8 hex digits.
float_bits <- function(x) {
  bytes <- matrix(as.character(writeBin(as.double(x), raw(), size = 4L, endian = "big")), nrow = 4L)
  apply(bytes, 2L, paste, collapse = "")
}

# Doubles rounded to single precision (writeBin converts with the C cast).
as_single <- function(x) readBin(writeBin(as.double(x), raw(), size = 4L), "double", n = length(x), size = 4L)

# An identity fixture: the answers as typed, with the recorded bits.
identity_fixture <- function(name) {
  d <- utils::read.csv(data_file(paste0(name, ".csv")), colClasses = "character")
  d$prevalence[d$prevalence == ""] <- NA
  d
}
numbers <- function(text) as.numeric(text)

identity_tables <- c("sample-rates", "dialogue-flat", "five-year", "ten-year", "width-one")
