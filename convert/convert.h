// Converting files: a picture file in, the transformed picture file out,
// streamed band by band where the file allows, through whole pictures
// otherwise. The command-line tool and the bindings convert through here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "errors/errors.h"
#include "file/file.h"
#include "render/render.h"

namespace strivane {

// As INPUT, standard input; as OUTPUT, standard output.
inline constexpr std::string_view kStandardStream = "-";

// How the output file is written.
struct OutputSettings {
  // nullopt: the input's own format (a PNG file gives a PNG file).
  std::optional<codecs::ImageFormat> format;
  // JPEG: the quality (codecs::kDefaultJpegQuality when nullopt). WebP: a
  // quality makes it lossy. Other formats ignore it.
  std::optional<int> quality;
  codecs::TiffCompression compression = codecs::TiffCompression::Deflate;
};

// Buffers reused from one file to the next; one per thread. Streaming a
// file allocates nothing large beyond these.
class StreamBuffers {
 public:
  StreamBuffers();
  // With a band buffer of `bandBytes` rather than the usual size (tests
  // use a few rows to take cell rows in pieces).
  explicit StreamBuffers(std::size_t bandBytes);
  ~StreamBuffers();
  StreamBuffers(const StreamBuffers&) = delete;
  StreamBuffers& operator=(const StreamBuffers&) = delete;

  // The band buffer, at least `bytes` long; allocated once and kept, grown
  // only for rows wider than any before.
  std::span<std::uint8_t> band(std::size_t bytes);

  // The band buffer's size before any growth. Rows too wide for two of
  // them to fit it are streamed in column windows that do, when the output
  // takes positioned writes: memory then stays this size for any width.
  std::size_t usualBytes() const;

  // The bytes the band buffer holds: 0 until a file has streamed through
  // these buffers (the whole-picture path takes none of them).
  std::size_t heldBytes() const;

 private:
  std::size_t bandBytes_;
  std::vector<std::uint8_t> band_;
};

// One file: reads `input`, runs the transform in `mode` with `fields`
// unless `mode` is nullopt, and writes the result to `output` in the
// format `settings` asks for. kStandardStream stands for standard input
// and output. The input is opened once and its format found from its first
// bytes.
// A BMP file written as BMP goes as the window does it: loaded (the
// displayed picture, and a copy of it the reference), transformed and
// saved; uncompressed 24- and 32-bit pictures whose cells fall in bands are
// streamed through `buffers`, every other file goes through whole
// pictures, and both give the same file. A BMP file written in another
// format is that same picture, encoded in it.
// A PNG, JPEG, TIFF or WebP file is read as rows of 24-bit colour (see
// codecs::openRowSource(): alpha over the fields' background colour, its
// orientation applied) and streamed a cell row at a time into the output,
// its ICC profile copied; where the file or the style needs the whole
// picture, its rows are transformed as one 24-bit picture is. Both give
// the same file.
// A `style` other than the default styles the stripes (stripeTransform()),
// streamed as the default is wherever the bands allow.
// Whatever the input file makes the conversion hold counts against
// `limits` (see codecs::ReadLimits); streamed files hold a few rows.
// Throws what the commands and the codecs throw; `output` is then
// untouched (standard output may have had part of the file).
void convertFile(const std::string& input, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style = {},
                 const OutputSettings& settings = {}, const codecs::ReadLimits& limits = {});

// The whole-picture path alone: the window's load, transform and save, on a
// file already open.
void convertWholePicture(const InputFile& input, const std::string& output, std::optional<StripeMode> mode,
                         const FieldTexts& fields, const StripeStyle& style = {});

// What the streaming path did with a file.
enum class Streaming : std::uint8_t {
  Done,           // the output is written
  NotStreamable,  // nothing written: the whole-picture path is the one for it
};

// The streaming path alone. Declines, having written nothing, a file it does
// not stream: not a regular file, not a BMP file the reader accepts (the
// whole-picture path then gives the reader's error, or another reader takes
// it), not uncompressed 24 or 32 bits, or cells that do not fall in bands.
// Throws what the transform and the save throw.
Streaming convertStreaming(const InputFile& input, const std::string& output, StripeMode mode,
                           const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style = {});

// Raw video frames: packed 8-bit pixels, row after row, frame after frame,
// with nothing between them.
struct RawFrames {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelOrder order = PixelOrder::Rgb;  // Rgb or Bgr
};

// A stream of raw frames that ends inside a frame: what() names the frame
// (counted from 1) and how much of it came.
class EPartialFrame : public Exception {
 public:
  EPartialFrame(const std::string& name, std::uint64_t frame, std::size_t got, std::size_t frameBytes);
  std::string userText() const override { return text_; }

 private:
  EPartialFrame(const std::string& name, std::string text);
  std::string text_;
};

// Reads frames of `frames`' size from `input` until it ends, transforms
// each as a picture of its own (stripePixels(): unless `mode` is nullopt)
// and writes it to `output` in the same pixel order, style.scale times
// larger in each direction. kStandardStream stands for standard input and
// output. A file `output` is replaced once every frame is written. Returns
// the number of frames. Two frames read (one ahead) and the transformed
// frame are held, and count against `limits`; each takes memory only as
// its data come.
// Throws std::invalid_argument for a size below 1 x 1 or frames larger
// than kMaxPixelBytes; EMemoryBudget for frames past the budget;
// EConvertError, EDivByZero for the fields as the transform throws them;
// EPartialFrame; and what reading and writing throw.
std::uint64_t convertRawFrames(const std::string& input, const std::string& output, const RawFrames& frames,
                               std::optional<StripeMode> mode, const FieldTexts& fields,
                               const StripeStyle& style = {}, const codecs::ReadLimits& limits = {});

// Raw frames that would take more memory than the budget allows: what()
// names the size, the memory and the budget.
class EMemoryBudget : public Exception {
 public:
  EMemoryBudget(const RawFrames& frames, std::uint64_t bytes, std::uint64_t budget);
};

}  // namespace strivane
