# Writes the manual page: cmake -DTOOL= -DOUT= -P this.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${TOOL} --man OUTPUT_FILE ${OUT}.new RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --man: exit status ${status}")
endif()
file(RENAME ${OUT}.new ${OUT})
