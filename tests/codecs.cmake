# The picture file formats. The fixtures are written, and JPEG and WebP
# decoded for comparison, by the libraries themselves.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CODEC_TEST_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
strivane_test(codecs_test SOURCES codecs_test.cpp codecs_fixtures.cpp
  LIBS strivane_codecs PNG::PNG JPEG::JPEG TIFF::TIFF PkgConfig::CODEC_TEST_WEBP)
# GCC 12 warns on designated initializers that leave members to their
# defaults, which is how the tests spell options.
target_compile_options(codecs_test PRIVATE -Wno-missing-field-initializers)

# Conversions of these formats through the convert module.
strivane_test(convert_rows_test SOURCES convert_rows_test.cpp codecs_fixtures.cpp cli_test_files.cpp
  LIBS strivane_convert strivane_pair PNG::PNG JPEG::JPEG TIFF::TIFF PkgConfig::CODEC_TEST_WEBP)
target_compile_options(convert_rows_test PRIVATE -Wno-missing-field-initializers)
target_compile_definitions(convert_rows_test PRIVATE STRIVANE_CLI="${strivane_cli}")

# strivane-cli with these formats, standard streams and raw frames.
strivane_test(cli_formats_test SOURCES cli_formats_test.cpp cli_test_files.cpp LIBS strivane_codecs strivane_render)
target_compile_definitions(cli_formats_test PRIVATE STRIVANE_CLI="${strivane_cli}")
add_dependencies(cli_formats_test strivane-cli)

# Files made to cost far more than they hold, through strivane-cli.
strivane_test(hostile_test SOURCES hostile_test.cpp cli_test_files.cpp codecs_fixtures.cpp
  LIBS strivane_codecs strivane_render PNG::PNG JPEG::JPEG TIFF::TIFF PkgConfig::CODEC_TEST_WEBP)
target_compile_options(hostile_test PRIVATE -Wno-missing-field-initializers)
target_compile_definitions(hostile_test PRIVATE STRIVANE_CLI="${strivane_cli}")
add_dependencies(hostile_test strivane-cli)

# GIF, HEIF, AVIF and JPEG XL, made and decoded for comparison by Debian's
# own tools and Pillow (scripts/deps.sh installs them for the tests).
find_package(GIF REQUIRED)
pkg_check_modules(FORMATS_TEST_JXL REQUIRED IMPORTED_TARGET libjxl)
strivane_test(formats_test SOURCES formats_test.cpp codecs_fixtures.cpp cli_test_files.cpp
  LIBS strivane_codecs strivane_render GIF::GIF PNG::PNG JPEG::JPEG TIFF::TIFF PkgConfig::CODEC_TEST_WEBP
       PkgConfig::FORMATS_TEST_JXL)
target_compile_options(formats_test PRIVATE -Wno-missing-field-initializers)
target_compile_definitions(formats_test PRIVATE STRIVANE_CLI="${strivane_cli}")
add_dependencies(formats_test strivane-cli)
