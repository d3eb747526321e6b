// GIF files through giflib.
//
// Read: the first frame, laid on the canvas the file's screen descriptor
// gives. The canvas the frame leaves uncovered, and its transparent colour,
// read as the background, as fully transparent pixels of any format do.
// A frame that does not lie wholly inside the canvas is refused. The rows
// of a non-interlaced frame are decoded as they are read; an interlaced
// frame (its rows stored in four passes) is decoded whole first.
//
// Its XMP packet is read from the application extension that carries it
// before the first frame (after it, the rows are already being read).
//
// Written: one frame the size of the picture with its own colour table,
// after the XMP packet it is given. GIF holds no EXIF.
// A picture of at most 256 colours keeps them exactly; one of more is
// reduced to 256 by giflib's median cut, each pixel taking its box's
// colour, without dithering (which would break the stripes).
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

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

// XMP rides in an application extension whose packet is stored raw rather
// than in sub-blocks: its own bytes are read as sub-block lengths, and a
// trailer of 1, 255, 254, ..., 1, 0 (257 bytes, then the extension's
// ending zero) brings any such reading to the end. A packet of UTF-8 has
// no zero byte, which would end the extension early.
constexpr GifByteType kXmpApplication[] = {'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'};
constexpr std::size_t kXmpTrailerBytes = 257;

std::array<std::uint8_t, kXmpTrailerBytes> xmpTrailer() {
  std::array<std::uint8_t, kXmpTrailerBytes> trailer{};
  trailer[0] = 1;
  for (std::size_t i = 1; i < kXmpTrailerBytes; ++i) trailer[i] = static_cast<std::uint8_t>(kXmpTrailerBytes - 1 - i);
  return trailer;
}

// Interlaced frames store rows 0, 8, 16...; then 4, 12...; 2, 6...; 1, 3...
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

std::string gifErrorText(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string(text) : fillIn(translated("giflib error {1}"), {std::to_string(code)});
}

// Closes a file giflib opened for reading, on every path: a constructor
// that throws after opening runs no destructor of its own.
struct GifReadCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifReading = std::unique_ptr<GifFileType, GifReadCloser>;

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

[[noreturn]] void raiseRead(const std::string& name, const GifReadState& state, int error) {
  if (state.kept) std::rethrow_exception(state.kept);
  if (state.ended) fail(name, ImageFormat::Gif, CodecFailure::Truncated, translated("the file ends early"));
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) throw EOutOfMemory();
  fail(name, ImageFormat::Gif, CodecFailure::Corrupt, gifErrorText(error));
}

// What a graphic control extension says; another leaves `control` as it
// was.
void readControl(int code, const GifByteType* block, GraphicsControlBlock& control) {
  if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) DGifExtensionToGCB(block[0], block + 1, &control);
}

class GifDecoder final : public Decoder {
 public:
  GifDecoder(ByteSource& source, Colour background, const ReadLimits& limits)
      : name_(source.name()), background_{blueOf(background), greenOf(background), redOf(background)} {
    state_.source = &source;
    int error = 0;
    owned_.reset(DGifOpen(&state_, readFromSource, &error));
    if (owned_ == nullptr) raise(error);
    gif_ = owned_.get();
    width = gif_->SWidth;
    height = gif_->SHeight;
    checkPictureSize(name_, ImageFormat::Gif, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                     kBytesPerPixel);
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    if (const auto size = source.size()) checkExpansion(name_, ImageFormat::Gif, w, h, w * h, *size, kMaxLzwExpansion);
    budget_ = limits.memoryBytes;
    findFirstFrame();
    const auto frameWidth = static_cast<std::uint64_t>(frame_.Width);
    const auto frameHeight = static_cast<std::uint64_t>(frame_.Height);
    streams = !frame_.Interlace;
    // An interlaced frame is held as its colour indices, a byte a pixel.
    heldBytes = streams ? 0 : timesSaturated(frameWidth, frameHeight);
    checkMemory(name_, ImageFormat::Gif, limits, w, h, heldBytes + (streams ? 0 : pictureBytes(w, h)));
    indices_.resize(static_cast<std::size_t>(frame_.Width));
  }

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
  [[noreturn]] void raise(int error) { raiseRead(name_, state_, error); }

  std::uint64_t budget_ = 0;  // what an XMP packet may hold

