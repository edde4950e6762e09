# Builds TARGET in BUILD and passes only when it fails because HEADER cannot be found.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiled: a module file can include ${HEADER}")
endif()
string(REPLACE "." "\\." pattern "${HEADER}")
if(NOT out MATCHES "${pattern}: No such file or directory" AND NOT out MATCHES "'${pattern}' file not found")
  message(FATAL_ERROR "${TARGET} failed, but not for want of ${HEADER}:\n${out}")
endif()
message(STATUS "${TARGET}: ${HEADER} is not on a module's include path")
