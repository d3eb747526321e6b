#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "codecs/codecs.h"
#include "convert/convert.h"
#include "convert/internal.h"
#include "convert/rows.h"
#include "pair/picture_pair.h"

namespace strivane {
namespace {

// The displayed picture of `pair`, as `settings` ask: a BMP file as the
// window saves it, any other format encoded from its colours.
void savePicture(const PicturePair& pair, const std::string& output, const OutputSettings& settings) {
  const codecs::ImageFormat format = settings.format.value_or(codecs::ImageFormat::Bmp);
  if (format == codecs::ImageFormat::Bmp && output != kStandardStream) {
    save(pair, [&] { return std::optional<std::string>(output); });
    return;
  }
  codecs::WriteOptions options;
  options.format = format;
  options.quality = settings.quality;
  options.tiffCompression = settings.compression;
  detail::Destination out(output, std::nullopt);
  codecs::writePicture(pair.displayed, out, options);
  out.commit();
}

void transformAndSave(Picture picture, const std::string& output, std::optional<StripeMode> mode,
                      const FieldTexts& fields, const StripeStyle& style, const OutputSettings& settings) {
  PicturePair pair;
  loadPicture(pair, std::move(picture));
  if (mode) transform(pair, *mode, fields, style);
  // The reference picture is not saved and the tool ends here: letting it
  // go first keeps one picture fewer in memory while the file is written.
  pair.reference = Picture();
  savePicture(pair, output, settings);
}

}  // namespace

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
    transformAndSave(std::move(picture), output, mode, fields, style, settings);
    return;
  }
  codecs::FileDescriptorSource source(file.file.fd.get(), file.name);
  if (file.file.size) {
    detail::convertRows(source, output, mode, fields, buffers, style, settings, limits);
  } else {
    codecs::ReplayingSource whole(source, head);
    detail::convertRows(whole, output, mode, fields, buffers, style, settings, limits);
  }
}

}  // namespace strivane
