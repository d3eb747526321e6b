// Writes small pictures in every format and option the codecs write, to
// seed the codec fuzzers: codec_seeds DIR makes DIR/png, DIR/jpeg,
// DIR/tiff and DIR/webp.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/codecs.h"

namespace {

using strivane::codecs::ImageFormat;
using strivane::codecs::TiffCompression;
using strivane::codecs::WriteOptions;

strivane::Picture picture(int width, int height) {
  strivane::PictureFormat format;
  format.width = width;
  format.height = height;
  strivane::Picture p = strivane::Picture::blank(format);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      p.fillRect(x, y, x + 1, y + 1,
                 strivane::makeColour(static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 30),
                                      static_cast<std::uint8_t>((x ^ y) * 17)));
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: codec_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::vector<std::uint8_t> icc(200, 0x42);
  struct Seed {
    const char* folder;
    const char* name;
    WriteOptions options;
  };
  const std::vector<Seed> seeds = {
      {"png", "plain.png", {ImageFormat::Png, std::nullopt, TiffCompression::Deflate, {}}},
      {"jpeg", "q95.jpg", {ImageFormat::Jpeg, std::nullopt, TiffCompression::Deflate, {}}},
      {"jpeg", "q30-icc.jpg", {ImageFormat::Jpeg, 30, TiffCompression::Deflate, icc}},
      {"tiff", "deflate.tif", {ImageFormat::Tiff, std::nullopt, TiffCompression::Deflate, {}}},
      {"tiff", "none-icc.tif", {ImageFormat::Tiff, std::nullopt, TiffCompression::None, icc}},
      {"webp", "lossless.webp", {ImageFormat::WebP, std::nullopt, TiffCompression::Deflate, {}}},
      {"webp", "lossy-icc.webp", {ImageFormat::WebP, 50, TiffCompression::Deflate, icc}},
  };
  for (const Seed& seed : seeds) {
    for (const auto& [width, height] : {std::pair{5, 3}, std::pair{19, 9}}) {
      std::filesystem::create_directories(root / seed.folder);
      const std::vector<std::uint8_t> bytes = strivane::codecs::encodePicture(picture(width, height), seed.options);
      std::ofstream out(root / seed.folder / (std::to_string(width) + "-" + seed.name), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  return 0;
}
