# The test programs' main on the probe's cases, one row each: what is run
# (environment and arguments), the exit status, and a line the output must
# hold. A row's fields are separated by "|".
#   cmake -DPROBE=program -P this
cmake_minimum_required(VERSION 3.25)
set(all --gtest_also_run_disabled_tests)
set(rows
  "a pass and a skip||--gtest_filter=Passes.*:Skips.WithAReason|0|^Skips.WithAReason skipped: the reason, on two lines$"
  "every case skipped||--gtest_filter=Skips.*|77|^Skips.WithNone skipped: \\(no reason given\\)$"
  "a failure beside a skip||${all} --gtest_filter=Fails.*:Skips.*|1|^\\[  FAILED  \\] Fails.DISABLED_Always$"
  "no case selected||--gtest_filter=Nothing.*|1|^no test case matches the filter 'Nothing.\\*'$"
  "the list of cases||--gtest_list_tests|0|^  InTwo$"
  "a case within its bound|VELMAR_CASE_SECONDS=86400|--gtest_filter=Passes.*|0|^\\[  PASSED  \\] 1 test.$"
  "a case that never ends|VELMAR_CASE_SECONDS=1|${all} --gtest_filter=Hangs.*|1|^Hangs.DISABLED_Forever: still running after 1 s, the bound of one case"
  "a bound too long|VELMAR_CASE_SECONDS=86401|--gtest_filter=Passes.*|2|^VELMAR_CASE_SECONDS must be a whole number from 1 to 86400, not '86401'$"
  "a bound not a number|VELMAR_CASE_SECONDS=1s|--gtest_filter=Passes.*|2|not '1s'$")
set(errors "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 what)
  list(GET f 1 env)
  list(GET f 2 args)
  list(GET f 3 want)
  list(GET f 4 line)
  separate_arguments(args)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VELMAR_CASE_SECONDS ${env}
      ${PROBE} ${args}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status TIMEOUT 120)
  string(REPLACE ";" "<SC>" text "${out}")
  string(REPLACE "\n" ";" lines "${text}")
  set(found FALSE)
  foreach(l IN LISTS lines)
    if(l MATCHES "${line}")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT status STREQUAL want OR NOT found)
    string(APPEND errors "\n${what}: status ${status} (not ${want}), line '${line}' "
      "${found} in:\n${out}")
  endif()
endforeach()
if(errors)
  message(FATAL_ERROR "the test programs' main:${errors}")
endif()
