# vindar_expose(TARGET FOLDER [PRIVATE]): lets TARGET, and whatever links it, include the headers of
# FOLDER (a folder of the source tree) as "NAME/file.h", NAME being the folder's last component, and
# nothing else of the source tree.
#
# Every library sees only the folders of the libraries it links, because each gets an include root of
# its own under the build tree that holds one link, to its own folder. An include against the layer
# order (transport/ reaching for "protocol/client.h") then fails to compile, instead of building
# because one include root made every header reachable. The order itself is the order of the
# target_link_libraries calls; docs/architecture.md draws it.
function(vindar_expose target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "PRIVATE" "" "")
  get_filename_component(source ${folder} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  get_filename_component(name ${source} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${name})
    file(CREATE_LINK ${source} ${root}/${name} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(arg_PRIVATE)
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()

# vindar_library(TARGET FOLDER SOURCES...): the static library of one folder, its sources listed by
# the caller, its headers exposed as vindar_expose does.
function(vindar_library target folder)
  add_library(${target} STATIC ${ARGN})
  vindar_expose(${target} ${folder})
endfunction()
