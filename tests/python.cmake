# The Python module's tests: pytest through the module's own Python, on the
# package as laid out in the build tree, against the real strivane-cli.
if(TARGET strivane_python)
  set(environment PYTHONPATH=${CMAKE_BINARY_DIR}/python PYTHONDONTWRITEBYTECODE=1
      STRIVANE_CLI=$<TARGET_FILE:strivane-cli> STRIVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      STRIVANE_BUILD_LOCALEDIR=${STRIVANE_BUILD_LOCALEDIR})
  if(STRIVANE_SANITIZE)
    # The interpreter's own allocations are not leaks to report.
    include(${CMAKE_CURRENT_SOURCE_DIR}/checks/python_preload.cmake)
    python_preload(${CMAKE_CXX_COMPILER} preload)
    list(APPEND environment LD_PRELOAD=${preload} ASAN_OPTIONS=detect_leaks=0)
  endif()
  foreach(suite stripes files dask)
    add_test(NAME python_${suite}
             COMMAND ${Python_EXECUTABLE} -m pytest -q -rxX -p no:cacheprovider
                     ${CMAKE_CURRENT_SOURCE_DIR}/python/test_${suite}.py)
    set_tests_properties(python_${suite} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
  endforeach()
endif()
