# Builds each layer-order check target of the build tree BUILD and tells whether it came out as it
# should: CASES is a comma-separated list of target|header|reach, where reach is "yes" for a header the library may
# include (the build must succeed) and "no" for one above it (the compiler must not find it: any other
# failure would prove nothing about the order).
string(REPLACE "," ";" CASES "${CASES}")
set(failed 0)
foreach(case ${CASES})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 target)
  list(GET fields 1 header)
  list(GET fields 2 reach)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(reach STREQUAL "yes" AND NOT result EQUAL 0)
    message(SEND_ERROR "${target}: \"${header}\" should be reachable but the build failed:\n${output}")
    set(failed 1)
  elseif(reach STREQUAL "no" AND result EQUAL 0)
    message(SEND_ERROR "${target}: \"${header}\" lies above the library's layer but compiled")
    set(failed 1)
  elseif(reach STREQUAL "no" AND NOT output MATCHES "${header}: No such file|'${header}' file not found")
    message(SEND_ERROR "${target}: the build failed, but not for want of \"${header}\":\n${output}")
    set(failed 1)
  else()
    message(STATUS "${target}: \"${header}\" ${reach}, as it should")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the layer order is not what the build enforces")
endif()
