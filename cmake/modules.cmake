# Every module includes headers as "folder/header.h". A module's target sees
# its own folder whole and, of every other folder, the public headers alone,
# so that one module cannot reach into another's internals: the headers are
# reached through links in the build tree, include/own/<folder>/<folder>
# (the whole folder, for its own target) and include/public/<folder>/<header>
# (the public headers, for every target that links the module).

# Gives `target`, built from the folder this is called in, its headers: its
# own folder privately, and `PUBLIC_HEADERS` of that folder to whoever links it.
function(strivane_headers target)
  cmake_parse_arguments(ARG "" "" "PUBLIC_HEADERS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(own ${CMAKE_BINARY_DIR}/include/own/${folder})
  set(public ${CMAKE_BINARY_DIR}/include/public)
  if(NOT IS_SYMLINK ${own}/${folder})
    file(MAKE_DIRECTORY ${own})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${own}/${folder} SYMBOLIC)
  endif()
  file(MAKE_DIRECTORY ${public}/${folder})
  foreach(header IN LISTS ARG_PUBLIC_HEADERS)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${public}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${own} PUBLIC ${public})
endfunction()

# Tests, benchmarks and fuzzers look inside the modules they exercise: they
# see the whole tree.
function(strivane_sees_every_module target)
  target_include_directories(${target} PRIVATE ${STRIVANE_ROOT})
endfunction()
