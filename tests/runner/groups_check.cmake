# The probe's cases grouped by file: a suite wholly in one file by
# "Suite.*", one spread over two case by case, a parameterized one by its
# instantiation's name, and each group's count of cases.
#   cmake -DPROBE=program -DLIST=gtest_groups_list.cmake -DOUT=file -P this
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DBIN=${PROBE} -DPREFIX=probe -DOUT=${OUT}
  -DTIMEOUT=60 -P ${LIST} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the probe's groups: ${status}")
endif()
file(READ ${OUT} got)
set(want "probe.one\t6\tPasses.*:Skips.*:Spread.InOne:Fails.*:Hangs.*\n")
string(APPEND want "probe.two\t3\tSpread.InTwo:Values/Param.*\n")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the probe's groups are\n${got}not\n${want}")
endif()
