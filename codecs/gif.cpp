// GIF files through giflib.
//
// Read: the first frame, laid on the canvas the file's screen descriptor
// gives. The canvas the frame leaves uncovered, and its transparent colour,
// read as the background, as fully transparent pixels of any format do.
// A frame that does not lie wholly inside the canvas is refused. The rows
// of a non-interlaced frame are decoded as they are read; an interlaced
// frame (its rows stored in four passes) is decoded whole first.
//
// Written: one frame the size of the picture with its own colour table.
// A picture of at most 256 colours keeps them exactly; one of more is
// reduced to 256 by giflib's median cut, each pixel taking its box's
// colour, without dithering (which would break the stripes).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

constexpr int kNoTransparency = -1;
// LZW codes are at least a bit and a half of the file each (12 bits at
// most, with 8 bits a byte), and none gives more than 4096 pixels (its
// table's size): a file of n bytes holds at most 2731 n pixels. A canvas
// larger than that is one the file cannot fill: it is refused, so that
// a few bytes cannot ask for minutes of background.
constexpr std::uint64_t kMaxLzwExpansion = 2731;
constexpr int kMaxColours = 256;
constexpr int kRgbBytes = 3;

// Interlaced frames store rows 0, 8, 16...; then 4, 12...; 2, 6...; 1, 3...
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

std::string gifErrorText(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string(text) : "giflib error " + std::to_string(code);
}

struct GifReadState {
  ByteSource* source = nullptr;
  std::exception_ptr kept;
  bool ended = false;  // a read came short: giflib's error then means so
};

int readFromSource(GifFileType* gif, GifByteType* out, int length) {
  auto* state = static_cast<GifReadState*>(gif->UserData);
  std::size_t got = 0;
  if (!keepException(state->kept, [&] {
        got = state->source->read(std::span<std::uint8_t>(out, static_cast<std::size_t>(length)));
      })) {
    return 0;
  }
  if (got < static_cast<std::size_t>(length)) state->ended = true;
  return static_cast<int>(got);
}

class GifDecoder final : public Decoder {
 public:
  GifDecoder(ByteSource& source, Colour background, const ReadLimits& limits)
      : name_(source.name()), background_{blueOf(background), greenOf(background), redOf(background)} {
    state_.source = &source;
    int error = 0;
    gif_ = DGifOpen(&state_, readFromSource, &error);
    if (gif_ == nullptr) raise(error);
    width = gif_->SWidth;
    height = gif_->SHeight;
    checkPictureSize(name_, ImageFormat::Gif, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                     kBytesPerPixel);
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    if (const auto size = source.size()) checkExpansion(name_, ImageFormat::Gif, w, h, w * h, *size, kMaxLzwExpansion);
    findFirstFrame();
    const auto frameWidth = static_cast<std::uint64_t>(frame_.Width);
    const auto frameHeight = static_cast<std::uint64_t>(frame_.Height);
    streams = !frame_.Interlace;
    // An interlaced frame is held as its colour indices, a byte a pixel.
    heldBytes = streams ? 0 : timesSaturated(frameWidth, frameHeight);
    checkMemory(name_, ImageFormat::Gif, limits, w, h, heldBytes + (streams ? 0 : pictureBytes(w, h)));
    indices_.resize(static_cast<std::size_t>(frame_.Width));
  }

  ~GifDecoder() override {
    int error = 0;
    DGifCloseFile(gif_, &error);
  }
  GifDecoder(const GifDecoder&) = delete;
  GifDecoder& operator=(const GifDecoder&) = delete;

