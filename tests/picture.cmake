strivane_test(picture_test SOURCES picture_test.cpp LIBS strivane_picture)
strivane_test(bmp_test SOURCES bmp_test.cpp LIBS strivane_bmp)
strivane_test(file_test SOURCES file_test.cpp LIBS strivane_file)

# The sample suite's reference pictures are PNG files, read with libpng in
# this test only.
find_package(PNG REQUIRED)
strivane_test(bmp_suite_test SOURCES bmp_suite_test.cpp LIBS strivane_bmp PNG::PNG)
