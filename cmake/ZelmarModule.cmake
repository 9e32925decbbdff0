# ZelmarModule.cmake: zelmar_add_module(NAME [EXAMPLE] SOURCES...) builds the extension module
# NAME.zex into bin/, beside the zelmar program, against include/zelmar.h and libzelmar.so.
# EXAMPLE adds NAME to the global property VINDAR_EXAMPLE_MODULES, so the tests are built after it.
function(zelmar_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXAMPLE" "" "")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelmar_add_module(${name}): no sources")
  endif()
  add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS})
  # Only zexFunction leaves a module (zelmar.h marks it); everything else stays inside, so two
  # modules never bind to each other's symbols.
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".zex"
                        CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                        LIBRARY_OUTPUT_DIRECTORY ${VINDAR_BIN_DIR})
  target_link_libraries(${name} PRIVATE libzelmar)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  if(arg_EXAMPLE)
    set_property(GLOBAL APPEND PROPERTY VINDAR_EXAMPLE_MODULES ${name})
  endif()
endfunction()
