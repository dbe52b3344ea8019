# make install's result: cmake --install into a scratch prefix, then the
# installed tool must run and find its module, the manual page must hold
# every command of --help, and bash completion must complete the options.
# cmake -DBUILD= -DOUT= -P this.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install: exit status ${status}")
endif()
set(tool ${OUT}/bin/ratelimit-sim)
foreach(f bin/ratelimit-sim lib/soft_ratelimit.so share/man/man1/ratelimit-sim.1
    share/bash-completion/completions/ratelimit-sim)
  if(NOT EXISTS ${OUT}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The installed tool loads the installed module (beside its bin).
file(WRITE ${OUT}/load.rls "insmod\ndmesg\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VELMAR_MODULE ${tool} --quiet ${OUT}/load.rls
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "soft_ratelimit_init")
  message(FATAL_ERROR "the installed tool did not load its module (${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${tool} --version OUTPUT_VARIABLE version)
if(NOT version MATCHES "^ratelimit-sim [0-9]+\\.[0-9]+\\.[0-9]+ ")
  message(FATAL_ERROR "--version: ${version}")
endif()

# Every usage line of --help is in the manual page, as roff writes it.
execute_process(COMMAND ${tool} --help OUTPUT_VARIABLE help)
file(READ ${OUT}/share/man/man1/ratelimit-sim.1 man)
string(REPLACE "\\-" "-" man "${man}")
string(REPLACE "\\e" "\\" man "${man}")
string(REPLACE "\\&" "" man "${man}")
# Brackets would keep a CMake list from splitting: swap them out first.
foreach(var help man)
  string(REPLACE "[" "<LB>" ${var} "${${var}}")
  string(REPLACE "]" "<RB>" ${var} "${${var}}")
  string(REPLACE ";" "<SC>" ${var} "${${var}}")
endforeach()
string(REPLACE "\n" ";" help_lines "${help}")
set(usages 0)
foreach(line IN LISTS help_lines)
  # "  USAGE   help" lines of the command reference; options begin with "-"
  if(line MATCHES "^  ([a-z][^ ].*[^ ])(  +|$)" AND NOT line MATCHES "^  (SCRIPT|-)")
    string(REGEX REPLACE "^  ([a-z][^ ]*( [^ ]+)*)(  .*)?$" "\\1" usage "${line}")
    string(FIND "${man}" "\\fB${usage}\\fR" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the manual page lacks '${usage}'")
    endif()
    math(EXPR usages "${usages} + 1")
  endif()
endforeach()
if(usages LESS 20)
  message(FATAL_ERROR "only ${usages} usage lines found in --help")
endif()

# And every option of the bridge's --help.
execute_process(COMMAND ${tool} bridge --help OUTPUT_VARIABLE bridge_help)
string(REGEX MATCHALL "--[a-z][a-z-]*" bridge_options "${bridge_help}")
list(LENGTH bridge_options n)
if(n LESS 10)
  message(FATAL_ERROR "only ${n} options in bridge --help")
endif()
foreach(opt IN LISTS bridge_options)
  string(FIND "${man}" "${opt}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page lacks the bridge's ${opt}")
  endif()
endforeach()

# Bash completion completes an option through the installed tool's --help.
if(EXISTS /usr/share/bash-completion/bash_completion)
  execute_process(COMMAND bash -c "
      source /usr/share/bash-completion/bash_completion
      source ${OUT}/share/bash-completion/completions/ratelimit-sim
      PATH=${OUT}/bin:$PATH
      COMP_WORDS=(ratelimit-sim --js); COMP_CWORD=1
      COMP_LINE='ratelimit-sim --js'; COMP_POINT=\${#COMP_LINE}
      _ratelimit_sim ratelimit-sim --js ratelimit-sim
      echo \"\${COMPREPLY[*]}\""
    OUTPUT_VARIABLE reply RESULT_VARIABLE status)
  if(NOT reply STREQUAL "--json\n")
    message(FATAL_ERROR "bash completion of --js gave '${reply}' (status ${status})")
  endif()
else()
  message(STATUS "bash-completion not installed: completion not exercised")
endif()
message(STATUS "installed and checked: ${usages} commands in the manual page")
