// libFuzzer target for the BMP reader: any bytes either fail with one of the
// reader's errors or give a picture that is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <typeinfo>

#include "errors/errors.h"
#include "bmp/bmp.h"
#include "picture/picture.h"

namespace {

// Pictures above this size are skipped, so that a run stays within the
// fuzzer's memory and time limits (a 64 MiB picture of 16 million one-pixel
// rows took seconds under the sanitizers); the reader's own limit is far
// larger and is checked from the headers alone, which every input reaches.
constexpr std::uint64_t kFuzzMaxPixelBytes = std::uint64_t{16} << 20;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bmp_fuzzer: %s\n", what);
  std::abort();
}

// The error class and message, or "" for none.
template <typename Action>
std::string errorOf(Action action) {
  try {
    action();
    return "";
  } catch (const strivane::Exception& error) {
    return std::string(typeid(error).name()) + ": " + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace strivane;
  const std::span<const std::uint8_t> bytes(data, size);

  BmpFileInfo info;
  const std::string inspectError = errorOf([&] { info = inspectBmp(bytes); });
  if (inspectError.empty() && info.pixelBytes > kFuzzMaxPixelBytes) return 0;

  Picture picture;
  const std::string decodeError = errorOf([&] { picture = decodeBmp(bytes); });
  // The headers alone decide the outcome, and both readers see them alike.
  if (!inspectError.empty() && decodeError != inspectError) fail("inspect and decode disagree");
  if (!decodeError.empty()) {
    // Within the size limit above, a picture whose headers are sound is made.
    if (inspectError.empty()) fail(("decode failed where inspect did not: " + decodeError).c_str());
    return 0;
  }
  if (picture.format() != info.format) fail("inspect gives another format");
  if (picture.pixelRows().size() != info.pixelBytes) fail("inspect gives another size");

  // Reading pixels all over the picture stays inside it.
  std::uint64_t sum = 0;
  const std::int64_t height = picture.height();
  const std::int64_t width = picture.width();
  for (std::int64_t y = 0; y < height; y += 1 + height / 64) {
    for (std::int64_t x = 0; x < width; x += 1 + width / 64) sum += picture.pixel(x, y);
  }
  if (picture.pixel(-1, 0) != kOutsideColour || picture.pixel(picture.width(), 0) != kOutsideColour) {
    fail("outside pixel");
  }

  if (picture.empty()) return static_cast<int>(sum & 0);

  // What is written reads back as the same picture.
  const std::vector<std::uint8_t> encoded = encodeBmp(picture);
  if (encodeBmpHeaders(picture.format()).size() + picture.pixelRows().size() != encoded.size()) {
    fail("headers and pixels do not add up");
  }
  Picture back;
  const std::string backError = errorOf([&] { back = decodeBmp(encoded); });
  if (!backError.empty()) fail(("a written picture does not read back: " + backError).c_str());
  if (back.format() != picture.format()) fail("format changed by writing");
  const auto a = picture.pixelRows();
  const auto b = back.pixelRows();
  if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size()) != 0) fail("pixels changed by writing");

  // Drawing on a copy leaves the picture alone.
  Picture copy = picture;
  copy.fillRect(0, 0, 2, 2, 0x123456);
  copy.drawLine(picture.width() - 1, picture.height(), picture.width() - 1, -1, 0xFFFFFF);
  if (copy.sharesPixelsWith(picture) || std::memcmp(a.data(), back.pixelRows().data(), a.size()) != 0) {
    fail("drawing on a copy");
  }
  return 0;
}
