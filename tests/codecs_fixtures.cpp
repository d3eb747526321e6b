/*
 * Writes small PNG, JPEG, TIFF and WebP pictures through the format libraries, and decodes
 * pictures with those same libraries as references to compare with. Pixel data starts as a Samples
 * value, often from randomSamples(), is packed row by row by packRow() or narrowed to RGBA bytes,
 * and goes to an encoder set up from a recipe; the encoded bytes come back as a Bytes value. TIFF
 * and the outside tools work on named files, so those paths go through a scratch directory that
 * lives only as long as the call. No state is shared between calls, and a failed check ends the
 * process through require().
 */
#include "tests/codecs_fixtures.h"

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace strivane::fixtures {
namespace {

// A failure in a fixture writer is a broken test, not a result: stop.
void require(bool ok, const char* what) {
  // Unlike assert(), the check stays in a build with NDEBUG, so calls that do real work, such as
  // TIFFWriteTile and WebPEncode, may stand in its argument.
  if (!ok) {
    std::fprintf(stderr, "fixture: %s\n", what);
    std::abort();
  }
}

// Packs one row of samples as a file stores them: bits below 8 most
// significant first, 16 bits in `bigEndian` or the machine's order.
Bytes packRow(const Samples& s, int y, int bits, bool bigEndian) {
  // Only depths below 8 pad the row to a whole byte: 13 one-bit samples take (13 + 7) / 8 = 2
  // bytes. Each value must already fit in `bits`, since a larger one would spill into its
  // neighbour's bits.
  Bytes row;
  const int count = s.width * s.channels;
  if (bits < 8) {
    // The bytes start at zero because the loop only ORs bits in.
    row.assign((static_cast<std::size_t>(count) * bits + 7) / 8, 0);
    for (int i = 0; i < count; ++i) {
      const std::uint32_t v = s.values[static_cast<std::size_t>(y) * count + i];
      // For depths that divide 8, a sample never crosses a byte. With 2 bits, sample 1 has bit = 2
      // and is shifted left by 8 - 2 - 2 = 4, and sample 3 has bit = 6 and is not shifted.
      const int bit = i * bits;
      row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const std::uint32_t v = s.values[static_cast<std::size_t>(y) * count + i];
      if (bits == 8) {
        row.push_back(static_cast<std::uint8_t>(v));
      } else if (bits == 32) {
        // 32-bit values are copied in the machine's order whatever `bigEndian` says.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        row.insert(row.end(), p, p + 4);
      } else if (bigEndian) {
        row.push_back(static_cast<std::uint8_t>(v >> 8));
        row.push_back(static_cast<std::uint8_t>(v));
      } else {
        // Narrowed before the copy, so that the two bytes taken are the low half of the value on a
        // machine of either byte order.
        const auto v16 = static_cast<std::uint16_t>(v);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v16);
        row.insert(row.end(), p, p + 2);
      }
    }
  }
  return row;
}

// libpng hands over the encoded file in pieces. Each is appended to the Bytes given to
// png_set_write_fn, which therefore has to outlive the writing.
void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

}  // namespace

// The same seed gives the same samples on any machine, as the state wraps modulo 2^32. A test can
// thus build the samples once and work out the expected pixels from them.
Samples randomSamples(int width, int height, int channels, int bits, std::uint32_t seed) {
  Samples s{width, height, channels, {}};
  std::uint32_t state = seed;
  s.values.resize(static_cast<std::size_t>(width) * height * channels);
  for (std::uint32_t& v : s.values) {
    state = state * 1664525u + 1013904223u;
    // The low 8 bits of the state are dropped because they repeat after a short cycle. For 8 bits
    // the mask is 256 - 1 = 255. For 32 bits, where the shift would be undefined, 0u - 1u gives
    // all ones, and the value keeps the 24 bits left of the state.
    v = (state >> 8) & ((bits == 32 ? 0u : 1u << bits) - 1u);
  }
  return s;
}

