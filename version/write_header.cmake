# Writes the header that holds the version and the commit of this build.  It
# runs at each build, not only when CMake configures, so that a new commit is
# seen; the header is rewritten only when its text changes, so that the same
# commit rebuilds nothing.
#
#   cmake -DSOURCE_DIR=... -DVERSION=... -DHEADER=... -P write_header.cmake

execute_process(
    COMMAND sh ${SOURCE_DIR}/scripts/source_commit.sh
    OUTPUT_VARIABLE commit
    RESULT_VARIABLE status
)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/source_commit.sh failed: ${status}")
endif()
# KESTRAWL_COMMIT may hold any text; it must stay one C string.
string(REPLACE "\\" "\\\\" commit "${commit}")
string(REPLACE "\"" "\\\"" commit "${commit}")
string(REPLACE "\n" " " commit "${commit}")

file(WRITE ${HEADER}.new "// Written by version/write_header.cmake at each build.
#pragma once
#define KESTRAWL_VERSION \"${VERSION}\"
#define KESTRAWL_COMMIT \"${commit}\"
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${HEADER}.new ${HEADER})
file(REMOVE ${HEADER}.new)
