# Installs the build into PREFIX and checks that the window program, its
# desktop entry and every size of its icon are where a desktop looks, and
# that the command-line tool, the manual pages, the completion, the
# metainfo and the package's documents are where Debian puts them.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(expected
  bin/strivane bin/strivane-cli
  share/applications/strivane.desktop
  share/metainfo/example.strivane.Strivane.metainfo.xml
  share/man/man1/strivane.1.gz share/man/man1/strivane-cli.1.gz
  share/bash-completion/completions/strivane-cli
  share/doc/strivane/copyright share/doc/strivane/changelog.gz)
foreach(size 16 24 32 48 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/strivane.png)
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/share/applications/strivane.desktop entry)
foreach(line "Exec=strivane" "Icon=strivane" "Type=Application")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
