# TressoVerilator.cmake: tresso_verilate(NAME TOP MODULE SOURCES FILE... [TIMING] [TRACE]
#                                        [VERILATOR_ARGS ARG...] [MAIN FILE [NO_DESCRIPTION]])
# builds the Verilog sources with Verilator into the program NAME (in the build's bin/ folder when
# it sets CMAKE_RUNTIME_OUTPUT_DIRECTORY, as Vindar's own does): the model, its port description and
# the generic main, which binds the instances its command line names to Zelmar
# functions (docs/verilator.md). TIMING lets the design's own delays move time (--timing), TRACE lets
# its $dumpfile and $dumpvars write a waveform (--trace). The model is verilated and compiled by
# Verilator's own make, with Verilator's flags, once for every change of a source. MAIN builds the
# program from a main of one's own (which includes "V<NAME>.h" and verilator/cosimulation.h) in place
# of the generic one; NO_DESCRIPTION leaves the port description out, so only the top can be bound.
#
# Needs VERILATOR (the program), TRESSO_VERILATOR_MAIN, TRESSO_VERILATOR_DESCRIBE and the binding's library,
# TRESSO_VERILATOR_LIBRARY: set by verilator/CMakeLists.txt in this build, by find_package(Vindar) in
# a project of one's own.
function(tresso_verilate name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TIMING;TRACE;NO_DESCRIPTION" "TOP;MAIN" "SOURCES;VERILATOR_ARGS")
  if(NOT arg_TOP OR NOT arg_SOURCES)
    message(FATAL_ERROR "tresso_verilate(${name}): give TOP and SOURCES")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.verilated)
  set(prefix V${name})
  set(sources "")
  foreach(src ${arg_SOURCES})
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${src})
  endforeach()
  # Every signal public and writable: the binding reaches ports through the model's symbol table.
  # --vpi adds what the table lacks otherwise: which scopes are module instances, and their time units,
  # which an instance keeps only when it is not inlined into its parent (-fno-inline).
  set(args --top-module ${arg_TOP} --public-flat-rw --vpi -fno-inline -Wno-fatal -Wno-lint -Wno-style
      ${arg_VERILATOR_ARGS})
  if(arg_TIMING)
    list(APPEND args --timing)
  endif()
  set(trace 0)
  if(arg_TRACE)
    list(APPEND args --trace)
    set(trace 1)
  endif()

  # The model's port description: Verilator's XML output of the same design, turned into a table of
  # the program's own at build time. Verilator itself needs Python, so it is there.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(
    OUTPUT ${dir}/ports.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VERILATOR} --xml-only --xml-output ${dir}/ports.xml ${args} ${sources}
    COMMAND Python3::Interpreter ${TRESSO_VERILATOR_DESCRIBE} ${dir}/ports.xml ${dir}/ports.cpp --units-known
    DEPENDS ${sources} ${TRESSO_VERILATOR_DESCRIBE}
    COMMENT "Describing the ports of ${arg_TOP} for ${name}" VERBATIM)
  add_custom_command(
    OUTPUT ${dir}/model/${prefix}__ALL.a ${dir}/model/${prefix}.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/model
    COMMAND ${VERILATOR} --cc --prefix ${prefix} --Mdir ${dir}/model ${args} ${sources}
    COMMAND make -s -C ${dir}/model -f ${prefix}.mk -j 4 ${prefix}__ALL.a
    DEPENDS ${sources}
    COMMENT "Verilating ${arg_TOP} for ${name}" VERBATIM)
  add_custom_target(${name}_model DEPENDS ${dir}/model/${prefix}__ALL.a ${dir}/model/${prefix}.h)

  set(program_sources ${TRESSO_VERILATOR_MAIN})
  if(arg_MAIN)
    get_filename_component(program_sources ${arg_MAIN} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT arg_NO_DESCRIPTION)
    list(APPEND program_sources ${dir}/ports.cpp)
  endif()
  add_executable(${name} ${program_sources})
  set_property(GLOBAL APPEND PROPERTY VINDAR_VERILATED_PROGRAMS ${name})
  add_dependencies(${name} ${name}_model)
  target_compile_definitions(${name} PRIVATE TRESSO_MODEL=${prefix} TRESSO_MODEL_HEADER="${prefix}.h"
                             VM_TRACE=${trace} VM_TRACE_VCD=${trace} VM_COVERAGE=0 VM_SC=0)
  target_include_directories(${name} SYSTEM PRIVATE ${dir}/model)
  target_link_libraries(${name} PRIVATE ${dir}/model/${prefix}__ALL.a ${TRESSO_VERILATOR_LIBRARY})
endfunction()
