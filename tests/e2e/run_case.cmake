# Runs one end-to-end case: cmake -DPROGRAM= -DCASE= -DCASES= -DWORK= -P run_case.cmake
#
# The program runs in the empty folder WORK with the arguments of the case's "; args:" line and
# the case as its script (or on standard input with "; stdin"); its standard output and error,
# in order, make the transcript. A companion NAME.check.scr runs after it, on its own arguments.
# KESTAVOR_UPDATE_GOLDEN=1 writes the transcript to NAME.out instead of comparing.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs one script; appends "status N" and the masked transcript to the variable named out.
function(run_script script out)
  # Directives sit in the comment lines at the top of the script.
  file(READ ${script} head LIMIT 1000)
  set(head "\n${head}\n")
  set(args "")
  if(head MATCHES "\n; *args: *([^\n]*)")
    set(args "${CMAKE_MATCH_1}")
  endif()
  set(use_stdin FALSE)
  if(head MATCHES "\n; *stdin *\n")
    set(use_stdin TRUE)
  endif()
  string(REPLACE "{tmp}" "${WORK}" args "${args}")
  string(REPLACE "{cases}" "${CASES}" args "${args}")
  separate_arguments(args UNIX_COMMAND "${args}")
  if(use_stdin)
    execute_process(COMMAND ${PROGRAM} ${args}
      WORKING_DIRECTORY ${WORK} INPUT_FILE ${script}
      OUTPUT_VARIABLE transcript ERROR_VARIABLE transcript RESULT_VARIABLE status)
  else()
    execute_process(COMMAND ${PROGRAM} ${args} -s ${script}
      WORKING_DIRECTORY ${WORK}
      OUTPUT_VARIABLE transcript ERROR_VARIABLE transcript RESULT_VARIABLE status)
  endif()
  # What differs from run to run: the module's build stamp and the folders.
  string(REGEX REPLACE
    "OXA portions created on [A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9][0-9][0-9], [0-9][0-9]:[0-9][0-9]:[0-9][0-9]"
    "OXA portions created on <date>, <time>" transcript "${transcript}")
  string(REPLACE "${WORK}" "{tmp}" transcript "${transcript}")
  string(REPLACE "${CASES}" "{cases}" transcript "${transcript}")
  set(${out} "${${out}}status ${status}\n${transcript}" PARENT_SCOPE)
endfunction()

set(actual "")
run_script(${CASES}/${CASE}.scr actual)
if(EXISTS ${CASES}/${CASE}.check.scr)
  set(actual "${actual}=== ${CASE}.check.scr\n")
  run_script(${CASES}/${CASE}.check.scr actual)
endif()

set(golden ${CASES}/${CASE}.out)
if("$ENV{KESTAVOR_UPDATE_GOLDEN}" STREQUAL "1")
  file(WRITE ${golden} "${actual}")
  message(STATUS "wrote ${golden}: review it by hand")
  return()
endif()
if(NOT EXISTS ${golden})
  file(WRITE ${WORK}/actual.out "${actual}")
  message(FATAL_ERROR "no golden file ${golden}; the transcript is in ${WORK}/actual.out "
                      "(KESTAVOR_UPDATE_GOLDEN=1 writes it)")
endif()
file(READ ${golden} expected)
if(NOT expected STREQUAL actual)
  file(WRITE ${WORK}/actual.out "${actual}")
  find_program(DIFF diff)
  if(DIFF)
    execute_process(COMMAND ${DIFF} -u ${golden} ${WORK}/actual.out OUTPUT_VARIABLE d)
    message(FATAL_ERROR "transcript differs from ${CASE}.out (expected ---, got +++):\n${d}")
  endif()
  message(FATAL_ERROR "transcript differs from ${CASE}.out\nexpected:\n${expected}\ngot:\n${actual}")
endif()
