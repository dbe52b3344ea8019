# The test names as ctest shows them: every line of a `ctest` run must fit
# a terminal of COLUMNS (80) columns. CTest pads each name to the longest
# one, so a run's result line is, for T tests (D digits in T) and the
# longest name L (30 at least):
#
#   " 12/345 Test  #12: " (3D+10)   name and " ..." (L+4)
#   "   Passed    0.05 sec" (21: also ***Failed, ***Skipped, ***Timeout
#   and ***Not Run, for a run under 1000 s)
#
# that is 3D + 35 + L columns, so no name may be longer than
# COLUMNS - 35 - 3D: 39 for 10 to 99 tests, 36 for 100 to 999. Only a
# crash's "***Exception: ..." is wider. No name carries a blank or gtest's
# printed parameter ("# GetParam() = ..."). tests/test_names_bound.cmake
# checks the count against CTest itself.
#   cmake -DCTEST=ctest -DBUILD=dir [-DCOLUMNS=80] -P this
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED COLUMNS)
  set(COLUMNS 80)
endif()
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -N
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N: exit status ${status}")
endif()
string(REPLACE ";" "<SC>" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *Test +#[0-9]+: (.*)$")
    list(APPEND names "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(LENGTH names n)
if(n EQUAL 0)
  message(FATAL_ERROR "no test names in ctest -N")
endif()
string(LENGTH "${n}" digits)
math(EXPR name_max "${COLUMNS} - 35 - 3 * ${digits}")
set(bad "")
foreach(name IN LISTS names)
  string(LENGTH "${name}" len)
  if(name MATCHES "[ \t]|GetParam" OR len GREATER name_max)
    string(APPEND bad "\n  ${len}: ${name}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "test names with a blank, gtest's parameter text, or over ${name_max} "
    "characters (${n} tests: a ctest line of ${COLUMNS} columns):${bad}")
endif()
message(STATUS "${n} test names, none over ${name_max} characters: every ctest line fits ${COLUMNS} columns")
