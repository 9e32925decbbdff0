# VindarCosimTest.cmake: vindar_add_cosim_test() makes one co-simulation one ctest test.
#
#   vindar_add_cosim_test(NAME [PIPE] [VERDICT REGEX] [TIMEOUT SECONDS] [RUNS N] [MODULE_PATH DIR...]
#                         [WORKING_DIRECTORY DIR] [LABELS LABEL...] COMMAND SIMULATOR [ARG...])
#
# The test starts a Zelmar host of its own with a Vindar server (TCP on a port the system picks, or
# with PIPE a pipe in a runtime folder of its own), looks up modules in each MODULE_PATH, runs the
# simulator command with {vindar} in its arguments replaced by the binding's transport option, and
# passes when the simulator ends with status 0 and, given VERDICT, a line of its output matches the
# extended regular expression. RUNS N runs N simulations at once against the one host ({run} in the
# arguments stands for 1 to N), each of which must pass: the check that a model keeps its
# simulations apart; over TCP only, so RUNS with PIPE is refused. Tests made this way run side by side under `ctest -j N`, and
# `ctest --output-junit FILE` reports them like any other test. TIMEOUT (default 600 s) bounds the
# simulation; the test as a whole gets 30 s more for the host to start and stop.
#
# Needs VINDAR_COSIM_PROGRAM and VINDAR_ZELMAR_PROGRAM, which find_package(Vindar) sets.
function(vindar_add_cosim_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PIPE" "VERDICT;TIMEOUT;RUNS;WORKING_DIRECTORY"
                        "COMMAND;MODULE_PATH;LABELS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vindar_add_cosim_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_COMMAND)
    message(FATAL_ERROR "vindar_add_cosim_test(${name}): no COMMAND")
  endif()
  if(NOT VINDAR_COSIM_PROGRAM OR NOT VINDAR_ZELMAR_PROGRAM)
    message(FATAL_ERROR "vindar_add_cosim_test(${name}): VINDAR_COSIM_PROGRAM and VINDAR_ZELMAR_PROGRAM are not set")
  endif()
  # The pipe serves one simulator at a time: said here, rather than when the test runs and fails.
  if(arg_PIPE AND arg_RUNS AND NOT arg_RUNS EQUAL 1)
    message(FATAL_ERROR "vindar_add_cosim_test(${name}): RUNS needs TCP, and PIPE serves one simulator at a time")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(driver ${VINDAR_COSIM_PROGRAM} --zelmar ${VINDAR_ZELMAR_PROGRAM} --timeout ${arg_TIMEOUT})
  if(arg_PIPE)
    list(APPEND driver --pipe)
  endif()
  if(arg_RUNS)
    list(APPEND driver --runs ${arg_RUNS})
  endif()
  foreach(dir IN LISTS arg_MODULE_PATH)
    list(APPEND driver --path ${dir})
  endforeach()
  if(DEFINED arg_VERDICT)
    list(APPEND driver --verdict ${arg_VERDICT})
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${driver} -- ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  math(EXPR limit "${arg_TIMEOUT} + 30")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} LABELS "cosim;${arg_LABELS}")
endfunction()
