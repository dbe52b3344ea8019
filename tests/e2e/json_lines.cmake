# ratelimit-sim --quiet --json on a scenario: every line of standard output
# must be one JSON object (JSON Lines, as jq reads it), and the reports must
# be objects. cmake -DTOOL= -DSCRIPT= -DOUT= -P this. The scenario is copied
# to OUT/scenarios and run from elsewhere: its plots (../build/...) go to
# OUT/build, beside the scenario's directory, wherever it is run from; and
# while OUT/build is missing it is refused before it runs.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/scenarios)
get_filename_component(name ${SCRIPT} NAME)
file(COPY ${SCRIPT} DESTINATION ${OUT}/scenarios)
set(script ${OUT}/scenarios/${name})

execute_process(
  COMMAND ${TOOL} --quiet --json ${script}
  WORKING_DIRECTORY /
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE stdout
  ERROR_VARIABLE stderr
  RESULT_VARIABLE status)
if(NOT status EQUAL 2 OR NOT stdout STREQUAL ""
    OR NOT stderr MATCHES "^${script}:[0-9]+: plot: cannot write ${OUT}/scenarios/../build/")
  message(FATAL_ERROR "without OUT/build: status ${status}, stdout '${stdout}', stderr '${stderr}'")
endif()

file(MAKE_DIRECTORY ${OUT}/build)
execute_process(
  COMMAND ${TOOL} --quiet --json ${script}
  WORKING_DIRECTORY /
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE stdout
  ERROR_VARIABLE stderr
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}\n${stderr}")
endif()
string(REGEX REPLACE "\n$" "" stdout "${stdout}")
# One element per line; a line holds no raw newline (JSON escapes it), and
# brackets and semicolons are protected from the list split.
string(REPLACE ";" "\\;" stdout "${stdout}")
string(REPLACE "\n" ";" lines "${stdout}")
set(n 0)
set(reports 0)
foreach(line IN LISTS lines)
  math(EXPR n "${n} + 1")
  string(JSON type ERROR_VARIABLE err TYPE "${line}")
  if(err OR NOT type STREQUAL "OBJECT")
    message(FATAL_ERROR "line ${n} is not a JSON object (${err}):\n${line}")
  endif()
  string(JSON rtype ERROR_VARIABLE err TYPE "${line}" report)
  if(NOT err)
    if(NOT rtype STREQUAL "OBJECT")
      message(FATAL_ERROR "line ${n}: the report is not an object")
    endif()
    math(EXPR reports "${reports} + 1")
  endif()
endforeach()
if(reports EQUAL 0)
  message(FATAL_ERROR "no report among ${n} lines")
endif()
file(GLOB plots ${OUT}/build/*.svg)
list(LENGTH plots n_plots)
if(n_plots EQUAL 0)
  message(FATAL_ERROR "no plot in ${OUT}/build")
endif()
message(STATUS "${n} lines, ${reports} reports, each one JSON object; ${n_plots} plots")
