# Run by CPack before it makes the Debian packages (CPACK_PRE_BUILD_SCRIPTS),
# over the files staged for each package: what Debian asks of a package
# beyond the files that `cmake --install` puts down.
#
# - usr/share/doc/PACKAGE/copyright, in Debian's machine-readable format, with
#   the licence text of LICENSE, and usr/share/doc/PACKAGE/changelog.Debian.gz
#   from cmake/debian/changelog.in;
# - every manual page compressed with `gzip -9n`, which leaves the file's name
#   and time out, so that the bytes depend on the page alone.
#
# scripts/check-packages.sh checks each package against the install with
# these differences and no other.
cmake_minimum_required(VERSION 3.20)

set(here "${CMAKE_CURRENT_LIST_DIR}")
set(MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
set(VERSION "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# The licence's own text, from its permission notice on, as the paragraph of
# a copyright file: each line indented by one blank, an empty line as " .".
file(READ "${CPACK_RESOURCE_FILE_LICENSE}" licence)
string(FIND "${licence}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "${CPACK_RESOURCE_FILE_LICENSE}: no permission notice")
endif()
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(LICENSE_TEXT " ${licence}")

file(READ "${here}/copyright.in" copyright)
string(CONFIGURE "${copyright}" copyright @ONLY)
file(READ "${here}/changelog.in" changelog)
string(CONFIGURE "${changelog}" changelog @ONLY)

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Compresses `file` into `file.gz` (and removes it) as Debian's tools do.
function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
  file(CHMOD "${file}.gz" PERMISSIONS ${readable})
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  if(NOT package)
    set(package "${component}")
  endif()
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(doc "${root}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(WRITE "${doc}/copyright" "${copyright}")
  file(CHMOD "${doc}/copyright" PERMISSIONS ${readable})
  file(WRITE "${doc}/changelog.Debian" "${changelog}")
  compress("${doc}/changelog.Debian")
  file(GLOB_RECURSE pages "${root}/share/man/*.[1-9]")
  foreach(page IN LISTS pages)
    compress("${page}")
  endforeach()
endforeach()
