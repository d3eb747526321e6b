// Animations a frame at a time: each frame is the whole canvas as shown,
// transformed as a picture of its own and written before the next is read,
// so memory stays a few frames whatever their number.
#include <memory>
#include <optional>
#include <string>

#include "convert/convert.h"
#include "convert/internal.h"
#include "convert/rows.h"

namespace strivane::detail {
namespace {

// Only a count of 1 takes the singular; 0 takes the plural.
std::string frameCountText(std::int32_t count) {
  return fillIn(count == 1 ? translated("{1} frame") : translated("{1} frames"), {std::to_string(count)});
}

}  // namespace

// Returns false for a file of at most one frame when none was asked for; convertFile() then sends
// it through convertRows(). That return comes before any Destination exists, so the output is
// still untouched. Otherwise the result is written here and the return is true.
bool convertFrames(const FrameOpener& open, const std::string& name, codecs::ImageFormat format,
                   const std::string& output, std::optional<StripeMode> mode, const FieldTexts& fields,
                   const StripeStyle& style, const OutputSettings& settings) {
  const FieldsRead read = readFields(mode, fields);
  const std::unique_ptr<codecs::FrameSource> frames = open(read.background);
  if (frames->frameCount() <= 1 && !settings.frame) return false;
  // An error in the fields waits until here, so one from opening the file is thrown first, and a
  // false return leaves the fields' error to the path that follows.
  if (read.error) std::rethrow_exception(read.error);

  codecs::WriteOptions options = writeOptionsFor(frames->format(), frames->iccProfile(), settings);
  options.exif.assign(frames->exif().begin(), frames->exif().end());
  options.xmp.assign(frames->xmp().begin(), frames->xmp().end());
  const auto transformed = [&](Picture picture) {
    return mode ? transformedAsShown(std::move(picture), *mode, fields, style) : picture;
  };

  // Every frame, into a format that holds them.
  if (codecs::holdsFrames(options.format) && !settings.frame) {
    Destination out(output, std::nullopt);
    std::unique_ptr<codecs::FrameSink> sink;
    while (std::optional<codecs::FrameSource::Frame> frame = frames->next()) {
      const Picture picture = transformed(std::move(frame->picture));
      // The sink is opened with the size of the first transformed picture, not of the canvas read,
      // because a style can scale it up.
      if (!sink) sink = codecs::openFrameSink(out, picture.width(), picture.height(), frames->loops(), options);
      sink->add(picture, frame->delayMs);
    }
    // The sink has to finish before commit() puts the file in place.
    sink->finish();
    out.commit();
    return true;
  }

  // One frame, the first or the one asked for.
  const std::int32_t wanted = settings.frame.value_or(1);
  // Frames count from 1, and the check comes before the Destination, so a number out of range
  // creates no output.
  if (wanted < 1 || wanted > frames->frameCount()) {
    throw codecs::ECodecError(name, format, codecs::CodecFailure::Unsupported,
                              fillIn(translated("frame {1} was asked for, but the file holds {2}"),
                                     {std::to_string(wanted), frameCountText(frames->frameCount())}));
  }
  std::optional<codecs::FrameSource::Frame> frame;
  // Frames come only in order: asking for frame 3 reads 1 and 2 as well and drops them
  // untransformed. A source that ends early, despite its count, is reported as corrupt.
  for (std::int32_t i = 1; i <= wanted; ++i) {
    frame = frames->next();
    if (!frame) {
      throw codecs::ECodecError(name, format, codecs::CodecFailure::Corrupt,
                                fillIn(translated("frame {1} is missing"), {std::to_string(i)}));
    }
  }
  const Picture picture = transformed(std::move(frame->picture));
  Destination out(output, std::nullopt);
  codecs::writePicture(picture, out, options);
  out.commit();
  // Warns only when the first frame was taken by default, and only once the output is in place. A
  // file of 12 frames reports 11 frames of 12 left out.
  if (!settings.frame && settings.warn) {
    settings.warn(name + ": " + std::string(codecs::formatName(format)) + ": " +
                  fillIn(translated("{1} of {2} left out: {3} holds one (--frame N picks another)"),
                         {frameCountText(frames->frameCount() - 1), std::to_string(frames->frameCount()),
                          codecs::formatName(options.format)}));
  }
  return true;
}

}  // namespace strivane::detail
