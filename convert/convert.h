// Converting files: a picture file in, the transformed picture file out,
// streamed band by band where the file allows, through whole pictures
// otherwise. The command-line tool and the bindings convert through here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file/file.h"
#include "render/render.h"

namespace strivane {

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

 private:
  std::size_t bandBytes_;
  std::vector<std::uint8_t> band_;
};

// One file, as the window does it: loads `input` (the displayed picture,
// and a copy of it the reference), runs the transform in `mode` with
// `fields` unless `mode` is nullopt, and saves the displayed picture to
// `output`. The input is opened once. Uncompressed 24- and 32-bit pictures
// whose cells fall in bands are streamed through `buffers`; every other
// file goes through whole pictures. Both give the same file. A `style`
// other than the default styles the stripes (stripeTransform()); the
// horizontal orientation and a scale go through whole pictures.
// Throws what the commands throw; `output` is then untouched.
void convertFile(const std::string& input, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style = {});

// The whole-picture path alone: the picture pair commands themselves, on a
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

}  // namespace strivane
