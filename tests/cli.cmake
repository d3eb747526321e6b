# The command-line tool end to end through the real executable, and the
# file conversion's streaming path against its whole-picture path.
strivane_test(cli_test SOURCES cli_test.cpp cli_test_files.cpp LIBS strivane_pair strivane_bmp strivane_picture strivane_errors)
strivane_test(convert_test SOURCES convert_test.cpp cli_test_files.cpp LIBS strivane_convert)
foreach(test cli_test convert_test)
  target_compile_definitions(${test} PRIVATE STRIVANE_CLI="${strivane_cli}")
  add_dependencies(${test} strivane-cli strivane_catalogs)
endforeach()
