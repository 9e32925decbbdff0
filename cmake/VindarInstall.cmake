# VindarInstall.cmake: what `cmake --install` puts under the prefix: the programs in bin/, libzelmar.so
# and the client library in lib/, the server module in lib/zelmar (where an installed zelmar looks),
# the simulator bindings in lib/vindar/, the headers, and the CMake package. Tests and benchmarks stay
# in the build tree.
include(CMakePackageConfigHelpers)

set_target_properties(libzelmar PROPERTIES EXPORT_NAME zelmar)
set_target_properties(vindar_client PROPERTIES EXPORT_NAME client)
set_target_properties(vindar_transport PROPERTIES EXPORT_NAME transport)
set_target_properties(vindar_version PROPERTIES EXPORT_NAME version)
set_target_properties(vindar_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(tresso-cat PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS zelmar tresso-cat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${VINDAR_COSIM_PROGRAM} ${VINDAR_BIN_DIR}/vindar-regress DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS libzelmar vindar_client vindar_transport vindar_sync vindar_version vindar_platform EXPORT VindarTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zelmar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/client/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vindar/client
        FILES_MATCHING PATTERN "*.h")
# The client's headers take the message codes from the one header that the server uses too.
install(FILES ${CMAKE_SOURCE_DIR}/src/transport/message_codes.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vindar/transport)
# And how it waits for a reply, by the one rule that the server's waits follow too.
install(FILES ${CMAKE_SOURCE_DIR}/platform/wait_policy.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vindar/platform)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Vindar)

# The Verilator binding, where it is built: its libraries (with the binding core and Verilator's
# run-time support they need), its headers, the generic main's source and tresso_verilate(), so that
# a user's own project verilates its designs with it as this build does.
set(VINDAR_WITH_VPI 0)
if(TARGET tresso_vpi)
  set(VINDAR_WITH_VPI 1)
endif()
set(VINDAR_WITH_GHDL 0)
if(TARGET tresso_ghdl)
  set(VINDAR_WITH_GHDL 1)
endif()
set(VINDAR_WITH_VERILATOR 0)
if(TARGET tresso_verilator)
  set(VINDAR_WITH_VERILATOR 1)
  set_target_properties(tresso_binding PROPERTIES EXPORT_NAME binding)
  set_target_properties(tresso_verilator PROPERTIES EXPORT_NAME verilator)
  set_target_properties(tresso_verilated_runtime PROPERTIES EXPORT_NAME verilated_runtime)
  install(TARGETS tresso_binding tresso_verilator tresso_verilated_runtime EXPORT VindarTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  foreach(dir binding verilator)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vindar/${dir}
            FILES_MATCHING PATTERN "*.h")
  endforeach()
  install(FILES ${TRESSO_VERILATOR_MAIN} DESTINATION ${CMAKE_INSTALL_DATADIR}/vindar/verilator)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/TressoVerilator.cmake ${TRESSO_VERILATOR_DESCRIBE} DESTINATION ${package_dir})
endif()

install(EXPORT VindarTargets NAMESPACE Vindar:: DESTINATION ${package_dir})

# The check that the top-level list runs before every other install rule: each built file that the
# install copies must be there, or nothing is copied at all. An install after a build of some targets
# only (tools/run.sh builds the demo's) would otherwise stop at the first missing file and leave a
# prefix with half a package in it.
# `cmake --build build --target vindar_package` builds exactly those files, and nothing of the tests.
set(built_files "")
add_custom_target(vindar_package)
foreach(target zelmar tresso-cat libzelmar vindar_client vindar_transport vindar_version vindar_platform
               vindar tresso_vpi tresso_ghdl tresso_ghdl_vpi tresso_binding tresso_verilator tresso_verilated_runtime)
  if(TARGET ${target})
    list(APPEND built_files "$<TARGET_FILE:${target}>")
    add_dependencies(vindar_package ${target})
  endif()
endforeach()
if(TARGET tresso_ghdl)
  list(APPEND built_files ${VINDAR_VHDL_DIR}/tresso-obj08.cf)
  add_dependencies(vindar_package tresso_vhdl)
endif()
list(TRANSFORM built_files PREPEND "  \"")
list(TRANSFORM built_files APPEND "\"")
list(JOIN built_files "\n" built_files)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/VindarInstallCheck.cmake CONTENT "# Written by the build: fails the install when a file it copies is not built.
set(missing \"\")
foreach(file IN ITEMS\n${built_files})
  if(NOT EXISTS \"\${file}\")
    string(APPEND missing \"\\n  \${file}\")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR \"Not built yet, so nothing was installed:\${missing}\\nBuild them first: cmake --build ${CMAKE_BINARY_DIR} (or with --target vindar_package for these alone)\")
endif()
")
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/VindarConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/VindarConfig.cmake INSTALL_DESTINATION ${package_dir}
                              PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VindarConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VindarConfig.cmake ${CMAKE_BINARY_DIR}/VindarConfigVersion.cmake
              ${CMAKE_SOURCE_DIR}/cmake/ZelmarModule.cmake ${CMAKE_SOURCE_DIR}/cmake/VindarCosimTest.cmake
        DESTINATION ${package_dir})
