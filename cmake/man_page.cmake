# cmake -DPROGRAM=... -DNAME=... -DSUMMARY=... -DVERSION=... -DOUTPUT=... -P man_page.cmake
# Writes a man page in roff (man_page.1.in) around the text that `PROGRAM --help` prints.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR usage STREQUAL "")
  message(FATAL_ERROR "${NAME} --help ended with ${status} and printed [${usage}]")
endif()
# Roff: a backslash is written \e; a line that starts with a dot or a quote is protected by \&.
string(REPLACE "\\" "\\e" usage "${usage}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" usage "${usage}")
string(REGEX REPLACE "\n+$" "" usage "${usage}")
string(TIMESTAMP YEAR "%Y")
set(USAGE "${usage}")
file(READ ${CMAKE_CURRENT_LIST_DIR}/man_page.1.in template)
string(CONFIGURE "${template}" page @ONLY)
file(WRITE ${OUTPUT}.tmp "${page}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
