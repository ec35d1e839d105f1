# Lists the module's defined dynamic symbols and compares them with the
# three it must export.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+" names "${listing}")
list(TRANSFORM names STRIP)
list(SORT names)
if(NOT names STREQUAL "InitModule;WEP;XEFFECT")
  message(FATAL_ERROR "${MODULE} exports ${names}, expected InitModule;WEP;XEFFECT")
endif()
message(STATUS "exports: ${names}")
