strivane_test(picture_test SOURCES picture_test.cpp LIBS strivane_picture)
