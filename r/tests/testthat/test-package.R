test_that("the package names the project's address, its date, its news and how to cite it", {
  description <- utils::packageDescription("voralex")
  expect_identical(description$Maintainer, "voralex maintainers <maintainers@voralex.invalid>")
  expect_match(description$Date, "^[0-9]{4}-[0-9]{2}-[0-9]{2}$")
  expect_null(description$URL)
  expect_null(description$BugReports)
  expect_match(readLines(system.file("NEWS.md", package = "voralex"))[1], "^# voralex ")
  cited <- utils::citation("voralex")
  expect_match(format(cited, style = "text"), sprintf("R package version %s", description$Version), fixed = TRUE)
})

test_that("no argument or local of the package's functions hides a base function", {
  # Names that a function assigns (x <- ..., x = ... at the top of a call
  # such as for (x in ...) aside), found by walking its body.
  assigned <- function(e) {
    if (!is.call(e)) return(character())
    head <- e[[1L]]
    own <- if ((identical(head, as.name("<-")) || identical(head, as.name("="))) && is.name(e[[2L]])) {
      as.character(e[[2L]])
    } else if (identical(head, as.name("for"))) {
      as.character(e[[2L]])
    }
    c(own, unlist(lapply(as.list(e)[-1L], assigned)))
  }
  ns <- asNamespace("voralex")
  # `table` is the documented argument of the exported calls, `row.names`
  # that of as.data.frame().
  allowed <- c("table", "row.names")
  for (name in ls(ns, all.names = TRUE)) {
    f <- get(name, ns)
    if (!is.function(f) || is.primitive(f)) next
    locals <- setdiff(unique(c(names(formals(f)), assigned(body(f)))), c(allowed, "..."))
    hidden <- locals[vapply(locals, function(l) is.function(get0(l, baseenv(), inherits = FALSE)), NA)]
    expect_identical(hidden, character(), label = name)
  }
})
