// Frames: the formats that hold them, chosen from the format given.
#include <stdexcept>

#include "codecs/internal.h"

namespace strivane::codecs {

std::unique_ptr<FrameSource> openFrameSource(std::span<const std::uint8_t> file, const std::string& name,
                                             ImageFormat format, Colour background, const ReadLimits& limits) {
  switch (format) {
    case ImageFormat::Gif:
      return detail::openGifFrames(file, name, background, limits);
    case ImageFormat::WebP:
      return detail::openWebPFrames(file, name, background, limits);
    case ImageFormat::Tiff: {
      // The TIFF reader works from a ByteSource, so the bytes are wrapped in one that travels with
      // the returned pages.
      auto held = std::make_unique<MemorySource>(file, name);
      // Taken before the call because arguments are evaluated in no fixed order: `*held` beside
      // `std::move(held)` could read an emptied pointer. The object stays on the heap, so the
      // reference survives the move.
      MemorySource& source = *held;
      return detail::openTiffPages(source, std::move(held), background, limits);
    }
    // The caller's mistake rather than the file's, so it is thrown before a byte is read and does
    // not go through fail().
    default:
      throw std::invalid_argument("openFrameSource: a format without frames");
  }
}

std::unique_ptr<FrameSource> openTiffPages(ByteSource& source, Colour background, const ReadLimits& limits) {
  // With nullptr for the owner, `source` stays the caller's to keep alive.
  return detail::openTiffPages(source, nullptr, background, limits);
}

std::vector<std::uint8_t> readWholeFile(ByteSource& source, ImageFormat format, const ReadLimits& limits) {
  return format == ImageFormat::WebP ? detail::readRiff(source, limits) : detail::readAll(source, format, limits);
}

std::unique_ptr<FrameSink> openFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops,
                                         const WriteOptions& options) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("openFrameSink: a frame without pixels");
  // An unset quality passes; the test for it must come first, as the comparisons dereference it.
  // The message spells the bounds out, so it has to change with the constants.
  if (options.quality && (*options.quality < kMinQuality || *options.quality > kMaxQuality)) {
    throw std::invalid_argument("openFrameSink: quality outside 1..100");
  }
  switch (options.format) {
    case ImageFormat::Gif:
      return detail::openGifFrameSink(sink, width, height, loops, options);
    case ImageFormat::WebP:
      return detail::openWebPFrameSink(sink, width, height, loops, options);
    case ImageFormat::Tiff:
      // Size and loop count are dropped here, yet a width or height of 0 has already been refused
      // for TIFF too.
      return detail::openTiffFrameSink(sink, options);
    default:
      throw std::invalid_argument("openFrameSink: a format without frames");
  }
}

namespace detail {

void checkFrameSize(const std::string& name, ImageFormat format, const Picture& frame, std::int32_t width,
                    std::int32_t height) {
  if (frame.width() == width && frame.height() == height) return;
  fail(name, format, CodecFailure::Unsupported,
       fillIn(translated("a frame of {1} x {2} pixels cannot join frames of {3} x {4}: {5} frames share one canvas"),
              {std::to_string(frame.width()), std::to_string(frame.height()), std::to_string(width),
               std::to_string(height), formatName(format)}));
}

// GifFrames::outline calls this after each descriptor with the count so far and the canvas size,
// so 200 small frames on a 1000 x 500 canvas count as 100,000,000 pixels.
void checkFrameWork(const std::string& name, ImageFormat format, std::uint64_t frames, std::uint64_t width,
                    std::uint64_t height) {
  // Saturating products keep a huge size from wrapping round to a small one; a total equal to the
  // limit passes.
  if (timesSaturated(frames, timesSaturated(width, height)) <= kMaxFrameWork) return;
  fail(name, format, CodecFailure::TooLarge,
       fillIn(translated("{1} frames of {2} x {3} pixels are more work than the limit of {4} pixels in all frames"),
              {std::to_string(frames), std::to_string(width), std::to_string(height),
               std::to_string(kMaxFrameWork)}));
}

}  // namespace detail
}  // namespace strivane::codecs