// No error function and no setjmp are set up, so an error inside libpng ends the process instead
// of returning a partial file.
Bytes writePng(const Samples& samples, const PngRecipe& recipe) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  require(png != nullptr && info != nullptr, "png structs");
  png_set_write_fn(png, &out, pngWrite, nullptr);
  // The header is set first because libpng judges a palette's length by the colour type and bit
  // depth given here.
  png_set_IHDR(png, info, static_cast<png_uint_32>(samples.width), static_cast<png_uint_32>(samples.height),
               recipe.bitDepth, recipe.colourType, recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Three bytes make an entry: 6 bytes give i = 0 and 3, two entries. An incomplete entry at the
  // end is dropped.
  for (std::size_t i = 0; i + 2 < recipe.palette.size(); i += 3) {
    palette.push_back({recipe.palette[i], recipe.palette[i + 1], recipe.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // The list may be shorter than the palette; PNG takes the entries beyond it as opaque.
  if (!recipe.paletteAlpha.empty()) {
    png_set_tRNS(png, info, recipe.paletteAlpha.data(), static_cast<int>(recipe.paletteAlpha.size()), nullptr);
  }
  // The other form of tRNS: one colour, in raw sample values, that counts as transparent. Grey and
  // RGB files read different fields of the same struct.
  if (recipe.transparentGrey || recipe.transparentRgb) {
    png_color_16 colour{};
    if (recipe.transparentGrey) colour.gray = *recipe.transparentGrey;
    if (recipe.transparentRgb) {
      colour.red = (*recipe.transparentRgb)[0];
      colour.green = (*recipe.transparentRgb)[1];
      colour.blue = (*recipe.transparentRgb)[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  if (!recipe.icc.empty()) {
    png_set_iCCP(png, info, "test", 0, recipe.icc.data(), static_cast<png_uint_32>(recipe.icc.size()));
  }
  png_write_info(png, info);
  std::vector<Bytes> rows;
  std::vector<png_bytep> pointers;
  // PNG stores 16-bit samples high byte first, hence `true`. All rows are packed before the first
  // is written, since png_write_image goes over the whole picture once per pass when it is
  // interlaced.
  for (int y = 0; y < samples.height; ++y) rows.push_back(packRow(samples, y, recipe.bitDepth, true));
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The length field counts the data alone, so a chunk is 12 bytes longer than its data, and empty
// data gives 12 bytes. `type` needs at least four characters.
Bytes pngChunk(const char* type, const Bytes& data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  Bytes chunk;
  chunk.reserve(data.size() + 12);
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(length >> (24 - 8 * i)));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(type[i]));
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, so it starts at byte 4 and runs over 4 +
  // data.size() bytes.
  const auto crc =
      static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(4 + data.size())));
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  return chunk;
}

Bytes writeFlatPng(std::uint32_t width, std::uint32_t height) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &file, pngWrite, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(std::size_t{width} * 3);
  // x % 3 picks the channel, so each pixel is red 20, green 120, blue 220. The one row is then
  // written `height` times.
  for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<png_byte>(x % 3 * 100 + 20);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// The order of calls matters to libjpeg: defaults depend on the input colour space and would undo
// later settings, and extra markers go between jpeg_start_compress and the first row.
Bytes writeJpeg(const Samples& samples, const JpegRecipe& recipe) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);  // exits the process on an error
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(samples.width);
  info.image_height = static_cast<JDIMENSION>(samples.height);
  info.input_components = samples.channels;
  // Any channel count other than 1 and 3 is taken as CMYK.
  info.in_color_space = samples.channels == 1 ? JCS_GRAYSCALE : samples.channels == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&info);
  // The defaults store CMYK input as CMYK, so YCCK has to be asked for. It comes before
  // jpeg_simple_progression, whose scan script depends on the stored colour space.
  if (samples.channels == 4) jpeg_set_colorspace(&info, recipe.ycck ? JCS_YCCK : JCS_CMYK);
  jpeg_set_quality(&info, recipe.quality, TRUE);
  if (recipe.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  if (!recipe.exif.empty()) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, recipe.exif.data(), static_cast<unsigned>(recipe.exif.size()));
  }
  if (!recipe.xmp.empty()) {
    // EXIF and XMP share the APP1 marker and are told apart by the identifier they begin with. A
    // recipe's EXIF block brings its own; for XMP it is put in front here, with its closing zero
    // byte.
    Bytes block = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e', '.', 'c',
                   'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0};
    block.insert(block.end(), recipe.xmp.begin(), recipe.xmp.end());
    jpeg_write_marker(&info, JPEG_APP0 + 1, block.data(), static_cast<unsigned>(block.size()));
  }
  if (!recipe.icc.empty()) jpeg_write_icc_profile(&info, recipe.icc.data(), static_cast<unsigned>(recipe.icc.size()));
  for (int y = 0; y < samples.height; ++y) {
    Bytes row = packRow(samples, y, 8, true);
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // `size` is final only after jpeg_finish_compress. libjpeg allocated the buffer with malloc and
  // leaves it to the caller, so it is copied and then freed.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// `cmyk` must match the file, as libjpeg does not convert between three-channel colour and CMYK
// and would exit on the error.
Samples decodeJpegWithLibjpeg(const Bytes& file, bool cmyk) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  // The output colour space has to be chosen after the header is read, which sets a default, and
  // before decompression starts. JCS_EXT_BGR is an extension of libjpeg-turbo.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  Samples s{static_cast<int>(info.output_width), static_cast<int>(info.output_height), cmyk ? 4 : 3, {}};
  Bytes row(static_cast<std::size_t>(s.width) * s.channels);
  while (info.output_scanline < info.output_height) {
    JSAMPROW pointer = row.data();
    jpeg_read_scanlines(&info, &pointer, 1);
    s.values.insert(s.values.end(), row.begin(), row.end());
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return s;
}

JpegFacts jpegFacts(const Bytes& file) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  // The header alone gives these values, so no row is decoded and the object is destroyed without
  // a finish call.
  const JpegFacts facts{info.comp_info[0].h_samp_factor, info.comp_info[0].v_samp_factor, info.num_components};
  jpeg_destroy_decompress(&info);
  return facts;
}

