# Runs the end-to-end suite on the Windows build under wine, with the golden transcripts of the
# native build: every case's runs are planned into one job file, one wine start of the runner
# makes them all, and each case is then compared as run_case.cmake compares it natively.
#   cmake -DBUILD=/path/to/build-windows [-DFILTER=REGEX] -P tests/e2e/windows/run_suite.cmake
if(NOT BUILD)
  message(FATAL_ERROR "run_suite.cmake: set -DBUILD= to the Windows build folder")
endif()
get_filename_component(BUILD ${BUILD} ABSOLUTE)
set(PROGRAM ${BUILD}/kestavor.exe)
set(RUNNER ${BUILD}/tests/e2e-runner.exe)
foreach(f ${PROGRAM} ${RUNNER} ${BUILD}/kestavor.arx)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "run_suite.cmake: ${f} is missing; build the windows preset first")
  endif()
endforeach()
find_program(WINE wine)
if(NOT WINE)
  message(FATAL_ERROR "run_suite.cmake: wine is not installed (scripts/ensure-packages.sh windows)")
endif()

get_filename_component(E2E ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(CASES ${E2E}/cases)
set(OUT ${BUILD}/e2e)
set(JOBS ${OUT}/jobs)
set(RESULTS ${OUT}/results)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${RESULTS})
file(WRITE ${JOBS} "")

file(GLOB scripts ${CASES}/*.scr)
set(cases "")
foreach(script ${scripts})
  get_filename_component(file ${script} NAME)
  if(file MATCHES "\\.check\\.scr$")
    continue()
  endif()
  get_filename_component(name ${script} NAME_WE)
  if(FILTER AND NOT name MATCHES "${FILTER}")
    continue()
  endif()
  list(APPEND cases ${name})
endforeach()

macro(harness mode name)
  execute_process(COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DPROGRAM=${PROGRAM} -DCASE=${name}
      -DCASES=${CASES} -DWORK=${OUT}/work/${name} -DJOBS=${JOBS} -DRESULTS=${RESULTS}
      -P ${E2E}/run_case.cmake
    RESULT_VARIABLE harness_status OUTPUT_VARIABLE harness_output ERROR_VARIABLE harness_output)
endmacro()

foreach(name ${cases})
  harness(plan ${name})
  if(NOT harness_status EQUAL 0)
    message(FATAL_ERROR "e2e.${name}: cannot plan its runs:\n${harness_output}")
  endif()
endforeach()

# The programs run as in the native suite; wine keeps its own prefix in the build folder and
# says nothing of itself.
set(ENV{LANG} C.UTF-8)
set(ENV{LC_ALL} C.UTF-8)
set(ENV{WINEDEBUG} -all)
set(ENV{WINEPREFIX} ${BUILD}/wine)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
set(ENV{KESTAVOR_UPDATE_GOLDEN} "")
list(LENGTH cases count)
message(STATUS "running ${count} end-to-end cases under wine")
# A run that never ends (a program waiting for input it will not get) ends the suite instead.
execute_process(COMMAND ${WINE} ${RUNNER} ${JOBS} WORKING_DIRECTORY ${OUT} TIMEOUT 900
  RESULT_VARIABLE runner_status OUTPUT_VARIABLE runner_output ERROR_VARIABLE runner_output)
if(NOT runner_status EQUAL 0)
  message(SEND_ERROR "the runner did not make every run (status ${runner_status}):\n${runner_output}")
endif()

set(failed "")
foreach(name ${cases})
  harness(replay ${name})
  if(harness_status EQUAL 0)
    message(STATUS "e2e.${name} under wine: passed")
  else()
    message(STATUS "e2e.${name} under wine: FAILED\n${harness_output}")
    list(APPEND failed ${name})
  endif()
endforeach()
list(LENGTH failed nfailed)
if(nfailed GREATER 0)
  string(REPLACE ";" ", " failed "${failed}")
  message(FATAL_ERROR "${nfailed} of ${count} end-to-end cases failed under wine: ${failed}")
endif()
message(STATUS "all ${count} end-to-end cases passed under wine")
# The closing line in the plain form test reports are read by.
message(NOTICE "wine: ${count} passed, 0 failed")
