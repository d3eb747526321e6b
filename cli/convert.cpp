#include <optional>
#include <string>

#include "cli/cli.h"
#include "pair/picture_pair.h"

namespace strivane::cli {

void convertWholePicture(const std::string& input, const std::string& output,
                         std::optional<StripeMode> mode, const FieldTexts& fields) {
  PicturePair pair;
  load(pair, [&] { return std::optional<std::string>(input); });
  if (mode) transform(pair, *mode, fields);
  // The reference picture is not saved and the tool ends here: letting it
  // go first keeps one picture fewer in memory while the file is written.
  pair.reference = Picture();
  save(pair, [&] { return std::optional<std::string>(output); });
}

void convertFile(const std::string& input, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers) {
  if (mode && convertStreaming(input, output, *mode, fields, buffers)) return;
  convertWholePicture(input, output, mode, fields);
}

}  // namespace strivane::cli
