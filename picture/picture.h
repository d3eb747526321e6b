// The picture: a value type holding a bitmap in one of the BMP pixel formats,
// with everything its file said about it.
//
// Coordinates: x grows to the right from 0, y grows downwards from 0 at the
// top-left corner. Ranges are half-open. Colours are colour numbers:
// red in bits 0-7, green in bits 8-15, blue in bits 16-23.
//
// Copies share their pixel store until one of them is drawn on: copying a
// picture costs no pixel copying, and reading never copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace strivane {

using Colour = std::uint32_t;

// What every pixel read outside a picture gives: each channel reads as 255.
inline constexpr Colour kOutsideColour = 0xFFFFFFFFu;

constexpr Colour makeColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return Colour{red} | Colour{green} << 8 | Colour{blue} << 16;
}
constexpr std::uint8_t redOf(Colour c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t greenOf(Colour c) { return static_cast<std::uint8_t>(c >> 8); }
constexpr std::uint8_t blueOf(Colour c) { return static_cast<std::uint8_t>(c >> 16); }

// One channel `value` of straight (not premultiplied) alpha `alpha` over a
// background channel: (a v + (255 - a) b) / 255, rounded to nearest. The
// numerator is a whole number and 255 odd, so no quotient ends in a half.
constexpr std::uint8_t compositeOver(std::uint8_t value, std::uint8_t alpha, std::uint8_t background) {
  const unsigned sum = unsigned{value} * alpha + unsigned{background} * (255u - alpha);
  return static_cast<std::uint8_t>((sum + 127) / 255);
}

enum class RowOrder : std::uint8_t {
  BottomUp,  // the file's height is positive: the bottom row is stored first
  TopDown,   // the file's height is negative: the top row is stored first
};

// The channel masks of a 16- or 32-bit picture stored with bit fields.
struct ChannelMasks {
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
  friend bool operator==(const ChannelMasks&, const ChannelMasks&) = default;
};

// The masks a 16-bit picture without bit fields is read with: 5 bits per
// channel, red highest.
inline constexpr ChannelMasks kDefault16Masks{0x7C00u, 0x03E0u, 0x001Fu};

// Everything about a picture but its pixels.
struct PictureFormat {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitsPerPixel = 24;  // 1, 4, 8, 16, 24 or 32
  RowOrder rowOrder = RowOrder::BottomUp;
  std::optional<ChannelMasks> masks;  // only for 16 and 32 bits per pixel
  std::vector<Colour> colourTable;    // at most 256 entries
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t coloursImportant = 0;
  friend bool operator==(const PictureFormat&, const PictureFormat&) = default;
};

// The largest pixel store a picture may have. Larger pictures are refused
// before anything is allocated: a header is a few bytes anyone can write,
// and 8 GiB holds a 2^31-pixel 32-bit picture (46000 x 46000) while staying
// a third of a 24 GiB machine, so one hostile file cannot take it all.
inline constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 33;  // 8 GiB

// Bytes in one stored row: ((width x bitsPerPixel + 31) div 32) x 4.
// Returns nullopt when width is negative or the stride overflows.
std::optional<std::uint64_t> rowStrideFor(std::int64_t width, int bitsPerPixel);

// True when `format` describes a picture that can be made: width and height
// not negative, bits per pixel one of the six, masks only at 16 or 32, a
// colour table of at most 256 entries.
bool isValidFormat(const PictureFormat& format);

class Picture {
 public:
  // The empty picture: 0 x 0, 24 bits per pixel, no pixels.
  Picture() = default;

  // A new picture of `format` whose pixel bytes are all zero.
  // Throws EOSError(EINVAL) when !isValidFormat(format), EOSError(ENOMEM)
  // when its pixel bytes exceed kMaxPixelBytes or cannot be allocated.
  static Picture blank(PictureFormat format);
  // A new picture of `format` for a caller that writes every pixel row in
  // full before reading any (counts as drawing): its pixel bytes are those
  // prepareToOverwrite() leaves, not cleared first. Throws as blank() does.
  static Picture toOverwrite(PictureFormat format);

  const PictureFormat& format() const { return format_; }
  std::int32_t width() const { return format_.width; }
  std::int32_t height() const { return format_.height; }
  bool empty() const { return format_.width == 0 || format_.height == 0; }
  int bitsPerPixel() const { return format_.bitsPerPixel; }
  RowOrder rowOrder() const { return format_.rowOrder; }
  std::size_t rowStride() const { return rowStride_; }

  // All pixel rows in the stored row order, rowStride() bytes each.
  std::span<const std::uint8_t> pixelRows() const;
  // The same, writable, for filling a new picture from a file. Detaches a
  // shared store; does not count as drawing.
  std::span<std::uint8_t> mutablePixelRows();

  // The bytes of row y (0 is the top row), rowStride() long (nullptr when
  // that is 0). Requires 0 <= y < height().
  const std::uint8_t* row(std::int32_t y) const;

  // The colour of pixel (x, y), bits 24-31 zero; kOutsideColour for any x or
  // y outside the picture. A palette index past the colour table reads as
  // black.
  Colour pixel(std::int64_t x, std::int64_t y) const;

  // Writes the colours of row y as blue, green, red bytes, 3 x width() of
  // them, into `out`. Requires 0 <= y < height().
  void readRowBgr(std::int32_t y, std::uint8_t* out) const;
  // The same for the pixels x in [begin, end) of row y: 3 x (end - begin)
  // bytes. Requires 0 <= y < height() and 0 <= begin <= end <= width().
  void readRowBgr(std::int32_t y, std::int32_t begin, std::int32_t end, std::uint8_t* out) const;

  // Drawing. Each detaches a shared store first, sets the colours-important
  // count to 0 and touches only pixels inside the picture. A colour is
  // reduced to what the format holds: the nearest colour-table entry at 1,
  // 4 and 8 bits, the nearest value of each channel's mask at 16 and 32 bits
  // with bit fields; bits 24-31 of a colour are ignored. Each picture
  // remembers the colours it has reduced and the last run it drew, so that
  // repeated colours and rows cost no search (a copy starts afresh).
  // Throws EOutOfResources when a private copy of the store cannot be made.

  // Every pixel with left <= x < right and top <= y < bottom.
  void fillRect(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                Colour colour);
  // A line from (x0, y0) up to but not including (x1, y1); only vertical
  // (x1 == x0) and horizontal (y1 == y0) lines are drawn, either direction.
  void drawLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Colour colour);

  // The bytes of row y for writing; counts as drawing on the whole row.
  // Requires 0 <= y < height().
  std::uint8_t* drawableRow(std::int32_t y);

  // The pixel bytes that stand for `colour` in this picture's format
  // (bytesPerPixel of them at 16, 24 and 32 bits; one index byte at 1, 4
  // and 8 bits).
  std::uint32_t encode(Colour colour) const;

  // Sets x in [begin, end) of row y to colours[x - begin]; a fast path for
  // painting whole runs. Requires a valid row and 0 <= begin <= end <= width().
  void drawRun(std::int32_t y, std::int32_t begin, std::int32_t end, const Colour* colours);

  // Announces that every pixel row is about to be written in full (for
  // example through drawableRow()): counts as drawing, and when the store is
  // shared gives this picture a private store instead of a copy of the
  // shared pixels, so the caller's writes are the only pass over the new
  // memory. The other pictures keep the old store. The new store's pixel
  // bytes are zero, or (for a large store) may be left from a freed picture
  // of the same size; the bytes after the last pixel of each row are zero.
  // Throws EOutOfResources when the private store cannot be allocated.
  void prepareToOverwrite();

  // True when this picture and `other` share one pixel store.
  bool sharesPixelsWith(const Picture& other) const;

 private:
  struct Store;
  enum class StoreContent : std::uint8_t { Keep, Discard };
  static Picture withNewStore(PictureFormat format, bool overwritten);
  // Zero bytes after the last pixel of each row of a store not known zero.
  void clearRowEnds();
  // Gives this picture a private store when its store is shared, holding a
  // copy of the pixels (Keep) or zero bytes (Discard).
  void detach(StoreContent content);
  void prepareToDraw();
  std::uint8_t* storedRowForY(std::int32_t y);

  // What drawing remembers between calls (see Drawing above). A copy of a
  // picture does not share it: it starts empty.
  struct Encoder;
  class EncoderSlot {
   public:
    EncoderSlot() noexcept;
    EncoderSlot(const EncoderSlot&) noexcept;
    EncoderSlot(EncoderSlot&&) noexcept;
    EncoderSlot& operator=(const EncoderSlot&) noexcept;
    EncoderSlot& operator=(EncoderSlot&&) noexcept;
    ~EncoderSlot();
    std::unique_ptr<Encoder> encoder;
  };
  // This picture's encoder; nullptr for formats that need none (24 bits,
  // 32 bits without bit fields) or when there is no memory for one.
  Encoder* encoder();
  // encode(colour), looked up in the encoder when there is one.
  std::uint32_t encodeForDrawing(Colour colour);

  PictureFormat format_;
  std::size_t rowStride_ = 0;
  std::shared_ptr<Store> store_;
  EncoderSlot encoder_;
};

}  // namespace strivane
