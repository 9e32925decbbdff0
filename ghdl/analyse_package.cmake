# Analyses the VHDL package tresso.zelmar into DIR for GHDL, as a script so that it runs the same at
# build time and at install time:
#
#   cmake -DGHDL=ghdl -DSOURCE=zelmar.vhd -DDIR=... -DLIBRARY=/full/path/libtresso-ghdl.so -P this
#
# GHDL reads a package's source again when it elaborates, so the source goes beside the analysed
# library and is named relative to it. The foreign attributes name libtresso-ghdl.so by LIBRARY, its
# full path, where GHDL can take that (it keeps a library's name to 32 characters); otherwise by its
# bare name, which the system's library path (LD_LIBRARY_PATH) must then find.
foreach(needed GHDL SOURCE DIR LIBRARY)
  if(NOT DEFINED ${needed})
    message(FATAL_ERROR "analyse_package.cmake: -D${needed}=... is missing")
  endif()
endforeach()
file(READ ${SOURCE} text)
string(LENGTH "${LIBRARY}" length)
if(length LESS_EQUAL 32)
  string(REPLACE "\"VHPIDIRECT libtresso-ghdl.so " "\"VHPIDIRECT ${LIBRARY} " text "${text}")
endif()
file(MAKE_DIRECTORY ${DIR})
file(REMOVE ${DIR}/tresso-obj08.cf)
file(WRITE ${DIR}/zelmar.vhd "${text}")
execute_process(COMMAND ${GHDL} -a --std=08 --work=tresso zelmar.vhd WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "GHDL could not analyse ${DIR}/zelmar.vhd")
endif()
