# The native reference the web page's tests compare the browser with
# (web/tests/run.sh runs them after this build, on the build machine).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(web_stripes_native ${PROJECT_SOURCE_DIR}/web/tests/native_stripes.cpp
                                    ${PROJECT_SOURCE_DIR}/web/glue.cpp)
  target_link_libraries(web_stripes_native PRIVATE strivane_render)
  strivane_sees_every_module(web_stripes_native)
endif()
