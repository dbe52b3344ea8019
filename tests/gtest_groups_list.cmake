# The cases of a GoogleTest program grouped by the source file that holds
# them, as one line per group: "NAME<TAB>CASES<TAB>FILTER", NAME being
# PREFIX.FILE (FILE the file's name without "_test.cpp"), CASES how many
# cases the group runs, FILTER the --gtest_filter that selects them: each
# suite of the file as "Suite.*", or case by case where a suite's cases lie
# in several files. Run after each link of the program:
#   cmake -DBIN=program -DPREFIX=name -DOUT=file -DTIMEOUT=seconds -P this
# A program that cannot list its cases fails the build, saying why.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${BIN} --gtest_list_tests --gtest_output=json:${OUT}.json
  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT ${TIMEOUT})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BIN} --gtest_list_tests: ${status} (bound: ${TIMEOUT} s)\n${err}")
endif()
file(READ ${OUT}.json json)
file(REMOVE ${OUT}.json)

set(stems "")
string(JSON suites LENGTH "${json}" testsuites)
if(suites EQUAL 0)
  message(FATAL_ERROR "${BIN}: no test cases")
endif()
math(EXPR last_suite "${suites} - 1")
foreach(i RANGE ${last_suite})
  string(JSON suite GET "${json}" testsuites ${i})
  string(JSON sname GET "${suite}" name)
  string(JSON cases LENGTH "${suite}" testsuite)
  math(EXPR last_case "${cases} - 1")
  set(here "")
  foreach(j RANGE ${last_case})
    string(JSON cname GET "${suite}" testsuite ${j} name)
    string(JSON cfile GET "${suite}" testsuite ${j} file)
    get_filename_component(stem "${cfile}" NAME_WE)
    string(REGEX REPLACE "_test$" "" stem "${stem}")
    if(NOT stem MATCHES "^[A-Za-z0-9_]+$")
      message(FATAL_ERROR "${BIN}: ${sname}.${cname} is in '${cfile}', a file name a group cannot take")
    endif()
    list(APPEND here ${stem})
    list(APPEND cases_${stem}_${i} "${sname}.${cname}")
  endforeach()
  list(REMOVE_DUPLICATES here)
  list(LENGTH here files)
  foreach(stem IN LISTS here)
    list(LENGTH cases_${stem}_${i} n)
    math(EXPR count_${stem} "0${count_${stem}} + ${n}")
    if(files EQUAL 1)
      list(APPEND filter_${stem} "${sname}.*")
    else()
      list(APPEND filter_${stem} ${cases_${stem}_${i}})
    endif()
  endforeach()
  list(APPEND stems ${here})
endforeach()

list(REMOVE_DUPLICATES stems)
list(SORT stems)
set(out "")
foreach(stem IN LISTS stems)
  list(JOIN filter_${stem} ":" filter)
  string(APPEND out "${PREFIX}.${stem}\t${count_${stem}}\t${filter}\n")
endforeach()
# Whole or not at all: CTest may read the file while this runs.
file(WRITE ${OUT}.new "${out}")
file(RENAME ${OUT}.new ${OUT})