  // Reads the records up to the first frame's descriptor, keeping the
  // transparent colour its graphic control extension names.
  void findFirstFrame() {
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &record) != GIF_OK) raise(gif_->Error);
      if (record == TERMINATE_RECORD_TYPE) {
        fail(name_, ImageFormat::Gif, CodecFailure::Corrupt, translated("the file holds no frame"));
      }
      if (record == EXTENSION_RECORD_TYPE) {
        readExtension();
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) {
        fail(name_, ImageFormat::Gif, CodecFailure::Corrupt, translated("a record of unknown type"));
      }
      if (DGifGetImageDesc(gif_) != GIF_OK) raise(gif_->Error);
      frame_ = gif_->Image;
      if (frame_.Left < 0 || frame_.Top < 0 || frame_.Width <= 0 || frame_.Height <= 0 ||
          frame_.Left + frame_.Width > width || frame_.Top + frame_.Height > height) {
        fail(name_, ImageFormat::Gif, CodecFailure::Corrupt,
             fillIn(translated("frame {1} lies outside the {2} x {3} canvas"),
                    {"1", std::to_string(width), std::to_string(height)}));
      }
      colours_ = frame_.ColorMap != nullptr ? frame_.ColorMap : gif_->SColorMap;
      if (colours_ == nullptr) {
        fail(name_, ImageFormat::Gif, CodecFailure::Corrupt, fillIn(translated("frame {1} has no colour table"), {"1"}));
      }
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
    const bool isXmp = code == APPLICATION_EXT_FUNC_CODE && block != nullptr && xmp.empty() &&
                       block[0] == sizeof kXmpApplication &&
                       std::memcmp(block + 1, kXmpApplication, sizeof kXmpApplication) == 0;
    // The raw packet and trailer: each sub-block's length byte and bytes,
    // gathered as they come, within the budget.
    std::vector<std::uint8_t> raw;
    bool kept = isXmp;
    for (;;) {
      if (DGifGetExtensionNext(gif_, &block) != GIF_OK) raise(gif_->Error);
      if (block == nullptr) break;
      if (!kept) continue;
      const std::size_t length = std::size_t{block[0]} + 1;
      if (length > budget_ - std::min<std::uint64_t>(budget_, raw.size())) {
        kept = false;
        std::vector<std::uint8_t>().swap(raw);
        continue;
      }
      raw.insert(raw.end(), block, block + length);
    }
    const auto trailer = xmpTrailer();
    if (kept && raw.size() > kXmpTrailerBytes &&
        std::equal(trailer.begin(), trailer.end(), raw.end() - static_cast<std::ptrdiff_t>(kXmpTrailerBytes))) {
      raw.resize(raw.size() - kXmpTrailerBytes);
      xmp = std::move(raw);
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
  GifReading owned_;
  GifFileType* gif_ = nullptr;  // owned_'s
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
  GifFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops)
      : name_(sink.name()), width_(width), height_(height) {
    checkGifSize(sink.name(), width, height);
    pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbBytes);
    encoder_.emplace(sink, width, height, loops);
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

// ---------------------------------------------------------------------------
// Frames.

// How many times an animation plays by its NETSCAPE2.0 extension's sub-
// block (1, then the repeats after the first play, 0 for ever).
int loopsOf(const GifByteType* block) {
  if (block == nullptr || block[0] < 3 || block[1] != 1) return 1;
  const int repeats = block[2] | block[3] << 8;
  return repeats == 0 ? 0 : repeats + 1;
}

bool isNetscape(const GifByteType* block) {
  return block != nullptr && block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
}

// A GIF file held in memory, opened by giflib.
class HeldGif {
 public:
  HeldGif(std::span<const std::uint8_t> file, const std::string& name) : source_(file, name), name_(name) {
    state_.source = &source_;
    int error = 0;
    owned_.reset(DGifOpen(&state_, readFromSource, &error));
    if (owned_ == nullptr) raise(error);
    gif_ = owned_.get();
  }
  HeldGif(const HeldGif&) = delete;
  HeldGif& operator=(const HeldGif&) = delete;

  GifFileType* operator->() const { return gif_; }
  GifFileType* get() const { return gif_; }
  [[noreturn]] void raise(int error) const { raiseRead(name_, state_, error); }
  void check(int result) const {
    if (result != GIF_OK) raise(gif_->Error);
  }

  // Reads the next image descriptor; giflib keeps a record of each frame
  // read, dropped here so that memory stays flat whatever their number.
  void readImageDescriptor() {
    check(DGifGetImageDesc(gif_));
    GifFreeSavedImages(gif_);
    gif_->ImageCount = 0;
  }

