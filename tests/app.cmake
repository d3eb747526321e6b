# The window's tests drive the real TForm1 on Qt's offscreen platform: they
# type into its fields, click its buttons, answer its dialogs and read its
# error box.
if(TARGET strivane_app)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
  add_executable(app_tests
    ${CMAKE_CURRENT_LIST_DIR}/app_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_window_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_parts_test.cpp)
  target_link_libraries(app_tests PRIVATE strivane_app strivane_picture strivane_render strivane_test_support
                        Qt6::Test GTest::gtest)
  target_compile_definitions(app_tests PRIVATE STRIVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  strivane_sees_every_module(app_tests)
  gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

endif()
