# Runs one end-to-end case: cmake -DPROGRAM= -DCASE= -DCASES= -DWORK= -P run_case.cmake
#
# The program runs in the empty folder WORK with the arguments of the case's "; args:" line and
# the case as its script (or on standard input with "; stdin"); its standard output and error,
# in order, make the transcript. A companion NAME.check.scr runs after it, on its own arguments.
# KESTAVOR_UPDATE_GOLDEN=1 writes the transcript to NAME.out instead of comparing.
#
# For a program that runs under an emulator, where one start per run would be slow, a case goes
# in two steps around one runner that makes all the runs:
#   -DMODE=plan -DJOBS=FILE -DRESULTS=DIR   appends the case's runs to the runner's job file
#   -DMODE=replay -DRESULTS=DIR             compares what the runner recorded in DIR
# A job is lines "job", "dir WORK", "out DIR/CASE.N", "split" and "stdin FILE" (optional), one
# "arg TEXT" per argument with the program first, "end"; the runner writes the transcript to
# DIR/CASE.N (with "split", standard error apart to DIR/CASE.N.stderr) and the exit status to
# DIR/CASE.N.status. The runner sets no variables: "; env:" is for the native runs, and a case
# that uses it must give the same transcript without it under the emulator.

if(NOT MODE STREQUAL "replay")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
endif()
set(run_index 0)

# Runs one script; appends "status N" and the masked transcript to the variable named out.
function(run_script script out)
  math(EXPR run_index "${run_index} + 1")
  set(run_index ${run_index} PARENT_SCOPE)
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
  set(split FALSE)
  if(head MATCHES "\n; *split *\n")
    set(split TRUE)
  endif()
  # Variables set (NAME=VALUE) or removed (-NAME) for the run, through cmake -E env.
  set(env "")
  if(head MATCHES "\n; *env: *([^\n]*)")
    separate_arguments(env_items UNIX_COMMAND "${CMAKE_MATCH_1}")
    foreach(item ${env_items})
      if(item MATCHES "^-(.*)")
        list(APPEND env "--unset=${CMAKE_MATCH_1}")
      else()
        list(APPEND env "${item}")
      endif()
    endforeach()
  endif()
  set(launcher "")
  if(env)
    set(launcher ${CMAKE_COMMAND} -E env ${env})
  endif()
  string(REPLACE "{tmp}" "${WORK}" args "${args}")
  string(REPLACE "{cases}" "${CASES}" args "${args}")
  separate_arguments(args UNIX_COMMAND "${args}")
  if(MODE STREQUAL "plan")
    set(job "job\ndir ${WORK}\nout ${RESULTS}/${CASE}.${run_index}\n")
    if(split)
      string(APPEND job "split\n")
    endif()
    if(use_stdin)
      string(APPEND job "stdin ${script}\n")
    else()
      list(APPEND args -s ${script})
    endif()
    foreach(arg ${PROGRAM} ${args})
      string(APPEND job "arg ${arg}\n")
    endforeach()
    file(APPEND ${JOBS} "${job}end\n")
    return()
  elseif(MODE STREQUAL "replay")
    set(recorded ${RESULTS}/${CASE}.${run_index})
    if(EXISTS ${recorded}.status)
      file(READ ${recorded} transcript)
      if(split)
        file(READ ${recorded}.stderr errors)
      endif()
      file(STRINGS ${recorded}.status status LIMIT_COUNT 1)
    else()
      set(transcript "")
      set(errors "")
      set(status "not run by the runner")
    endif()
  else()
    set(input "")
    if(use_stdin)
      set(input INPUT_FILE ${script})
    else()
      list(APPEND args -s ${script})
    endif()
    if(split)
      execute_process(COMMAND ${launcher} ${PROGRAM} ${args}
        WORKING_DIRECTORY ${WORK} ${input}
        OUTPUT_VARIABLE transcript ERROR_VARIABLE errors RESULT_VARIABLE status)
    else()
      execute_process(COMMAND ${launcher} ${PROGRAM} ${args}
        WORKING_DIRECTORY ${WORK} ${input}
        OUTPUT_VARIABLE transcript ERROR_VARIABLE transcript RESULT_VARIABLE status)
    endif()
  endif()
  if(split)
    string(APPEND transcript "--- standard error\n${errors}")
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
if(MODE STREQUAL "plan")
  return()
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