  // Reads an extension record whole; a graphic control extension is kept
  // in `control`, a loop count in `loops`.
  void readExtension(GraphicsControlBlock& control, int& loops) {
    int code = 0;
    GifByteType* block = nullptr;
    check(DGifGetExtension(gif_, &code, &block));
    readControl(code, block, control);
    const bool netscape = code == APPLICATION_EXT_FUNC_CODE && isNetscape(block);
    bool first = true;
    while (block != nullptr) {
      check(DGifGetExtensionNext(gif_, &block));
      if (netscape && first && block != nullptr) loops = loopsOf(block);
      first = false;
    }
  }

 private:
  MemorySource source_;
  std::string name_;
  GifReadState state_;
  GifReading owned_;
  GifFileType* gif_ = nullptr;  // owned_'s
};

class GifFrames final : public FrameSource {
 public:
  struct Outline {
    std::int32_t frames = 0;
    int loops = 1;
  };

  GifFrames(std::span<const std::uint8_t> file, const std::string& name, Colour background, const Outline& outline,
            std::int32_t width, std::int32_t height)
      : FrameSource(ImageFormat::Gif, width, height, outline.frames, outline.loops, {}),
        gif_(file, name),
        name_(name),
        background_(background) {
    PictureFormat format;
    format.width = width;
    format.height = height;
    format.rowOrder = RowOrder::TopDown;
    canvas_ = Picture::blank(format);
    fill(0, 0, width, height);
  }

