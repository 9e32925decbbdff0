# Builds each check target of the build tree BUILD and tells whether it came out as it should. CASES
# is a comma-separated list of target|outcome: "builds" for code the rules allow (the build must
# succeed), or a regular expression that the failure of forbidden code must match (any other failure
# would prove nothing about the rule).
string(REPLACE "," ";" CASES "${CASES}")
set(failed 0)
foreach(case ${CASES})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 target)
  # The expression may hold "|" itself: the outcome is everything after the target.
  list(SUBLIST fields 1 -1 rest)
  list(JOIN rest "|" outcome)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(outcome STREQUAL "builds" AND NOT result EQUAL 0)
    message(SEND_ERROR "${target} should build but failed:\n${output}")
    set(failed 1)
  elseif(NOT outcome STREQUAL "builds" AND result EQUAL 0)
    message(SEND_ERROR "${target} breaks a rule but built (expected: ${outcome})")
    set(failed 1)
  elseif(NOT outcome STREQUAL "builds" AND NOT output MATCHES "${outcome}")
    message(SEND_ERROR "${target} failed, but not as expected (${outcome}):\n${output}")
    set(failed 1)
  else()
    message(STATUS "${target}: ${outcome}, as it should")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the build does not enforce its rules")
endif()
