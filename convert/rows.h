// Inside the convert module: pictures read as rows, through the codecs.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "convert/convert.h"
#include "render/streaming.h"

namespace strivane::detail {

// The rows of a source enlarged `scale` times, each pixel repeated
// scale x scale: the picture a scaled transform reads, one row at a time,
// never made whole.
class EnlargedRows final : public codecs::RowSource {
 public:
  // `rows` must outlive this and be read through it alone.
  EnlargedRows(codecs::RowSource& rows, std::int32_t scale);

  // True when rows of `width` x `height` enlarged `scale` times fit the
  // picture limit (and so an int).
  static bool fits(std::int64_t width, std::int64_t height, std::int32_t scale);

 private:
  void doReadRow(std::uint8_t* out) override;

  codecs::RowSource& rows_;
  const std::int32_t scale_;
  std::vector<std::uint8_t> source_;
  std::vector<std::uint8_t> enlarged_;
};

// A transform streamed as rows, read top row first and written behind
// them: vertical cells a cell row at a time, horizontal stripes a band at
// a time.
class RowStream {
 public:
  // The transform of a `size` picture; `style.scale` is not read (a scaled
  // transform streams the EnlargedRows).
  // Throws what StripeLayout throws.
  RowStream(StripeMode mode, Size size, const ConvertedFields& fields, const StripeStyle& style);

  // True when every row is read once, in order, with its output written
  // behind it: only then may paint() run.
  bool streams() const;

  // Reads every row of `rows` (of the size given) and writes the transformed
  // rows to `sink`, through `buffer` (two rows at least).
  void paint(codecs::RowSource& rows, codecs::RowSink& sink, std::span<std::uint8_t> buffer) const;

 private:
  std::optional<StripeLayout> cells_;
  std::optional<AcrossLayout> bands_;
};

// How a file read in `read`, with `iccProfile`, is written as `settings`
// ask: in its own format unless they name one, its profile kept.
codecs::WriteOptions writeOptionsFor(codecs::ImageFormat read, std::span<const std::uint8_t> iccProfile,
                                     const OutputSettings& settings);
// The same for `rows`, with their EXIF block and XMP packet.
codecs::WriteOptions writeOptionsFor(const codecs::RowSource& rows, const OutputSettings& settings);

// The resolution a picture read at `read` is written at: scaled K times
// (`scale` with a mode), it keeps its size on paper, K times the pixels
// per metre; none past 32 bits.
codecs::Resolution resolutionWritten(codecs::Resolution read, bool transformed, int scale);

// The fields read before a file is opened (transparent pixels read as the
// background colour): their error is kept to be thrown once the file's own
// errors have had their turn, as when the window loads before it
// transforms.
struct FieldsRead {
  std::optional<ConvertedFields> converted;  // with a mode
  Colour background = 0;
  std::exception_ptr error;
};
FieldsRead readFields(std::optional<StripeMode> mode, const FieldTexts& fields);

// Opens the frames of a file with transparent pixels over `background`.
using FrameOpener = std::function<std::unique_ptr<codecs::FrameSource>(Colour background)>;

// The frames of the GIF, WebP or TIFF file `open` opens, named `name`, as
// convertFile() says; false, having written nothing, when the file is a
// single picture and no frame is asked for (it then streams as rows).
bool convertFrames(const FrameOpener& open, const std::string& name, codecs::ImageFormat format,
                   const std::string& output, std::optional<StripeMode> mode, const FieldTexts& fields,
                   const StripeStyle& style, const OutputSettings& settings);

// Reads the picture of `source` (any format the codecs read), transforms it
// unless `mode` is nullopt and writes it to `output` (a file, or
// kStandardStream) as `settings` ask, its ICC profile copied. Streams a
// cell row at a time where the layout allows.
// Throws what the codecs, the fields and the transform throw; `output` is
// then untouched.
void convertRows(codecs::ByteSource& source, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style,
                 const OutputSettings& settings, const codecs::ReadLimits& limits = {});

}  // namespace strivane::detail
