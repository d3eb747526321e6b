// The public BMP test suite in ../shared/bmpsuite: good files load and show
// their reference pictures, bad files fail with one of the reader's errors,
// and no file crashes the reader.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "bmp/bmp.h"

namespace strivane {
namespace {

namespace fs = std::filesystem;

const std::string kSuite = STRIVANE_SHARED_DIR "/bmpsuite";

struct SuiteFile {
  std::string file;                    // g/pal1.bmp
  std::vector<std::string> references;  // acceptable reference pictures
  std::string expected;                // the suite notes' reading
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::vector<SuiteFile> suiteFiles() {
  std::ifstream in(kSuite + "/decoders.tsv");
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> columns = split(line, '\t');
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  const std::size_t file = column("file");
  const std::size_t reference = column("reference_png");
  const std::size_t expected = column("expected");
  std::vector<SuiteFile> files;
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = split(line, '\t');
    if (cells.size() <= std::max({file, reference, expected})) continue;
    SuiteFile entry{cells[file], {}, cells[expected]};
    if (cells[reference] != "-" && !cells[reference].empty()) entry.references = split(cells[reference], ',');
    files.push_back(entry);
  }
  return files;
}

// A reference picture as RGBA rows, top row first.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

std::optional<Rgba> readPng(const std::string& path) {
  // Every picture as 8-bit red, green, blue, alpha; 16-bit samples rounded
  // to 8 bits. No gamma is applied: the samples are compared as stored.
  Rgba rgba;
  std::vector<png_bytep> rows;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return std::nullopt;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  rgba.width = png_get_image_width(png, info);
  rgba.height = png_get_image_height(png, info);
  rgba.pixels.resize(std::size_t{4} * rgba.width * rgba.height);
  rows.resize(rgba.height);
  for (std::uint32_t y = 0; y < rgba.height; ++y) rows[y] = &rgba.pixels[std::size_t{4} * rgba.width * y];
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return rgba;
}

// How many pixels differ from the reference by more than `tolerance` in any
// channel, leaving out pixels the reference shows fully transparent; nullopt
// for another size.
std::optional<int> differingPixels(const Picture& picture, const Rgba& reference, int tolerance) {
  if (static_cast<std::uint32_t>(picture.width()) != reference.width ||
      static_cast<std::uint32_t>(picture.height()) != reference.height) {
    return std::nullopt;
  }
  int differing = 0;
  for (std::uint32_t y = 0; y < reference.height; ++y) {
    for (std::uint32_t x = 0; x < reference.width; ++x) {
      const std::uint8_t* p = &reference.pixels[4 * (y * reference.width + x)];
      if (p[3] == 0) continue;
      const Colour c = picture.pixel(x, y);
      const int channels[] = {redOf(c) - p[0], greenOf(c) - p[1], blueOf(c) - p[2]};
      if (std::ranges::any_of(channels, [&](int d) { return std::abs(d) > tolerance; })) ++differing;
    }
  }
  return differing;
}

std::string outcomeOf(const std::string& path, Picture& picture) {
  try {
    picture = readBmpFile(path);
    return "ok";
  } catch (const EReadError&) {
    return "EReadError";
  } catch (const EInvalidGraphic&) {
    return "EInvalidGraphic";
  } catch (const EOSError&) {
    return "EOSError";
  } catch (const std::exception& error) {
    return std::string("unexpected error: ") + error.what();
  }
}

TEST(BmpSuite, EveryFileLoadsOrFailsAsItShould) {
  if (!fs::exists(kSuite + "/decoders.tsv")) {
    // CI always has the suite beside the clone: missing there, it is a failure.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "the BMP suite is not at " << kSuite;
    GTEST_SKIP() << "the BMP suite is not at " << kSuite << " (it sits beside the clone, in ../shared)";
  }
  const std::vector<SuiteFile> files = suiteFiles();
  ASSERT_GE(files.size(), 90u);
  int loaded = 0;
  int compared = 0;
  for (const SuiteFile& entry : files) {
    SCOPED_TRACE(entry.file + " (" + entry.expected + ")");
    Picture picture;
    const std::string outcome = outcomeOf(kSuite + "/" + entry.file, picture);
    EXPECT_TRUE(outcome == "ok" || outcome == "EReadError" || outcome == "EInvalidGraphic" ||
                outcome == "EOSError")
        << outcome;
    const bool good = entry.file.starts_with("g/");
    if (good || entry.expected.starts_with("accept ") || entry.expected == "accept") {
      EXPECT_EQ(outcome, "ok");
    }
    if (entry.expected == "refuse" || entry.expected.starts_with("refuse (")) {
      EXPECT_NE(outcome, "ok");
    }
    if (outcome != "ok") continue;
    ++loaded;

    // Whatever loads is saved and read back unchanged.
    const Picture back = decodeBmp(encodeBmp(picture));
    EXPECT_EQ(back.format(), picture.format());
    EXPECT_TRUE(std::ranges::equal(back.pixelRows(), picture.pixelRows()));

    // The reference pictures of good and questionable files; one of them
    // must match: exactly for good files, within 1 for questionable ones,
    // whose unusual channel masks the suite's pictures round differently
    // (down rather than to nearest). Colour profiles are not applied.
    if (entry.references.empty() || entry.references[0].ends_with(".jpg")) continue;
    if (entry.expected.find("profile") != std::string::npos) continue;
    const int tolerance = good ? 0 : 1;
    std::string differences;
    bool matched = false;
    for (const std::string& name : entry.references) {
      const std::optional<Rgba> reference = readPng(kSuite + "/html/" + name);
      ASSERT_TRUE(reference.has_value()) << name;
      const std::optional<int> differing = differingPixels(picture, *reference, tolerance);
      differences += " " + name + ": " + (differing ? std::to_string(*differing) + " pixels differ" : "other size");
      matched = matched || differing == 0;
    }
    ++compared;
    if (!entry.file.starts_with("b/")) {
      EXPECT_TRUE(matched) << differences;
    }
  }
  std::cout << loaded << " of " << files.size() << " files loaded, " << compared
            << " compared with their reference pictures\n";
}

}  // namespace
}  // namespace strivane
