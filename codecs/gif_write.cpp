// GIF files written through giflib: one frame the size of the picture with
// its own colour table, after the XMP packet it is given (GIF holds no
// EXIF); or an animation, each frame with its own table and delay. A
// picture of at most 256 colours keeps them exactly; one of more is
// reduced to 256 by giflib's median cut, each pixel taking its box's
// colour, without dithering (which would break the stripes).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "codecs/gif_file.h"

namespace strivane::codecs::detail {
namespace {

constexpr int kMaxColours = 256;
constexpr int kRgbBytes = 3;

struct GifWriteState {
  ByteSink* sink = nullptr;
  std::exception_ptr kept;
};

int writeToSink(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* state = static_cast<GifWriteState*>(gif->UserData);
  if (!keepException(state->kept, [&] {
        state->sink->write(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)));
      })) {
    return 0;
  }
  return length;
}

struct GifWriteCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
using GifWriting = std::unique_ptr<GifFileType, GifWriteCloser>;

struct ColourMap {
  ColorMapObject* map = nullptr;
  explicit ColourMap(int count) : map(GifMakeMapObject(count, nullptr)) {
    if (map == nullptr) throw EOutOfMemory();
  }
  ~ColourMap() { GifFreeMapObject(map); }
  ColourMap(const ColourMap&) = delete;
  ColourMap& operator=(const ColourMap&) = delete;
};

// The smallest count giflib's colour tables take (a power of 2 from 2)
// that holds `colours`.
int tableSize(int colours) {
  int size = 2;
  while (size < colours) size *= 2;
  return size;
}

// The colour table of one frame and its pixels' indices in it: the
// picture's own colours in the order they first appear when there are at
// most 256, else 256 by giflib's median cut, each pixel taking its box's
// colour.
struct IndexedFrame {
  std::vector<GifByteType> indices;
  std::vector<GifColorType> table;
};

bool exactTable(const std::uint8_t* pixels, IndexedFrame& frame) {
  std::unordered_map<std::uint32_t, GifByteType> seen;
  const std::uint8_t* p = pixels;
  for (GifByteType& index : frame.indices) {
    const std::uint32_t key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    const auto [at, added] = seen.try_emplace(key, static_cast<GifByteType>(frame.table.size()));
    if (added) {
      if (frame.table.size() == kMaxColours) return false;
      frame.table.push_back(GifColorType{p[2], p[1], p[0]});
    }
    index = at->second;
    p += kRgbBytes;
  }
  return true;
}

void medianCut(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, IndexedFrame& frame) {
  const std::size_t count = frame.indices.size();
  std::vector<GifByteType> red(count);
  std::vector<GifByteType> green(count);
  std::vector<GifByteType> blue(count);
  for (std::size_t i = 0; i < count; ++i) {
    blue[i] = pixels[i * kRgbBytes];
    green[i] = pixels[i * kRgbBytes + 1];
    red[i] = pixels[i * kRgbBytes + 2];
  }
  int size = kMaxColours;
  frame.table.assign(kMaxColours, GifColorType{});
  if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &size, red.data(), green.data(),
                        blue.data(), frame.indices.data(), frame.table.data()) != GIF_OK) {
    throw EOutOfMemory();
  }
  frame.table.resize(static_cast<std::size_t>(std::clamp(size, 1, kMaxColours)));
}

// `width` x `height` pixels of blue, green, red, row after row, indexed.
IndexedFrame indexed(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
  IndexedFrame frame;
  frame.indices.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  if (!exactTable(pixels, frame)) medianCut(pixels, width, height, frame);
  return frame;
}

