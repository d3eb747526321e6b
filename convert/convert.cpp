#include <optional>
#include <string>

#include "bmp/bmp.h"
#include "convert/convert.h"
#include "pair/picture_pair.h"

namespace strivane {

void convertWholePicture(const InputFile& input, const std::string& output, std::optional<StripeMode> mode,
                         const FieldTexts& fields, const StripeStyle& style) {
  PicturePair pair;
  loadPicture(pair, readBmp(input));
  if (mode) transform(pair, *mode, fields, style);
  // The reference picture is not saved and the tool ends here: letting it
  // go first keeps one picture fewer in memory while the file is written.
  pair.reference = Picture();
  save(pair, [&] { return std::optional<std::string>(output); });
}

void convertFile(const std::string& input, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style) {
  const InputFile file = openInputFile(input);
  if (mode && convertStreaming(file, output, *mode, fields, buffers, style) == Streaming::Done) return;
  convertWholePicture(file, output, mode, fields, style);
}

}  // namespace strivane
