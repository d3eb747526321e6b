#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "codecs/codecs.h"
#include "convert/convert.h"
#include "convert/internal.h"
#include "convert/rows.h"

namespace strivane {
namespace {

// `picture` as `settings` ask: a BMP file as the window saves it, any
// other format encoded from its colours, at `resolution`.
void savePicture(const Picture& picture, const std::string& output, const OutputSettings& settings,
                 codecs::Resolution resolution) {
  const codecs::ImageFormat format = settings.format.value_or(codecs::ImageFormat::Bmp);
  if (format == codecs::ImageFormat::Bmp && output != kStandardStream) {
    writeBmpFile(picture, output);
    return;
  }
  codecs::WriteOptions options;
  options.format = format;
  options.quality = settings.quality;
  options.tiffCompression = settings.compression;
  options.resolution = resolution;
  detail::Destination out(output, std::nullopt);
  codecs::writePicture(picture, out, options);
  out.commit();
}

// `picture` as 24-bit colours: a picture of fewer bits painted in its own
// format would have every stripe snapped to the colours it can hold, which
// only a BMP file of that format needs.
Picture inFullColour(const Picture& picture) {
  if (picture.bitsPerPixel() >= 24) return picture;
  PictureFormat format;
  format.width = picture.width();
  format.height = picture.height();
  format.rowOrder = RowOrder::TopDown;
  format.xPelsPerMeter = picture.format().xPelsPerMeter;
  format.yPelsPerMeter = picture.format().yPelsPerMeter;
  Picture full = Picture::blank(format);
  for (std::int32_t y = 0; y < picture.height(); ++y) picture.readRowBgr(y, full.drawableRow(y));
  return full;
}

// The BMP file's resolution goes with the picture into the formats that
// state one.
void transformAndSave(Picture picture, const std::string& output, std::optional<StripeMode> mode,
                      const FieldTexts& fields, const StripeStyle& style, const OutputSettings& settings) {
  const codecs::Resolution resolution =
      detail::resolutionWritten(codecs::bmpResolution(picture.format()), mode.has_value(), style.scale);
  if (mode) picture = detail::transformedAsShown(std::move(picture), *mode, fields, style);
  savePicture(picture, output, settings, resolution);
}

}  // namespace

Picture detail::transformedAsShown(Picture picture, StripeMode mode, const FieldTexts& fields,
                                   const StripeStyle& style) {
  // The window shows a loaded picture at its size; an empty one leaves the
  // control as it was, at none.
  const bool shown = picture.width() > 0 && picture.height() > 0;
  Picture displayed = picture;
  stripeTransform(mode, displayed, shown ? picture.width() : 0, shown ? picture.height() : 0, picture, fields, style);
  return displayed;
}

void convertWholePicture(const InputFile& input, const std::string& output, std::optional<StripeMode> mode,
                         const FieldTexts& fields, const StripeStyle& style) {
  transformAndSave(readBmp(input), output, mode, fields, style, {});
}

void convertFile(const std::string& input, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style,
                 const OutputSettings& settings, const codecs::ReadLimits& limits) {
  const detail::OpenedInput file = detail::openInput(input);
  const std::vector<std::uint8_t> head = detail::readHead(file);
  // A BMP file, and an empty one (the window loads it as an empty picture),
  // take the window's own path.
  const std::optional<codecs::ImageFormat> format = codecs::detectFormat(head);
  if (head.empty() || format == codecs::ImageFormat::Bmp) {
    const bool asBmp = settings.format.value_or(codecs::ImageFormat::Bmp) == codecs::ImageFormat::Bmp;
    if (asBmp && mode && file.file.size &&
        convertStreaming(file.file, output, *mode, fields, buffers, style) == Streaming::Done) {
      return;
    }
    Picture picture = file.file.size ? readBmp(file.file) : readBmp(file.file, head);
    if (!asBmp && (picture.width() == 0 || picture.height() == 0)) {
      // The input is what cannot be written: only BMP holds no pixels.
      Exception empty(fillIn(translated("the picture is empty: a {1} file cannot hold a picture of no pixels (a BMP file can)"),
                             {codecs::formatName(*settings.format)}));
      empty.setSubject({Subject::Kind::File, file.name});
      throw empty;
    }
    if (!asBmp) picture = inFullColour(picture);
    transformAndSave(std::move(picture), output, mode, fields, style, settings);
    return;
  }
  codecs::FileDescriptorSource source(file.file.fd.get(), file.name);
  if (format && codecs::holdsFrames(*format)) {
    // The pages of a TIFF file are read by position, and a single page
    // then streams from the file as any TIFF file does.
    if (*format == codecs::ImageFormat::Tiff && file.file.size) {
      const auto pages = [&](Colour background) { return codecs::openTiffPages(source, background, limits); };
      if (detail::convertFrames(pages, file.name, *format, output, mode, fields, style, settings)) return;
      detail::convertRows(source, output, mode, fields, buffers, style, settings, limits);
      return;
    }
    // An animation (or a TIFF file from a pipe) is held whole; a single
    // picture then streams from it. A regular file is read from its start,
    // a pipe after its first bytes.
    codecs::ReplayingSource afterHead(source, head);
    codecs::ByteSource& whole = file.file.size ? static_cast<codecs::ByteSource&>(source) : afterHead;
    const std::vector<std::uint8_t> bytes = codecs::readWholeFile(whole, *format, limits);
    const auto frames = [&](Colour background) {
      return codecs::openFrameSource(bytes, file.name, *format, background, limits);
    };
    if (detail::convertFrames(frames, file.name, *format, output, mode, fields, style, settings)) return;
    codecs::MemorySource held(bytes, file.name);
    detail::convertRows(held, output, mode, fields, buffers, style, settings, limits);
    return;
  }
  if (file.file.size) {
    detail::convertRows(source, output, mode, fields, buffers, style, settings, limits);
  } else {
    codecs::ReplayingSource whole(source, head);
    detail::convertRows(whole, output, mode, fields, buffers, style, settings, limits);
  }
}

}  // namespace strivane