// A GIF file being written: the screen, then frames each the whole canvas
// with a colour table of its own. A still picture has no loop extension
// and no frame delay.
class GifEncoder {
 public:
  // `loops`: how many times the animation plays (0 for ever); nullopt for
  // a still picture.
  GifEncoder(ByteSink& sink, std::int32_t width, std::int32_t height, std::optional<int> loops)
      : sink_(sink), width_(width), height_(height), state_{&sink, {}} {
    int error = 0;
    owned_.reset(EGifOpen(&state_, writeToSink, &error));
    if (owned_ == nullptr) raise(error);
    gif_ = owned_.get();
    if (loops) EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, width_, height_, 8, 0, nullptr) != GIF_OK) raise(gif_->Error);
    // The application extension browsers loop by: how many times it
    // repeats after the first play, 0 for ever; none plays once.
    if (loops && *loops != 1) {
      const int repeats = *loops == 0 ? 0 : std::min(*loops - 1, 0xFFFF);
      const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
      const GifByteType loop[] = {1, static_cast<GifByteType>(repeats & 0xFF), static_cast<GifByteType>(repeats >> 8)};
      if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
          EGifPutExtensionBlock(gif_, sizeof netscape, netscape) != GIF_OK ||
          EGifPutExtensionBlock(gif_, sizeof loop, loop) != GIF_OK || EGifPutExtensionTrailer(gif_) != GIF_OK) {
        raise(gif_->Error);
      }
    }
  }
  // Writes `xmp`, an XMP packet, in its application extension: skipped
  // when it holds a zero byte (then not UTF-8, and unreadable there).
  void putXmp(std::span<const std::uint8_t> xmp) {
    if (xmp.empty() || std::find(xmp.begin(), xmp.end(), 0) != xmp.end()) return;
    std::vector<std::uint8_t> raw(xmp.begin(), xmp.end());
    const auto trailer = xmpTrailer();
    raw.insert(raw.end(), trailer.begin(), trailer.end());
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif_, sizeof kXmpApplication, kXmpApplication) != GIF_OK) {
      raise(gif_->Error);
    }
    // The raw bytes cut where a reader takes them as sub-blocks, so giflib
    // writes them unchanged; the trailer's walk ends exactly at its end.
    std::size_t at = 0;
    while (at < raw.size()) {
      const std::size_t length = raw[at];
      if (EGifPutExtensionBlock(gif_, static_cast<int>(length), raw.data() + at + 1) != GIF_OK) raise(gif_->Error);
      at += 1 + length;
    }
    if (EGifPutExtensionTrailer(gif_) != GIF_OK) raise(gif_->Error);
  }

  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  // `pixels`: the canvas's blue, green, red, row after row. `delayMs`:
  // nullopt for a still picture.
  void addFrame(const std::uint8_t* pixels, std::optional<int> delayMs) {
    const IndexedFrame frame = indexed(pixels, width_, height_);
    if (delayMs) {
      // Frames cover the whole canvas: nothing of the last shows through.
      GraphicsControlBlock control{DISPOSE_DO_NOT, false, std::clamp((*delayMs + 5) / 10, 0, 0xFFFF), NO_TRANSPARENT_COLOR};
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) != GIF_OK) raise(gif_->Error);
    }
    ColourMap map(tableSize(static_cast<int>(frame.table.size())));
    std::copy(frame.table.begin(), frame.table.end(), map.map->Colors);
    if (EGifPutImageDesc(gif_, 0, 0, width_, height_, false, map.map) != GIF_OK) raise(gif_->Error);
    for (int y = 0; y < height_; ++y) {
      if (EGifPutLine(gif_, const_cast<GifByteType*>(frame.indices.data()) + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_),
                      width_) != GIF_OK) {
        raise(gif_->Error);
      }
    }
  }

  void finish() {
    int error = 0;
    gif_ = nullptr;
    if (EGifCloseFile(owned_.release(), &error) != GIF_OK) raise(error);
  }

 private:
  [[noreturn]] void raise(int error) {
    if (state_.kept) std::rethrow_exception(state_.kept);
    if (error == E_GIF_ERR_NOT_ENOUGH_MEM) throw EOutOfMemory();
    fail(sink_.name(), ImageFormat::Gif, CodecFailure::Unsupported, gifErrorText(error));
  }

  ByteSink& sink_;
  std::int32_t width_;
  std::int32_t height_;
  GifWriteState state_;
  GifWriting owned_;
  GifFileType* gif_ = nullptr;  // owned_'s
};

void checkGifSize(const std::string& name, std::int32_t width, std::int32_t height) {
  if (width > kMaxGifSide || height > kMaxGifSide) {
    fail(name, ImageFormat::Gif, CodecFailure::TooLarge,
         fillIn(translated("a GIF picture is at most {1} pixels wide and high"), {std::to_string(kMaxGifSide)}));
  }
  checkPictureSize(name, ImageFormat::Gif, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                   kRgbBytes);
}

class GifSink final : public RowSink {
 public:
  GifSink(ByteSink& sink, std::int32_t width, std::int32_t height, std::vector<std::uint8_t> xmp)
      : sink_(sink), width_(width), height_(height), xmp_(std::move(xmp)) {
    checkGifSize(sink.name(), width, height);
    pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbBytes);
  }

  void writeRow(const std::uint8_t* row) override {
    std::memcpy(pixels_.data() + static_cast<std::size_t>(next_++) * static_cast<std::size_t>(width_) * kRgbBytes, row,
                static_cast<std::size_t>(width_) * kRgbBytes);
  }

  void finish() override {
    GifEncoder encoder(sink_, width_, height_, std::nullopt);
    encoder.putXmp(xmp_);
    encoder.addFrame(pixels_.data(), std::nullopt);
    encoder.finish();
  }

 private:
  ByteSink& sink_;
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t> xmp_;
  std::vector<std::uint8_t> pixels_;  // blue, green, red
  std::int32_t next_ = 0;
};

class GifFrameSink final : public FrameSink {
 public:
  GifFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops, std::span<const std::uint8_t> xmp)
      : name_(sink.name()), width_(width), height_(height) {
    checkGifSize(sink.name(), width, height);
    pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbBytes);
    encoder_.emplace(sink, width, height, loops);
    encoder_->putXmp(xmp);
  }

  void add(const Picture& frame, int delayMs) override {
    checkFrameSize(name_, ImageFormat::Gif, frame, width_, height_);
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * kRgbBytes;
    for (std::int32_t y = 0; y < height_; ++y) frame.readRowBgr(y, pixels_.data() + static_cast<std::size_t>(y) * rowBytes);
    encoder_->addFrame(pixels_.data(), delayMs);
  }

  void finish() override { encoder_->finish(); }

 private:
  std::string name_;
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t> pixels_;
  std::optional<GifEncoder> encoder_;
};

}  // namespace

std::unique_ptr<RowSink> openGifSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options) {
  return std::make_unique<GifSink>(sink, width, height, options.xmp);
}

std::unique_ptr<FrameSink> openGifFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops,
                                            const WriteOptions& options) {
  return std::make_unique<GifFrameSink>(sink, width, height, loops, options.xmp);
}

}  // namespace strivane::codecs::detail
