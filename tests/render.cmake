strivane_test(errors_test SOURCES errors_test.cpp LIBS strivane_errors)
strivane_test(intconv_test SOURCES intconv_test.cpp LIBS strivane_render)
strivane_test(stripes_test SOURCES stripes_test.cpp LIBS strivane_render)
strivane_test(pair_test SOURCES pair_test.cpp LIBS strivane_pair)
strivane_test(pixels_test SOURCES pixels_test.cpp LIBS strivane_render)
strivane_test(style_test SOURCES style_test.cpp LIBS strivane_render)
strivane_test(share_test SOURCES share_test.cpp LIBS strivane_render)
strivane_test(reshape_test SOURCES reshape_test.cpp LIBS strivane_render)
strivane_test(linear_test SOURCES linear_test.cpp LIBS strivane_render)
strivane_test(arith_test SOURCES arith_test.cpp LIBS strivane_render)
strivane_test(kernels_test SOURCES kernels_test.cpp LIBS strivane_render)
# The files built for one instruction set share nothing with the others
# (render/kernels.h says why).
get_target_property(render_definitions strivane_render COMPILE_DEFINITIONS)
if("STRIVANE_X86_KERNELS" IN_LIST render_definitions)
  add_test(NAME kernel_objects
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=$<TARGET_OBJECTS:strivane_render>"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/kernel_objects.cmake)
endif()
