// Raw video frames through the transform, one frame at a time.
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"

namespace strivane {

EPartialFrame::EPartialFrame(const std::string& name, std::uint64_t frame, std::size_t got, std::size_t frameBytes)
    : Exception(name + ": frame " + std::to_string(frame) + " is cut short: the input ends after " +
                std::to_string(got) + " of its " + std::to_string(frameBytes) + " bytes") {}

std::uint64_t convertRawFrames(const std::string& input, const std::string& output, const RawFrames& frames,
                               std::optional<StripeMode> mode, const FieldTexts& fields, const StripeStyle& style) {
  if (frames.width < 1 || frames.height < 1) throw std::invalid_argument("a raw frame is at least 1 x 1 pixels");
  const std::uint64_t scale = mode ? static_cast<std::uint64_t>(style.scale) : 1;
  const std::uint64_t pixels = static_cast<std::uint64_t>(frames.width) * static_cast<std::uint64_t>(frames.height);
  // Each frame and its transform are held whole, as a picture would be.
  if (scale < 1 || pixels * scale * scale > kMaxPixelBytes / codecs::kBytesPerPixel) {
    throw std::invalid_argument("raw frames of " + std::to_string(frames.width) + " x " +
                                std::to_string(frames.height) + " pixels are larger than a picture may be");
  }
  std::optional<ConvertedFields> converted;
  if (mode) converted = convertFields(fields);

  const detail::OpenedInput in = detail::openInput(input);
  detail::Destination out(output, std::nullopt);
  const std::size_t frameBytes = static_cast<std::size_t>(pixels) * codecs::kBytesPerPixel;
  std::vector<std::uint8_t> frame(frameBytes);
  std::vector<std::uint8_t> transformed(mode ? frameBytes * scale * scale : 0);
  const PixelRows<const std::uint8_t> source{frame.data(), frames.width, frames.height,
                                             static_cast<std::ptrdiff_t>(frames.width) * codecs::kBytesPerPixel,
                                             frames.order};
  const auto outWidth = static_cast<std::int32_t>(frames.width * static_cast<std::int64_t>(scale));
  const PixelRows<std::uint8_t> target{transformed.data(), outWidth,
                                       static_cast<std::int32_t>(frames.height * static_cast<std::int64_t>(scale)),
                                       static_cast<std::ptrdiff_t>(outWidth) * codecs::kBytesPerPixel, frames.order};
  std::uint64_t count = 0;
  for (;;) {
    const std::size_t got = readSome(in.file.fd.get(), frame.data(), frameBytes);
    if (got == 0) break;
    if (got < frameBytes) throw EPartialFrame(in.name, count + 1, got, frameBytes);
    if (mode) {
      stripePixels(*mode, *converted, source, target, style);
      out.write(transformed);
    } else {
      out.write(frame);
    }
    ++count;
  }
  out.commit();
  return count;
}

}  // namespace strivane
