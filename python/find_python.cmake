# Finds the Python the module is built for and pybind11, both from Debian,
# and sets STRIVANE_PYTHON_FOUND. The Python is /usr/bin/python3: another
# python3 earlier on PATH (a pyenv shim, a virtual environment) may lack
# numpy or be another version.
set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the module is built for")
find_package(Python 3 COMPONENTS Interpreter Development.Module QUIET)
if(Python_FOUND)
  find_package(pybind11 CONFIG QUIET)
endif()
if(Python_FOUND AND pybind11_FOUND)
  set(STRIVANE_PYTHON_FOUND ON)
else()
  set(STRIVANE_PYTHON_FOUND OFF)
endif()