Bytes writeTiff(const Samples& samples, const TiffRecipe& recipe) {
  // libtiff writes to a file it can seek in.
  const test::ScratchDirectory scratch;
  const std::string path = scratch / "fixture.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  require(tiff != nullptr, "TIFFOpen");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(samples.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(samples.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(recipe.bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples.channels));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(recipe.photometric));
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Set before the JPEG colour mode below, a setting that libtiff knows only once the JPEG codec
  // has been chosen.
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(recipe.compression));
  const bool ycbcr = recipe.photometric == PHOTOMETRIC_YCBCR;
  if (ycbcr) {
    // RGB rows given, libjpeg turns them into subsampled YCbCr.
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  }
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(recipe.orientation));
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(recipe.sampleFormat));
  // 0 is a real kind, EXTRASAMPLE_UNSPECIFIED, which is why "none" is -1 and the test is >= 0.
  if (recipe.extraSample >= 0) {
    const std::uint16_t kinds[1] = {static_cast<std::uint16_t>(recipe.extraSample)};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
  }
  if (!recipe.colourMap.empty()) {
    // The map is three equal runs. At 4 bits it has 48 values, so n = 16, with green from 16 and
    // blue from 32. libtiff reads 2^bits values from each pointer, so the map must be that long.
    const std::size_t n = recipe.colourMap.size() / 3;
    std::vector<std::uint16_t> map = recipe.colourMap;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  if (!recipe.icc.empty()) {
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(recipe.icc.size()), recipe.icc.data());
  }
  if (recipe.tiled) {
    // TIFF requires tile sides to be multiples of 16.
    constexpr std::uint32_t kTile = 16;
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
    const std::size_t tileRow = (kTile * samples.channels * recipe.bits + 7) / 8;
    for (std::uint32_t ty = 0; ty < static_cast<std::uint32_t>(samples.height); ty += kTile) {
      for (std::uint32_t tx = 0; tx < static_cast<std::uint32_t>(samples.width); tx += kTile) {
        // Tiles at the right and bottom edges reach past the picture but are written whole; what
        // no sample covers stays zero.
        Bytes tile(tileRow * kTile, 0);
        for (std::uint32_t y = ty; y < std::min<std::uint32_t>(ty + kTile, samples.height); ++y) {
          const Bytes row = packRow(samples, static_cast<int>(y), recipe.bits, false);
          // tx is a multiple of 16, so this is a whole number of bytes at any depth. For 21 RGB
          // pixels of 8 bits, the second tile starts at 16 * 3 = 48 and takes min(48, 63 - 48) =
          // 15 bytes of the row.
          const std::size_t from = tx * samples.channels * recipe.bits / 8;
          const std::size_t n = std::min(tileRow, row.size() - from);
          std::memcpy(tile.data() + (y - ty) * tileRow, row.data() + from, n);
        }
        require(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) >= 0, "TIFFWriteTile");
      }
    }
  } else {
    // Several strips; JPEG needs multiples of 8, of 16 with chroma halved.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, ycbcr ? 16u : 8u);
    for (int y = 0; y < samples.height; ++y) {
      // A file opened with "w" has the machine's byte order and libtiff takes 16-bit samples in
      // it, hence `false`.
      Bytes row = packRow(samples, y, recipe.bits, false);
      require(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1, "TIFFWriteScanline");
    }
  }
  // Closing writes the directory that describes the picture, so the file can be read only
  // afterwards.
  TIFFClose(tiff);
  return test::readFile(path);
}

