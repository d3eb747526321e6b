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
  share/locale/ja/LC_MESSAGES/strivane.mo
  share/doc/strivane/copyright share/doc/strivane/changelog.gz)
if(WITH_APP)
  list(APPEND expected
    bin/strivane share/applications/strivane.desktop share/man/man1/strivane.1.gz
    share/metainfo/example.strivane.Strivane.metainfo.xml)
  foreach(size 16 24 32 48 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/strivane.png)
  endforeach()
endif()

# The Python package, in builds that make it: installed where the build's
# Python (Debian's) finds packages under the prefix.
file(STRINGS ${BUILD_DIR}/CMakeCache.txt python_option REGEX "^STRIVANE_PYTHON:BOOL=")
file(STRINGS ${BUILD_DIR}/CMakeCache.txt python_executable REGEX "^Python_EXECUTABLE:FILEPATH=")
file(STRINGS ${BUILD_DIR}/CMakeCache.txt sanitize_option REGEX "^STRIVANE_SANITIZE:BOOL=")
file(STRINGS ${BUILD_DIR}/CMakeCache.txt compiler REGEX "^CMAKE_CXX_COMPILER:[A-Z]*=")
if(python_option MATCHES "=ON$")
  string(REGEX REPLACE "^[^=]*=" "" python ${python_executable})
  set(python_environment PYTHONDONTWRITEBYTECODE=1)
  if(sanitize_option MATCHES "=ON$")
    include(${CMAKE_CURRENT_LIST_DIR}/python_preload.cmake)
    string(REGEX REPLACE "^[^=]*=" "" compiler ${compiler})
    python_preload(${compiler} preload)
    list(APPEND python_environment LD_PRELOAD=${preload} ASAN_OPTIONS=detect_leaks=0)
  endif()
  execute_process(
    COMMAND ${python} -c "import sys, sysconfig; print(f'{sys.version_info[0]}.{sys.version_info[1]}', sysconfig.get_config_var('EXT_SUFFIX'))"
    OUTPUT_VARIABLE python_facts OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(python_facts)
  list(GET python_facts 0 python_version)
  list(GET python_facts 1 extension_suffix)
  set(python_package lib/python${python_version}/dist-packages/strivane)
  foreach(file __init__.py __init__.pyi dask.py py.typed _strivane${extension_suffix})
    list(APPEND expected ${python_package}/${file})
  endforeach()
  list(APPEND expected share/doc/python3-strivane/copyright share/doc/python3-strivane/changelog.gz)
endif()

# The web page, in builds told where it was built.
file(STRINGS ${BUILD_DIR}/CMakeCache.txt web_page REGEX "^STRIVANE_WEB_PAGE_DIR:PATH=.")
if(web_page)
  foreach(file index.html page.css page.js strivane.js worker-source.js)
    list(APPEND expected share/strivane/web/${file})
  endforeach()
endif()

# The plug-ins, in builds that make them.
file(STRINGS ${BUILD_DIR}/CMakeCache.txt frei0r_option REGEX "^STRIVANE_FREI0R:BOOL=ON$")
if(frei0r_option)
  list(APPEND expected lib/frei0r-1/strivane.so share/kdenlive/effects/frei0r_strivane.xml
       share/lintian/overrides/frei0r-plugins-strivane
       share/doc/frei0r-plugins-strivane/copyright share/doc/frei0r-plugins-strivane/changelog.gz)
endif()
file(STRINGS ${BUILD_DIR}/CMakeCache.txt gegl_option REGEX "^STRIVANE_GEGL:BOOL=ON$")
if(gegl_option)
  file(STRINGS ${BUILD_DIR}/CMakeCache.txt gegl_dir REGEX "^STRIVANE_GEGL_INSTALL_DIR:PATH=")
  string(REGEX REPLACE "^[^=]*=" "" gegl_dir ${gegl_dir})
  list(APPEND expected ${gegl_dir}/strivane-gegl.so
       share/doc/strivane-gegl/copyright share/doc/strivane-gegl/changelog.gz)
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
# It finds its message catalog beside it, wherever the prefix is.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=STRIVANE_LOCALEDIR LC_ALL=ja_JP.UTF-8
                        ${PREFIX}/bin/strivane-cli --output-dir /nonexistent x.png
                ERROR_VARIABLE japanese)
if(NOT japanese MATCHES "^strivane-cli: --output-dir /nonexistent は既存のディレクトリではありません")
  message(FATAL_ERROR "the installed strivane-cli does not speak Japanese under ja_JP.UTF-8: ${japanese}")
endif()
if(python_package)
  # The installed package imports from the prefix and paints, with nothing
  # from the build tree.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${python_package}/.. ${python_environment}
            ${python} -c "import numpy, strivane; assert strivane.__file__.startswith('${PREFIX}'); print(strivane.stripes(numpy.zeros((1, 1, 3), numpy.uint8), period=1, thickness=1).tolist())"
    WORKING_DIRECTORY ${PREFIX}
    OUTPUT_VARIABLE painted RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0 OR NOT painted MATCHES "^\\[\\[\\[170, 0, 0\\]\\]\\]")
    message(FATAL_ERROR "the installed Python package does not work: ${result} ${painted} ${error}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
