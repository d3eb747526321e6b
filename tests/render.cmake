strivane_test(errors_test SOURCES errors_test.cpp LIBS strivane_errors)
strivane_test(intconv_test SOURCES intconv_test.cpp LIBS strivane_render)
strivane_test(stripes_test SOURCES stripes_test.cpp LIBS strivane_render)
strivane_test(pair_test SOURCES pair_test.cpp LIBS strivane_pair)
