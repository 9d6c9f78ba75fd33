# Runs wxrc over a generated bridge's resources: TYPELIB 1, the registration scripts that the
# generator listed in LIST ("<type> <name> <file relative to BASE>" lines), the string table and
# the version block. Called by wx_add_bridge at build time, when the list exists.
file(STRINGS ${LIST} lines)
set(args -r TYPELIB 1 ${TLB})
foreach(line IN LISTS lines)
  separate_arguments(entry UNIX_COMMAND "${line}")
  list(GET entry 0 type)
  list(GET entry 1 name)
  list(GET entry 2 file)
  list(APPEND args -r ${type} ${name} ${BASE}/${file})
endforeach()
execute_process(COMMAND ${WXRC} ${OUT} ${args} -s ${STRINGS} -v ${VERSION_FILE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wxrc failed (${status})")
endif()
