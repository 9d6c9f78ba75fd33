# Runs wendax-bridgegen on an IDL it must refuse: exit status 1, exactly the expected located
# message on standard error, and no output folder.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${TOOL} -I ${SHARE} --package com.example.refused -o ${OUT} ${IDL}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(STRIP "${err}" err)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status}, expected 1")
endif()
if(NOT err STREQUAL "${IDL}:${MESSAGE}")
  message(FATAL_ERROR "got:      ${err}\nexpected: ${IDL}:${MESSAGE}")
endif()
if(EXISTS ${OUT})
  message(FATAL_ERROR "${OUT} was written")
endif()
