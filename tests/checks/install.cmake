# Installs the build into PREFIX and checks that exactly the expected files
# are installed: every one of them, and nothing else.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DWITH_APP=ON|OFF -P install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  bin/strivane-cli
  share/man/man1/strivane-cli.1.gz
  share/bash-completion/completions/strivane-cli
  share/doc/strivane/copyright share/doc/strivane/changelog.gz)
if(WITH_APP)
  list(APPEND expected
    bin/strivane share/applications/strivane.desktop share/man/man1/strivane.1.gz
    share/metainfo/example.strivane.Strivane.metainfo.xml)
  foreach(size 16 24 32 48 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/strivane.png)
  endforeach()
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files differ\n  installed: ${installed}\n  expected:  ${expected}")
endif()
foreach(program IN ITEMS strivane strivane-cli)
  if(EXISTS ${PREFIX}/bin/${program} AND NOT IS_DIRECTORY ${PREFIX}/bin/${program})
    execute_process(COMMAND test -x ${PREFIX}/bin/${program} RESULT_VARIABLE notExecutable)
    if(notExecutable)
      message(FATAL_ERROR "bin/${program} is not executable")
    endif()
  endif()
endforeach()

if(WITH_APP)
  file(STRINGS ${PREFIX}/share/applications/strivane.desktop entry)
  foreach(line "Exec=strivane" "Icon=strivane" "Type=Application")
    if(NOT line IN_LIST entry)
      message(FATAL_ERROR "the desktop entry lacks ${line}")
    endif()
  endforeach()
endif()
execute_process(COMMAND ${PREFIX}/bin/strivane-cli --version OUTPUT_VARIABLE version RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version MATCHES "^strivane-cli ")
  message(FATAL_ERROR "the installed strivane-cli does not run: ${result} ${version}")
endif()
file(REMOVE_RECURSE ${PREFIX})
