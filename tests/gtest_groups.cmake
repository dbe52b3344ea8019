# GoogleTest programs in CTest, one CTest test per source file of cases
# rather than one per case: a CTest line is padded to the longest name, and
# "module.admission" fits a terminal where a case's full name does not.
# Each test runs the program with a --gtest_filter of its file's suites;
# GoogleTest names every case in its output, which CTest shows on failure
# (and `ctest -V` always).
#
#   velmar_gtest_groups(TARGET PREFIX name LABELS label
#                       [CASE_SECONDS seconds] [ENVIRONMENT var=value...])
#
# The tests are PREFIX.FILE, for each FILE_test.cpp of TARGET's cases, with
# LABELS and ENVIRONMENT. With CASE_SECONDS, a case still running after that
# long ends its test naming it (tests/support/main.cpp), and the test's
# TIMEOUT is that times its cases and one more (the sum of its cases' and
# the run around them); without, the test takes CTest's default timeout. A
# test whose every case was skipped is reported skipped (status 77).
#
# The groups are listed after each link (tests/gtest_groups_list.cmake); the
# properties are this configuration's, read when CTest runs, so a new time
# scale needs no new build. Until TARGET is built, PREFIX.not_built fails.
set(VELMAR_GTEST_GROUPS_LIST ${CMAKE_CURRENT_LIST_DIR}/gtest_groups_list.cmake)

function(velmar_gtest_groups target)
  cmake_parse_arguments(arg "" "PREFIX;LABELS;CASE_SECONDS" "ENVIRONMENT" ${ARGN})
  set(groups ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.tsv)
  velmar_timeout(discovery 60)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBIN=$<TARGET_FILE:${target}> -DPREFIX=${arg_PREFIX}
      -DOUT=${groups} -DTIMEOUT=${discovery} -P ${VELMAR_GTEST_GROUPS_LIST}
    VERBATIM)
  set(env ${arg_ENVIRONMENT})
  set(timeout "")
  if(arg_CASE_SECONDS)
    list(APPEND env VELMAR_CASE_SECONDS=${arg_CASE_SECONDS})
    set(timeout "math(EXPR t \"(\${n} + 1) * ${arg_CASE_SECONDS}\")\n    set_tests_properties(\"\${name}\" PROPERTIES TIMEOUT \${t})\n")
  endif()
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups_include.cmake)
  file(GENERATE OUTPUT ${include} CONTENT
"# Generated from tests/gtest_groups.cmake: ${target}'s tests, one per file.
if(EXISTS [==[${groups}]==])
  file(STRINGS [==[${groups}]==] lines)
  foreach(line IN LISTS lines)
    string(REPLACE \"\\t\" \";\" f \"\${line}\")
    list(GET f 0 name)
    list(GET f 1 n)
    list(GET f 2 filter)
    add_test(\"\${name}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${filter}\")
    set_tests_properties(\"\${name}\" PROPERTIES LABELS [==[${arg_LABELS}]==]
      ENVIRONMENT [==[${env}]==] SKIP_RETURN_CODE 77)
    ${timeout}  endforeach()
else()
  add_test(${arg_PREFIX}.not_built [==[$<TARGET_FILE:${target}>]==] --not-built)
  set_tests_properties(${arg_PREFIX}.not_built PROPERTIES LABELS [==[${arg_LABELS}]==]
    REQUIRED_FILES [==[${groups}]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