  void readRow(std::uint8_t* out) override {
    const int y = next_++;
    const int frameY = y - frame_.Top;
    for (int x = 0; x < width; ++x) std::memcpy(out + x * kBytesPerPixel, background_, kBytesPerPixel);
    if (frameY < 0 || frameY >= frame_.Height) return;
    const GifPixelType* indices = nullptr;
    if (streams) {
      if (DGifGetLine(gif_, indices_.data(), frame_.Width) != GIF_OK) raise(gif_->Error);
      indices = indices_.data();
    } else {
      if (whole_.empty()) readInterlaced();
      indices = whole_.data() + static_cast<std::size_t>(frameY) * static_cast<std::size_t>(frame_.Width);
    }
    std::uint8_t* pixel = out + static_cast<std::size_t>(frame_.Left) * kBytesPerPixel;
    for (int x = 0; x < frame_.Width; ++x, pixel += kBytesPerPixel) {
      const int index = indices[x];
      if (index == transparent_) continue;
      // An index past the colour table reads as black, as giflib's own
      // tools show it.
      if (index >= colours_->ColorCount) {
        std::memset(pixel, 0, kBytesPerPixel);
        continue;
      }
      const GifColorType& colour = colours_->Colors[index];
      pixel[0] = colour.Blue;
      pixel[1] = colour.Green;
      pixel[2] = colour.Red;
    }
  }

 private:
  [[noreturn]] void raise(int error) {
    if (state_.kept) std::rethrow_exception(state_.kept);
    if (state_.ended) fail(name_, ImageFormat::Gif, CodecFailure::Truncated, "the file ends early");
    switch (error) {
      case D_GIF_ERR_READ_FAILED:
      case D_GIF_ERR_EOF_TOO_SOON:
        fail(name_, ImageFormat::Gif, CodecFailure::Truncated, "the file ends early");
      case D_GIF_ERR_NOT_ENOUGH_MEM:
        throw EOutOfMemory();
      default:
        fail(name_, ImageFormat::Gif, CodecFailure::Corrupt, gifErrorText(error));
    }
  }

  // Reads the records up to the first frame's descriptor, keeping the
  // transparent colour its graphic control extension names.
  void findFirstFrame() {
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &record) != GIF_OK) raise(gif_->Error);
      if (record == TERMINATE_RECORD_TYPE) {
        fail(name_, ImageFormat::Gif, CodecFailure::Corrupt, "the file holds no frame");
      }
      if (record == EXTENSION_RECORD_TYPE) {
        readExtension();
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) {
        fail(name_, ImageFormat::Gif, CodecFailure::Corrupt, "a record of unknown type");
      }
      if (DGifGetImageDesc(gif_) != GIF_OK) raise(gif_->Error);
      frame_ = gif_->Image;
      if (frame_.Left < 0 || frame_.Top < 0 || frame_.Width <= 0 || frame_.Height <= 0 ||
          frame_.Left + frame_.Width > width || frame_.Top + frame_.Height > height) {
        fail(name_, ImageFormat::Gif, CodecFailure::Corrupt,
             "frame 1 lies outside the " + std::to_string(width) + " x " + std::to_string(height) + " canvas");
      }
      colours_ = frame_.ColorMap != nullptr ? frame_.ColorMap : gif_->SColorMap;
      if (colours_ == nullptr) fail(name_, ImageFormat::Gif, CodecFailure::Corrupt, "frame 1 has no colour table");
      return;
    }
  }

  void readExtension() {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_, &code, &block) != GIF_OK) raise(gif_->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      GraphicsControlBlock control{};
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent_ = control.TransparentColor;
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif_, &block) != GIF_OK) raise(gif_->Error);
    }
  }

  void readInterlaced() {
    const auto w = static_cast<std::size_t>(frame_.Width);
    whole_.resize(w * static_cast<std::size_t>(frame_.Height));
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kPassStart[pass]; y < frame_.Height; y += kPassStep[pass]) {
        if (DGifGetLine(gif_, whole_.data() + static_cast<std::size_t>(y) * w, frame_.Width) != GIF_OK) {
          raise(gif_->Error);
        }
      }
    }
  }

  std::string name_;
  std::uint8_t background_[3];  // blue, green, red
  GifReadState state_;
  GifFileType* gif_ = nullptr;
  GifImageDesc frame_{};
  const ColorMapObject* colours_ = nullptr;
  int transparent_ = kNoTransparency;
  std::vector<GifPixelType> indices_;
  std::vector<GifPixelType> whole_;
  int next_ = 0;
};

// ---------------------------------------------------------------------------
// Writing.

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

