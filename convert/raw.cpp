// Raw video frames through the transform, one frame at a time.
#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <semaphore>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"

namespace strivane {
namespace {

// Frames of megabytes go through pipes in 64 KiB pieces by default, each
// a switch between the processes of the pipeline; pipes of the largest
// size an unprivileged process may ask for take a tenth of them. Nothing
// is lost when the system refuses.
void widenPipe(int fd) {
  constexpr int kPipeBytes = 1 << 20;
  ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

// Bytes left uninitialised, so that a frame's memory is taken only as its
// data come: a size typed wrong costs what the input holds, not what it
// names.
struct FrameBuffer {
  explicit FrameBuffer(std::size_t size = 0) : bytes(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size(size) {}
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size;
};

// Reads frames on a thread of its own, one frame ahead of the transform,
// into two buffers taken in turn.
class FrameReader {
 public:
  FrameReader(int fd, std::size_t frameBytes) : fd_(fd) {
    for (Slot& slot : slots_) slot.bytes = FrameBuffer(frameBytes);
    thread_ = std::jthread([this](const std::stop_token& stop) { readAll(stop); });
  }
  ~FrameReader() {
    thread_.request_stop();
    for (Slot& slot : slots_) slot.free.release();  // a reader waiting for room wakes and ends
  }
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next frame: frameBytes long, shorter where the input ended inside
  // it, empty at the end. Valid until release(). Throws what reading threw.
  std::span<const std::uint8_t> next() {
    Slot& slot = slots_[next_ % 2];
    slot.filled.acquire();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::span<const std::uint8_t>(slot.bytes.bytes.get(), slot.size);
  }
  // Gives the frame next() returned back for reading into.
  void release() { slots_[next_++ % 2].free.release(); }

 private:
  struct Slot {
    FrameBuffer bytes;
    std::size_t size = 0;
    std::exception_ptr error;
    std::counting_semaphore<> free{1};
    std::counting_semaphore<> filled{0};
  };

  void readAll(const std::stop_token& stop) {
    for (std::uint64_t i = 0;; ++i) {
      Slot& slot = slots_[i % 2];
      slot.free.acquire();
      if (stop.stop_requested()) return;
      try {
        slot.size = readSome(fd_, slot.bytes.bytes.get(), slot.bytes.size);
      } catch (...) {
        slot.error = std::current_exception();
      }
      const bool last = slot.error || slot.size < slot.bytes.size;
      slot.filled.release();
      if (last) return;
    }
  }

  int fd_;
  Slot slots_[2];
  std::uint64_t next_ = 0;
  std::jthread thread_;  // last: it stops before the slots go
};

}  // namespace

EMemoryBudget::EMemoryBudget(const RawFrames& frames, std::uint64_t bytes, std::uint64_t budget)
    : Exception(fillIn(translated("raw frames of {1} x {2} pixels need {3} of memory, more than the budget of {4}"),
                       {std::to_string(frames.width), std::to_string(frames.height), codecs::memoryText(bytes),
                        codecs::memoryText(budget)})) {}

EPartialFrame::EPartialFrame(const std::string& name, std::uint64_t frame, std::size_t got, std::size_t frameBytes)
    : EPartialFrame(name, fillIn(translated("frame {1} is cut short: the input ends after {2} of its {3} bytes"),
                                 {std::to_string(frame), std::to_string(got), std::to_string(frameBytes)})) {}

EPartialFrame::EPartialFrame(const std::string& name, std::string text)
    : Exception(name + ": " + text), text_(std::move(text)) {
  setSubject({Subject::Kind::File, name});
}

std::uint64_t convertRawFrames(const std::string& input, const std::string& output, const RawFrames& frames,
                               std::optional<StripeMode> mode, const FieldTexts& fields, const StripeStyle& style,
                               const codecs::ReadLimits& limits) {
  if (frames.width < 1 || frames.height < 1) throw std::invalid_argument("a raw frame is at least 1 x 1 pixels");
  const std::uint64_t scale = mode ? static_cast<std::uint64_t>(style.scale) : 1;
  const std::uint64_t pixels = static_cast<std::uint64_t>(frames.width) * static_cast<std::uint64_t>(frames.height);
  // Each frame and its transform are held whole, as a picture would be.
  if (scale < 1 || pixels * scale * scale > kMaxPixelBytes / codecs::kBytesPerPixel) {
    // The size that is too large: the frames written, once scaled.
    const std::string size = std::to_string(frames.width * scale) + " x " + std::to_string(frames.height * scale);
    throw std::invalid_argument(
        scale > 1 ? fillIn(translated("raw frames of {1} pixels ({2} x {3} scaled {4} times) are larger than a picture "
                                      "may be"),
                           {size, std::to_string(frames.width), std::to_string(frames.height), std::to_string(scale)})
                  : fillIn(translated("raw frames of {1} pixels are larger than a picture may be"), {size}));
  }
  // Two frames read and the transformed one, all before any input comes.
  const std::uint64_t frameBytes64 = pixels * codecs::kBytesPerPixel;
  const std::uint64_t held = 2 * frameBytes64 + (mode ? frameBytes64 * scale * scale : 0);
  if (held > limits.memoryBytes) throw EMemoryBudget(frames, held, limits.memoryBytes);
  std::optional<ConvertedFields> converted;
  if (mode) converted = convertFields(fields);

  const detail::OpenedInput in = detail::openInput(input);
  detail::Destination out(output, std::nullopt);
  widenPipe(in.file.fd.get());
  if (output == kStandardStream) widenPipe(STDOUT_FILENO);
  const std::size_t frameBytes = static_cast<std::size_t>(pixels) * codecs::kBytesPerPixel;
  FrameReader reader(in.file.fd.get(), frameBytes);
  const FrameBuffer transformed(mode ? frameBytes * scale * scale : 0);
  const auto outWidth = static_cast<std::int32_t>(frames.width * static_cast<std::int64_t>(scale));
  const PixelRows<std::uint8_t> target{transformed.bytes.get(), outWidth,
                                       static_cast<std::int32_t>(frames.height * static_cast<std::int64_t>(scale)),
                                       static_cast<std::ptrdiff_t>(outWidth) * codecs::kBytesPerPixel, frames.order};
  std::uint64_t count = 0;
  for (;;) {
    const std::span<const std::uint8_t> frame = reader.next();
    if (frame.empty()) break;
    if (frame.size() < frameBytes) throw EPartialFrame(in.name, count + 1, frame.size(), frameBytes);
    if (mode) {
      const PixelRows<const std::uint8_t> source{frame.data(), frames.width, frames.height,
                                                 static_cast<std::ptrdiff_t>(frames.width) * codecs::kBytesPerPixel,
                                                 frames.order};
      stripePixels(*mode, *converted, source, target, style);
      reader.release();
      out.write(std::span<const std::uint8_t>(transformed.bytes.get(), transformed.size));
    } else {
      out.write(frame);
      reader.release();
    }
    ++count;
  }
  out.commit();
  return count;
}

}  // namespace strivane