Samples decodeTiffWithLibtiff(const Bytes& file) {
  const test::ScratchDirectory scratch;
  const std::string path = scratch / "reference.tif";
  test::writeFile(path, file);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  require(tiff != nullptr, "TIFFOpen");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> abgr(static_cast<std::size_t>(width) * height);
  // Asking for the top left orientation puts the top row first; libtiff's plain RGBA reader starts
  // at the bottom. Each pixel comes packed in one word, and its alpha is dropped below.
  require(TIFFReadRGBAImageOriented(tiff, width, height, abgr.data(), ORIENTATION_TOPLEFT, 0) == 1,
          "TIFFReadRGBAImageOriented");
  TIFFClose(tiff);
  Samples s{static_cast<int>(width), static_cast<int>(height), 3, {}};
  for (const std::uint32_t pixel : abgr) s.values.insert(s.values.end(), {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)});
  return s;
}

namespace {

Bytes muxed(const Bytes& image, const Bytes& exif, const Bytes& icc) {
  // Without metadata the encoder's bytes go out untouched, with no extended header added.
  if (exif.empty() && icc.empty()) return image;
  WebPMux* mux = WebPMuxNew();
  const WebPData data{image.data(), image.size()};
  // The last argument, 1 here and below, makes the muxer keep its own copy of the data.
  require(WebPMuxSetImage(mux, &data, 1) == WEBP_MUX_OK, "mux image");
  if (!exif.empty()) {
    const WebPData chunk{exif.data(), exif.size()};
    require(WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK, "mux exif");
  }
  if (!icc.empty()) {
    const WebPData chunk{icc.data(), icc.size()};
    require(WebPMuxSetChunk(mux, "ICCP", &chunk, 1) == WEBP_MUX_OK, "mux icc");
  }
  WebPData assembled{};
  require(WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK, "mux assemble");
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

// `rgba` must have four channels. The returned struct owns the imported pixels through plain
// pointers, so the caller frees it once with WebPPictureFree.
WebPPicture webpPicture(const Samples& rgba) {
  WebPPicture picture;
  require(WebPPictureInit(&picture) != 0, "picture init");
  // Set before the import, so that the pixels are kept as ARGB; converted to YUV they could not be
  // stored losslessly.
  picture.use_argb = 1;
  picture.width = rgba.width;
  picture.height = rgba.height;
  Bytes bytes(rgba.values.begin(), rgba.values.end());
  require(WebPPictureImportRGBA(&picture, bytes.data(), rgba.width * 4) != 0, "import");
  return picture;
}

}  // namespace

Bytes writeWebP(const Samples& rgba, const WebPRecipe& recipe) {
  WebPConfig config;
  require(WebPConfigInit(&config) != 0, "config");
  config.lossless = recipe.lossless ? 1 : 0;
  config.exact = 1;  // keep the colour under transparent pixels
  // For lossless files the quality is the effort spent on compression, not fidelity.
  config.quality = recipe.lossless ? 50 : 80;
  Samples input = rgba;
  if (!recipe.alpha) {
    // Alpha is every fourth value from index 3; forcing it to 255 makes the picture opaque
    // whatever the samples hold.
    for (std::size_t i = 3; i < input.values.size(); i += 4) input.values[i] = 255;
  }
  WebPPicture picture = webpPicture(input);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  require(WebPEncode(&config, &picture) != 0, "encode");
  Bytes image(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return muxed(image, recipe.exif, recipe.icc);
}

Bytes writeAnimatedWebP(const Samples& first) {
  WebPAnimEncoderOptions options;
  require(WebPAnimEncoderOptionsInit(&options) != 0, "anim options");
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(first.width, first.height, &options);
  WebPConfig config;
  require(WebPConfigInit(&config) != 0, "config");
  config.lossless = 1;
  config.exact = 1;
  WebPPicture one = webpPicture(first);
  Samples black = first;
  // Index 3 of each four is alpha, so the second frame is opaque black and differs from the first.
  for (std::size_t i = 0; i < black.values.size(); ++i) black.values[i] = i % 4 == 3 ? 255 : 0;
  WebPPicture two = webpPicture(black);
  require(WebPAnimEncoderAdd(encoder, &one, 0, &config) != 0, "frame 1");
  require(WebPAnimEncoderAdd(encoder, &two, 100, &config) != 0, "frame 2");
  // Times are in milliseconds, and a frame lasts until the next time given. The closing call
  // without a picture at 200 gives the second frame its 100.
  require(WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr) != 0, "end");
  WebPData data{};
  require(WebPAnimEncoderAssemble(encoder, &data) != 0, "assemble");
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPPictureFree(&one);
  WebPPictureFree(&two);
  WebPAnimEncoderDelete(encoder);
  return out;
}

Samples decodeWebPWithLibwebp(const Bytes& file) {
  int width = 0;
  int height = 0;
  // The pixels come without alpha or padding, 3 bytes each, in memory that libwebp allocated and
  // WebPFree must release.
  std::uint8_t* bgr = WebPDecodeBGR(file.data(), file.size(), &width, &height);
  require(bgr != nullptr, "WebPDecodeBGR");
  Samples s{width, height, 3, std::vector<std::uint32_t>(bgr, bgr + static_cast<std::size_t>(width) * height * 3)};
  WebPFree(bgr);
  return s;
}

// The block is 44 bytes: 6 of prefix, 8 of TIFF header, 2 for the entry count, two entries of 12
// and 4 for the next directory. Tests cut and patch it by these positions.
Bytes exifBlock(int orientation, bool bigEndian) {
  Bytes out = {'E', 'x', 'i', 'f', 0, 0};
  const auto u16 = [&](std::uint16_t v) {
    if (bigEndian) {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  const auto u32 = [&](std::uint32_t v) {
    if (bigEndian) {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    } else {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    }
  };
  out.push_back(bigEndian ? 'M' : 'I');
  out.push_back(bigEndian ? 'M' : 'I');
  u16(42);
  // The directory's offset, counted from the byte-order mark and not from the prefix.
  u32(8);
  u16(2);  // two entries: a resolution unit first, then the orientation
  // An entry is tag, type 3 (SHORT), count 1 and a four-byte value field. A SHORT fills the first
  // two bytes in either byte order, so a zero pair follows it.
  u16(0x0128);
  u16(3);
  u32(1);
  u16(2);
  u16(0);
  u16(0x0112);
  u16(3);
  u32(1);
  u16(static_cast<std::uint16_t>(orientation));
  u16(0);
  u32(0);
  return out;
}

Bytes iccProfile() {
  // One tag of varied bytes, so that the compressed iCCP chunk is longer
  // than the 92 bytes libpng 1.6.39 needs before it reads a profile.
  constexpr std::uint32_t kSize = 1024;
  // 128 bytes of header, 4 for the tag count and 12 for the one tag's entry.
  constexpr std::uint32_t kTagStart = 144;
  Bytes p(kSize, 0);
  const auto be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  const auto text = [&](std::size_t at, const char* four) { std::memcpy(p.data() + at, four, 4); };
  // The size field has to equal the real length of the profile.
  be32(0, kSize);
  be32(8, 0x02100000);  // version 2.1
  text(12, "mntr");
  text(16, "RGB ");
  text(20, "XYZ ");
  text(36, "acsp");
  be32(68, 0x0000F6D6);  // the D50 illuminant
  be32(72, 0x00010000);
  be32(76, 0x0000D32D);
  be32(128, 1);  // one tag
  text(132, "desc");
  be32(136, kTagStart);
  be32(140, kSize - kTagStart);
  // A fixed seed keeps the profile the same in each call, so tests can compare it byte for byte.
  std::uint32_t state = 77;
  for (std::size_t i = kTagStart; i < kSize; ++i) {
    state = state * 1664525u + 1013904223u;
    p[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return p;
}

void runTool(const std::vector<std::string>& args) {
  // The pointers lead into `args`, which must not be empty. posix_spawnp wants non-const pointers
  // and a null at the end.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The tools' chatter stays out of the test's output, but for a failure.
  const test::ScratchDirectory dir;
  const std::string said = (dir / "said").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Added after the open, so that standard error joins the file already open as standard output
  // and both share one write position.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // The error number is returned, not left in errno.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  require(spawned == 0, ("cannot run " + args[0]).c_str());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    require(errno == EINTR, "waitpid");
  }
  // The exit status means something only after a normal exit, so a tool ended by a signal counts
  // as failed too.
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    const Bytes output = test::readFile(said);
    require(false, (args[0] + " failed: " + std::string(output.begin(), output.end())).c_str());
  }
}

Bytes throughTool(const Bytes& input, const std::string& inName, const std::string& outName,
                  std::vector<std::string> args) {
  const test::ScratchDirectory dir;
  test::writeFile(dir / inName, input);
  // Only an argument that is exactly "IN" or "OUT" is replaced; a script that contains those
  // letters is passed on unchanged.
  for (std::string& arg : args) {
    if (arg == "IN") arg = (dir / inName).string();
    if (arg == "OUT") arg = (dir / outName).string();
  }
  runTool(args);
  return test::readFile(dir / outName);
}

Bytes throughPillow(const Bytes& input, const std::string& inName, const std::string& outName,
                    const std::string& script) {
  return throughTool(input, inName, outName, {"/usr/bin/python3", "-c", script, "IN", "OUT"});
}

Bytes srgbIccProfile() {
  // The script never opens its input, so an empty one is given.
  return throughPillow({}, "none", "icc",
                       "import sys\n"
                       "from PIL import ImageCms\n"
                       "open(sys.argv[2], 'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\n");
}

}  // namespace strivane::fixtures
