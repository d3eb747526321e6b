// What the format adapters share; private to codecs/.
//
// Each adapter (png.cpp, jpeg.cpp, tiff.cpp, webp.cpp) turns its library's
// output into a Decoder: the picture's rows as stored, top to bottom, as
// 24-bit blue, green, red with alpha composited. rows.cpp applies the
// orientation on top of any Decoder, so that it lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/codecs.h"

namespace strivane::codecs::detail {

// Throws ECodecError for the file or sink `name` in `format`.
[[noreturn]] void fail(const std::string& name, ImageFormat format, CodecFailure failure,
                       std::string_view cause);

// Throws ECodecError(TooLarge) unless `width` x `height` pixels of
// `bytesPerPixel` bytes, and the same picture's 24-bit rows as a Picture
// holds them, each fit in kMaxPixelBytes. Checked before anything of that
// size is allocated.
void checkPictureSize(const std::string& name, ImageFormat format, std::uint64_t width,
                      std::uint64_t height, std::uint64_t bytesPerPixel);

// ---------------------------------------------------------------------------
// Pixels.

// The layouts the adapters hand over; 16-bit samples in the machine's order.
enum class Layout : std::uint8_t {
  Bgr8,    // already what rows are
  Rgb8,
  Rgba8,
  Rgb16,
  Rgba16,
};

enum class Alpha : std::uint8_t { Straight, Premultiplied };

// Bytes of one pixel in `layout`.
int bytesPerPixel(Layout layout);

// One home for the reduction to 8 bits and the compositing: converts
// `width` pixels of `layout` at `in` into 24-bit blue, green, red at `out`.
class RowConverter {
 public:
  RowConverter(Layout layout, Alpha alpha, Colour background);
  void convert(const std::uint8_t* in, std::uint8_t* out, std::size_t width) const;
  Layout layout() const { return layout_; }

 private:
  Layout layout_;
  Alpha alpha_;
  std::uint8_t background_[3];  // red, green, blue
};

// The exact rules, exposed for tests: v x 255 / 65535 to the nearest;
// straight alpha over the background to the nearest, at 8 and 16 bits.
std::uint8_t reduce16(std::uint16_t v);
std::uint8_t composite8(std::uint8_t c, std::uint8_t a, std::uint8_t background);
std::uint8_t composite16(std::uint16_t c, std::uint16_t a, std::uint8_t background);
std::uint8_t compositePremultiplied8(std::uint8_t c, std::uint8_t a, std::uint8_t background);
std::uint8_t compositePremultiplied16(std::uint16_t c, std::uint16_t a, std::uint8_t background);

// ---------------------------------------------------------------------------
// Decoders.

// EXIF and TIFF orientation: 1 as stored, 2 mirrored, 3 turned half way,
// 4 flipped, 5 transposed, 6 turned a quarter clockwise, 7 transversed,
// 8 turned a quarter anticlockwise.
using Orientation = int;
inline constexpr Orientation kNormalOrientation = 1;

// The stored picture, row by row.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Writes the next stored row (width x 3 bytes).
  virtual void readRow(std::uint8_t* out) = 0;

  std::int32_t width = 0;
  std::int32_t height = 0;
  // False when the library holds the whole picture (a progressive JPEG,
  // an interlaced PNG, a tiled TIFF, any WebP).
  bool streams = true;
  Orientation orientation = kNormalOrientation;
  std::vector<std::uint8_t> iccProfile;
};

// Each adapter reads its headers from `source`, whose first bytes the
// signature was found in. Throw ECodecError.
std::unique_ptr<Decoder> openPng(ByteSource& source, Colour background);
std::unique_ptr<Decoder> openJpeg(ByteSource& source, Colour background);
std::unique_ptr<Decoder> openTiff(ByteSource& source, Colour background);
std::unique_ptr<Decoder> openWebP(ByteSource& source, Colour background);

// The orientation an EXIF block gives (a TIFF structure, with or without
// the "Exif\0\0" prefix); kNormalOrientation when it has none or is broken,
// since a picture is still shown without it.
Orientation exifOrientation(std::span<const std::uint8_t> exif);

// Runs `action` (a ByteSource or ByteSink call made inside a C library's
// callback), keeping what it throws in `kept` rather than letting it cross
// the library's frames. Returns false when it threw; the adapter rethrows
// `kept` once the library has returned.
template <typename Action>
bool keepException(std::exception_ptr& kept, Action&& action) noexcept {
  try {
    action();
    return true;
  } catch (...) {
    kept = std::current_exception();
    return false;
  }
}

// Reads the whole of `source` from where it stands, at most `limit` bytes.
// Throws ECodecError(TooLarge) when there are more.
std::vector<std::uint8_t> readAll(ByteSource& source, ImageFormat format, std::uint64_t limit);

// ---------------------------------------------------------------------------
// Encoders. Each checks the size and options it is given.

std::unique_ptr<RowSink> openPngSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options);
std::unique_ptr<RowSink> openJpegSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options);
std::unique_ptr<RowSink> openTiffSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options);
std::unique_ptr<RowSink> openWebPSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options);

}  // namespace strivane::codecs::detail
