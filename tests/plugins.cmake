# The plug-ins' tests live beside them (plugins/*/tests): each loaded as its
# host loads it, and run in the real hosts against strivane-cli.
set(plugin_host_environment)
if(STRIVANE_SANITIZE)
  # The hosts are not built with the sanitizers: their runtime goes first,
  # and the hosts' own allocations are not leaks to report (the plug-ins'
  # own tests load them into a sanitized program and do check for leaks).
  include(${CMAKE_CURRENT_SOURCE_DIR}/checks/python_preload.cmake)
  python_preload(${CMAKE_CXX_COMPILER} preload)
  set(plugin_host_environment LD_PRELOAD=${preload} ASAN_OPTIONS=detect_leaks=0)
endif()
if(TARGET strivane_frei0r)
  set(frei0r_tests ${PROJECT_SOURCE_DIR}/plugins/frei0r/tests)
  strivane_test(frei0r_test SOURCES ${frei0r_tests}/frei0r_test.cpp LIBS ${CMAKE_DL_LIBS})
  target_include_directories(frei0r_test SYSTEM PRIVATE ${STRIVANE_FREI0R_INCLUDE_DIR})
  target_compile_definitions(frei0r_test PRIVATE STRIVANE_FREI0R_FILTER="$<TARGET_FILE:strivane_frei0r>"
    STRIVANE_KDENLIVE_EFFECT="${PROJECT_SOURCE_DIR}/plugins/frei0r/frei0r_strivane.xml")
  add_dependencies(frei0r_test strivane_frei0r)
  add_test(NAME frei0r_hosts
           COMMAND bash ${frei0r_tests}/hosts_test.sh ${strivane_cli} $<TARGET_FILE_DIR:strivane_frei0r>)
  set_tests_properties(frei0r_hosts PROPERTIES ENVIRONMENT "${plugin_host_environment}" TIMEOUT 600)
endif()
if(TARGET strivane_gegl)
  set(gegl_tests ${PROJECT_SOURCE_DIR}/plugins/gegl/tests)
  pkg_get_variable(gegl_plugins_dir gegl-0.4 pluginsdir)
  strivane_test(gegl_regions_test SOURCES ${gegl_tests}/gegl_regions_test.cpp LIBS PkgConfig::GEGL)
  target_compile_definitions(gegl_regions_test PRIVATE
    STRIVANE_GEGL_PATH="$<TARGET_FILE_DIR:strivane_gegl>:${gegl_plugins_dir}")
  add_dependencies(gegl_regions_test strivane_gegl)
  add_test(NAME gegl_cli COMMAND bash ${gegl_tests}/gegl_cli_test.sh ${strivane_cli} $<TARGET_FILE_DIR:strivane_gegl>)
  set_tests_properties(gegl_cli PROPERTIES ENVIRONMENT "${plugin_host_environment}" TIMEOUT 600)
endif()