class GifSink final : public RowSink {
 public:
  GifSink(ByteSink& sink, std::int32_t width, std::int32_t height) : sink_(sink), width_(width), height_(height) {
    if (width > kMaxGifSide || height > kMaxGifSide) {
      fail(sink.name(), ImageFormat::Gif, CodecFailure::TooLarge,
           "a GIF picture is at most " + std::to_string(kMaxGifSide) + " pixels wide and high");
    }
    checkPictureSize(sink.name(), ImageFormat::Gif, static_cast<std::uint64_t>(width),
                     static_cast<std::uint64_t>(height), kRgbBytes);
    pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbBytes);
  }

  void writeRow(const std::uint8_t* row) override {
    std::memcpy(pixels_.data() + static_cast<std::size_t>(next_++) * static_cast<std::size_t>(width_) * kRgbBytes, row,
                static_cast<std::size_t>(width_) * kRgbBytes);
  }

  void finish() override {
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    std::vector<GifByteType> indices(count);
    std::vector<GifColorType> table;
    if (!exactTable(indices, table)) medianCut(indices, table);
    ColourMap map(tableSize(static_cast<int>(table.size())));
    std::copy(table.begin(), table.end(), map.map->Colors);

    GifWriteState state{&sink_, {}};
    int error = 0;
    GifFileType* gif = EGifOpen(&state, writeToSink, &error);
    if (gif == nullptr) raise(state, error);
    bool written = EGifPutScreenDesc(gif, width_, height_, map.map->BitsPerPixel, 0, nullptr) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, width_, height_, false, map.map) == GIF_OK;
    for (int y = 0; written && y < height_; ++y) {
      written = EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_),
                            width_) == GIF_OK;
    }
    error = gif->Error;
    int closeError = 0;
    const bool closed = EGifCloseFile(gif, &closeError) == GIF_OK;
    if (!written) raise(state, error);
    if (!closed) raise(state, closeError);
  }

 private:
  [[noreturn]] void raise(const GifWriteState& state, int error) {
    if (state.kept) std::rethrow_exception(state.kept);
    if (error == E_GIF_ERR_NOT_ENOUGH_MEM) throw EOutOfMemory();
    fail(sink_.name(), ImageFormat::Gif, CodecFailure::Unsupported, gifErrorText(error));
  }

  // The picture's own colours in the order they first appear, when there
  // are at most 256 of them.
  bool exactTable(std::vector<GifByteType>& indices, std::vector<GifColorType>& table) const {
    std::unordered_map<std::uint32_t, GifByteType> seen;
    const std::uint8_t* p = pixels_.data();
    for (GifByteType& index : indices) {
      const std::uint32_t key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
      const auto [at, added] = seen.try_emplace(key, static_cast<GifByteType>(table.size()));
      if (added) {
        if (table.size() == kMaxColours) return false;
        table.push_back(GifColorType{p[2], p[1], p[0]});
      }
      index = at->second;
      p += kRgbBytes;
    }
    return true;
  }

  void medianCut(std::vector<GifByteType>& indices, std::vector<GifColorType>& table) const {
    const std::size_t count = indices.size();
    std::vector<GifByteType> red(count);
    std::vector<GifByteType> green(count);
    std::vector<GifByteType> blue(count);
    for (std::size_t i = 0; i < count; ++i) {
      blue[i] = pixels_[i * kRgbBytes];
      green[i] = pixels_[i * kRgbBytes + 1];
      red[i] = pixels_[i * kRgbBytes + 2];
    }
    int size = kMaxColours;
    table.assign(kMaxColours, GifColorType{});
    if (GifQuantizeBuffer(static_cast<unsigned>(width_), static_cast<unsigned>(height_), &size, red.data(),
                          green.data(), blue.data(), indices.data(), table.data()) != GIF_OK) {
      throw EOutOfMemory();
    }
    table.resize(static_cast<std::size_t>(std::clamp(size, 1, kMaxColours)));
  }

  ByteSink& sink_;
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t> pixels_;  // blue, green, red
  std::int32_t next_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> openGif(ByteSource& source, Colour background, const ReadLimits& limits) {
  return std::make_unique<GifDecoder>(source, background, limits);
}

std::unique_ptr<RowSink> openGifSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions&) {
  return std::make_unique<GifSink>(sink, width, height);
}

}  // namespace strivane::codecs::detail