  // Walks the records of `file` without decoding pixels.
  static Outline outline(std::span<const std::uint8_t> file, const std::string& name, std::int32_t& width,
                         std::int32_t& height) {
    HeldGif gif(file, name);
    width = gif->SWidth;
    height = gif->SHeight;
    Outline outline;
    GraphicsControlBlock control{};
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      gif.check(DGifGetRecordType(gif.get(), &record));
      if (record == TERMINATE_RECORD_TYPE) break;
      if (record == EXTENSION_RECORD_TYPE) {
        gif.readExtension(control, outline.loops);
        continue;
      }
      if (record != IMAGE_DESC_RECORD_TYPE) {
        fail(name, ImageFormat::Gif, CodecFailure::Corrupt, translated("a record of unknown type"));
      }
      gif.readImageDescriptor();
      ++outline.frames;
      const GifImageDesc& frame = gif->Image;
      if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 || frame.Left + frame.Width > width ||
          frame.Top + frame.Height > height) {
        fail(name, ImageFormat::Gif, CodecFailure::Corrupt,
             fillIn(translated("frame {1} lies outside the {2} x {3} canvas"),
                    {std::to_string(outline.frames), std::to_string(width), std::to_string(height)}));
      }
      checkFrameWork(name, ImageFormat::Gif, static_cast<std::uint64_t>(outline.frames), static_cast<std::uint64_t>(width),
                     static_cast<std::uint64_t>(height));
      int size = 0;
      GifByteType* block = nullptr;
      gif.check(DGifGetCode(gif.get(), &size, &block));
      while (block != nullptr) gif.check(DGifGetCodeNext(gif.get(), &block));
    }
    if (outline.frames == 0) fail(name, ImageFormat::Gif, CodecFailure::Corrupt, translated("the file holds no frame"));
    return outline;
  }

  std::optional<Frame> next() override {
    dispose();
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    int loops = 0;
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      gif_.check(DGifGetRecordType(gif_.get(), &record));
      if (record == TERMINATE_RECORD_TYPE) return std::nullopt;
      if (record == EXTENSION_RECORD_TYPE) {
        gif_.readExtension(control, loops);
        continue;
      }
      gif_.readImageDescriptor();
      break;
    }
    ++index_;
    const GifImageDesc frame = gif_->Image;
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap;
    if (colours == nullptr) {
      fail(name_, ImageFormat::Gif, CodecFailure::Corrupt,
           fillIn(translated("frame {1} has no colour table"), {std::to_string(index_)}));
    }
    if (control.DisposalMode == DISPOSE_PREVIOUS) previous_ = canvas_;
    draw(frame, *colours, control.TransparentColor);
    disposal_ = control.DisposalMode;
    area_ = frame;
    return Frame{canvas_, control.DelayTime * 10};
  }

 private:
  void fill(int left, int top, int width, int height) {
    for (int y = top; y < top + height; ++y) {
      std::uint8_t* row = canvas_.drawableRow(y) + static_cast<std::size_t>(left) * kBytesPerPixel;
      for (int x = 0; x < width; ++x, row += kBytesPerPixel) {
        row[0] = blueOf(background_);
        row[1] = greenOf(background_);
        row[2] = redOf(background_);
      }
    }
  }

  // What the last frame leaves for the next: the background where it was,
  // or the canvas from before it.
  void dispose() {
    if (disposal_ == DISPOSE_BACKGROUND) fill(area_.Left, area_.Top, area_.Width, area_.Height);
    if (disposal_ == DISPOSE_PREVIOUS && !previous_.empty()) {
      const std::size_t bytes = static_cast<std::size_t>(area_.Width) * kBytesPerPixel;
      const std::size_t at = static_cast<std::size_t>(area_.Left) * kBytesPerPixel;
      row_.resize(static_cast<std::size_t>(width()) * kBytesPerPixel);
      for (int y = area_.Top; y < area_.Top + area_.Height; ++y) {
        previous_.readRowBgr(y, row_.data());
        std::memcpy(canvas_.drawableRow(y) + at, row_.data() + at, bytes);
      }
      previous_ = Picture();
    }
    disposal_ = DISPOSAL_UNSPECIFIED;
  }

  void draw(const GifImageDesc& frame, const ColorMapObject& colours, int transparent) {
    const auto w = static_cast<std::size_t>(frame.Width);
    indices_.resize(w * static_cast<std::size_t>(frame.Height));
    if (frame.Interlace) {
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kPassStart[pass]; y < frame.Height; y += kPassStep[pass]) {
          gif_.check(DGifGetLine(gif_.get(), indices_.data() + static_cast<std::size_t>(y) * w, frame.Width));
        }
      }
    } else {
      for (int y = 0; y < frame.Height; ++y) {
        gif_.check(DGifGetLine(gif_.get(), indices_.data() + static_cast<std::size_t>(y) * w, frame.Width));
      }
    }
    for (int y = 0; y < frame.Height; ++y) {
      std::uint8_t* pixel = canvas_.drawableRow(frame.Top + y) + static_cast<std::size_t>(frame.Left) * kBytesPerPixel;
      const GifPixelType* index = indices_.data() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < frame.Width; ++x, pixel += kBytesPerPixel) {
        if (index[x] == transparent) continue;
        if (index[x] >= colours.ColorCount) {
          std::memset(pixel, 0, kBytesPerPixel);
          continue;
        }
        const GifColorType& colour = colours.Colors[index[x]];
        pixel[0] = colour.Blue;
        pixel[1] = colour.Green;
        pixel[2] = colour.Red;
      }
    }
  }

  HeldGif gif_;
  std::string name_;
  Colour background_;
  Picture canvas_;
  Picture previous_;  // the canvas before a frame that restores it
  int disposal_ = DISPOSAL_UNSPECIFIED;
  GifImageDesc area_{};
  std::vector<GifPixelType> indices_;
  std::vector<std::uint8_t> row_;
  std::int32_t index_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> openGif(ByteSource& source, Colour background, const ReadLimits& limits) {
  return std::make_unique<GifDecoder>(source, background, limits);
}

std::unique_ptr<RowSink> openGifSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options) {
  return std::make_unique<GifSink>(sink, width, height, options.xmp);
}

std::unique_ptr<FrameSource> openGifFrames(std::span<const std::uint8_t> file, const std::string& name,
                                           Colour background, const ReadLimits& limits) {
  std::int32_t width = 0;
  std::int32_t height = 0;
  const GifFrames::Outline outline = GifFrames::outline(file, name, width, height);
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  checkPictureSize(name, ImageFormat::Gif, w, h, kBytesPerPixel);
  checkExpansion(name, ImageFormat::Gif, w, h, w * h, file.size(), kMaxLzwExpansion);
  // The canvas, the one a frame may restore, the frame's colour indices,
  // and the frame handed on while the next is drawn.
  checkMemory(name, ImageFormat::Gif, limits, w, h, file.size() + 3 * pictureBytes(w, h) + w * h);
  return std::make_unique<GifFrames>(file, name, background, outline, width, height);
}

std::unique_ptr<FrameSink> openGifFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops) {
  return std::make_unique<GifFrameSink>(sink, width, height, loops);
}

}  // namespace strivane::codecs::detail
