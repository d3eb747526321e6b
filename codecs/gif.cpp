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
// gif_write.cpp writes GIF files.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "codecs/gif_file.h"

namespace strivane::codecs::detail {

std::string gifErrorText(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string(text) : fillIn(translated("giflib error {1}"), {std::to_string(code)});
}

namespace {

constexpr int kNoTransparency = -1;
// LZW codes are at least a bit and a half of the file each (12 bits at
// most, with 8 bits a byte), and none gives more than 4096 pixels (its
// table's size): a file of n bytes holds at most 2731 n pixels. A canvas
// larger than that is one the file cannot fill: it is refused, so that
// a few bytes cannot ask for minutes of background.
constexpr std::uint64_t kMaxLzwExpansion = 2731;

// Interlaced frames store rows 0, 8, 16...; then 4, 12...; 2, 6...; 1, 3...
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

// The packet of an XMP application extension, gathered from its
// sub-blocks as giflib gives them (each its length byte, then its bytes),
// within `budget` bytes; empty unless the extension ends with its trailer
// intact.
class XmpExtension {
 public:
  // True when an extension of `code` whose first block is `block` is one.
  static bool carries(int code, const GifByteType* block) {
    return code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == sizeof kXmpApplication &&
           std::memcmp(block + 1, kXmpApplication, sizeof kXmpApplication) == 0;
  }

  explicit XmpExtension(std::uint64_t budget) : budget_(budget) {}

  void add(const GifByteType* block) {
    if (over_) return;
    const std::size_t length = std::size_t{block[0]} + 1;
    if (length > budget_ - std::min<std::uint64_t>(budget_, raw_.size())) {
      over_ = true;
      std::vector<std::uint8_t>().swap(raw_);
      return;
    }
    raw_.insert(raw_.end(), block, block + length);
  }

  std::vector<std::uint8_t> packet() && {
    const auto trailer = xmpTrailer();
    if (over_ || raw_.size() <= kXmpTrailerBytes ||
        !std::equal(trailer.begin(), trailer.end(), raw_.end() - static_cast<std::ptrdiff_t>(kXmpTrailerBytes))) {
      return {};
    }
    raw_.resize(raw_.size() - kXmpTrailerBytes);
    return std::move(raw_);
  }

 private:
  std::uint64_t budget_;
  std::vector<std::uint8_t> raw_;
  bool over_ = false;
};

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
    std::optional<XmpExtension> packet;
    if (xmp.empty() && XmpExtension::carries(code, block)) packet.emplace(budget_);
    for (;;) {
      if (DGifGetExtensionNext(gif_, &block) != GIF_OK) raise(gif_->Error);
      if (block == nullptr) break;
      if (packet) packet->add(block);
    }
    if (packet) xmp = std::move(*packet).packet();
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
  // in `control`, a loop count in `loops`, and an XMP packet in `xmp`
  // when it is given and still empty.
  void readExtension(GraphicsControlBlock& control, int& loops, std::vector<std::uint8_t>* xmp = nullptr) {
    int code = 0;
    GifByteType* block = nullptr;
    check(DGifGetExtension(gif_, &code, &block));
    readControl(code, block, control);
    const bool netscape = code == APPLICATION_EXT_FUNC_CODE && isNetscape(block);
    std::optional<XmpExtension> packet;
    // The packet lies within the file, which is held already.
    if (xmp != nullptr && xmp->empty() && XmpExtension::carries(code, block)) packet.emplace(source_.size().value_or(0));
    bool first = true;
    while (block != nullptr) {
      check(DGifGetExtensionNext(gif_, &block));
      if (netscape && first && block != nullptr) loops = loopsOf(block);
      if (packet && block != nullptr) packet->add(block);
      first = false;
    }
    if (packet) *xmp = std::move(*packet).packet();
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
    std::vector<std::uint8_t> xmp;  // before the first frame
  };

  GifFrames(std::span<const std::uint8_t> file, const std::string& name, Colour background, const Outline& outline,
            std::int32_t width, std::int32_t height)
      : FrameSource(ImageFormat::Gif, width, height, outline.frames, outline.loops, {}),
        gif_(file, name),
        name_(name),
        background_(background) {
    setMetadata({}, outline.xmp);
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
        gif.readExtension(control, outline.loops, outline.frames == 0 ? &outline.xmp : nullptr);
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

}  // namespace strivane::codecs::detail
