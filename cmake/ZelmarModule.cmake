# ZelmarModule.cmake: zelmar_add_module(NAME [EXAMPLE] SOURCES...) builds the extension module
# NAME.zex against include/zelmar.h and libzelmar.so. In this source tree it lands in bin/, beside the
# zelmar program; in a project of a user's own (find_package(Vindar)) in that project's build folder,
# where `zelmar --path DIR` or ZELMAR_PATH finds it.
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
                        CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(VINDAR_BIN_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VINDAR_BIN_DIR})
  endif()
  if(TARGET libzelmar)
    target_link_libraries(${name} PRIVATE libzelmar)
  else()
    target_link_libraries(${name} PRIVATE Vindar::zelmar)
  endif()
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  if(arg_EXAMPLE)
    set_property(GLOBAL APPEND PROPERTY VINDAR_EXAMPLE_MODULES ${name})
  endif()
endfunction()
