# strivane-cli under faults: signals and kills during saves, full disks,
# pipes, closed standard streams, other users' files, lying headers.
strivane_test(cli_safety_test SOURCES cli_safety_test.cpp cli_test_files.cpp LIBS strivane_picture strivane_errors)
target_compile_definitions(cli_safety_test PRIVATE STRIVANE_CLI="${strivane_cli}")
add_dependencies(cli_safety_test strivane-cli)
