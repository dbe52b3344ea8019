# Runs one golden transcript: cmake -DTOOL= -DNAME= -DDIR= -DOUT= -P this.
# The script runs from its own directory under its bare name, so that error
# messages read "NAME.rls:LINE: ..." wherever the tree is.
set(stdout_file ${OUT}/${NAME}.stdout)
set(stderr_file ${OUT}/${NAME}.stderr)
execute_process(
  COMMAND ${TOOL} --quiet ${NAME}.rls
  WORKING_DIRECTORY ${DIR}
  INPUT_FILE /dev/null
  OUTPUT_FILE ${stdout_file}
  ERROR_FILE ${stderr_file}
  RESULT_VARIABLE status)

set(want_status 0)
if(EXISTS ${DIR}/${NAME}.status)
  file(STRINGS ${DIR}/${NAME}.status want_status LIMIT_COUNT 1)
endif()

set(failed FALSE)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${stdout_file} ${DIR}/${NAME}.expected
  RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${DIR}/${NAME}.expected ${stdout_file})
  message(SEND_ERROR "${NAME}: standard output differs from ${NAME}.expected")
  set(failed TRUE)
endif()
if(EXISTS ${DIR}/${NAME}.stderr)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${stderr_file} ${DIR}/${NAME}.stderr
    RESULT_VARIABLE differs)
  if(differs)
    execute_process(COMMAND diff -u ${DIR}/${NAME}.stderr ${stderr_file})
    message(SEND_ERROR "${NAME}: standard error differs from ${NAME}.stderr")
    set(failed TRUE)
  endif()
endif()
if(NOT status STREQUAL want_status)
  file(READ ${stderr_file} err)
  message(SEND_ERROR "${NAME}: exit status ${status}, expected ${want_status}\n${err}")
  set(failed TRUE)
endif()
if(failed)
  message(FATAL_ERROR "${NAME}: transcript failed")
endif()
