strivane_test(picture_test SOURCES picture_test.cpp LIBS strivane_picture)
strivane_test(bmp_test SOURCES bmp_test.cpp LIBS strivane_picture)

# The sample suite's reference pictures are PNG files, read with libpng in
# this test only.
find_package(PNG)
if(PNG_FOUND)
  strivane_test(bmp_suite_test SOURCES bmp_suite_test.cpp LIBS strivane_picture PNG::PNG)
else()
  message(WARNING "libpng not found: the BMP suite test is not built (apt-get install libpng-dev)")
endif()
