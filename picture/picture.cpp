#include "picture/picture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "errors/errors.h"
#include "picture/pixel_formats.h"
#include "picture/store.h"

namespace strivane {

using detail::bgrOf;
using detail::isSupportedDepth;
using detail::colourFromMasks;
using detail::copyPixels;
using detail::fillValue;
using detail::storeValue;

namespace {


// Total pixel bytes of `format`, or nullopt when they do not fit the limit.
std::optional<std::uint64_t> pixelBytesFor(const PictureFormat& format, std::uint64_t& stride) {
  const std::optional<std::uint64_t> rowStride = rowStrideFor(format.width, format.bitsPerPixel);
  if (!rowStride) return std::nullopt;
  stride = *rowStride;
  const auto height = static_cast<std::uint64_t>(format.height);
  if (height != 0 && stride > kMaxPixelBytes / height) return std::nullopt;
  return stride * height;
}

// [begin, end) clipped to [0, limit).
struct Span {
  std::int64_t begin;
  std::int64_t end;
  bool empty() const { return begin >= end; }
};

Span clip(std::int64_t begin, std::int64_t end, std::int64_t limit) {
  return Span{std::clamp<std::int64_t>(begin, 0, limit), std::clamp<std::int64_t>(end, 0, limit)};
}

// The half-open range a line from `from` towards `to` covers: from up to but
// not including to, in either direction.
Span lineRange(std::int64_t from, std::int64_t to) {
  if (to >= from) return Span{from, to};
  // Downwards (or leftwards): from, from - 1, ..., to + 1. `to` < `from`, so
  // to + 1 cannot overflow; from + 1 can, and saturates.
  const std::int64_t end = from == std::numeric_limits<std::int64_t>::max() ? from : from + 1;
  return Span{to + 1, end};
}

}  // namespace

std::optional<std::uint64_t> rowStrideFor(std::int64_t width, int bitsPerPixel) {
  if (width < 0 || bitsPerPixel <= 0) return std::nullopt;
  const auto bits = static_cast<std::uint64_t>(bitsPerPixel);
  const auto w = static_cast<std::uint64_t>(width);
  if (w > (std::numeric_limits<std::uint64_t>::max() - 31) / bits) return std::nullopt;
  return (w * bits + 31) / 32 * 4;
}

bool isValidFormat(const PictureFormat& format) {
  if (format.width < 0 || format.height < 0) return false;
  if (!isSupportedDepth(format.bitsPerPixel)) return false;
  if (format.masks && format.bitsPerPixel != 16 && format.bitsPerPixel != 32) return false;
  return format.colourTable.size() <= 256;
}

Picture Picture::blank(PictureFormat format) { return withNewStore(std::move(format), false); }

Picture Picture::toOverwrite(PictureFormat format) {
  Picture picture = withNewStore(std::move(format), true);
  picture.format_.coloursImportant = 0;
  return picture;
}

Picture Picture::withNewStore(PictureFormat format, bool overwritten) {
  if (!isValidFormat(format)) throw EOSError(EINVAL);
  std::uint64_t stride = 0;
  const std::optional<std::uint64_t> bytes = pixelBytesFor(format, stride);
  if (!bytes || *bytes > kMaxPixelBytes || *bytes > std::numeric_limits<std::size_t>::max()) {
    throw withReason(EOSError(ENOMEM), "a picture of " + std::to_string(format.width) + " x " +
                                           std::to_string(format.height) + " pixels passes the pixel limit");
  }
  Picture picture;
  picture.format_ = std::move(format);
  picture.rowStride_ = static_cast<std::size_t>(stride);
  if (*bytes > 0) {
    picture.store_ =
        Store::make(static_cast<std::size_t>(*bytes), overwritten ? Store::Content::Overwritten : Store::Content::Zero);
    if (!picture.store_) throw EOSError(ENOMEM);
    picture.clearRowEnds();
  }
  return picture;
}

std::span<const std::uint8_t> Picture::pixelRows() const {
  if (!store_) return {};
  return {store_->bytes, store_->size};
}

std::span<std::uint8_t> Picture::mutablePixelRows() {
  if (!store_) return {};
  detach(StoreContent::Keep);
  return {store_->bytes, store_->size};
}

const std::uint8_t* Picture::row(std::int32_t y) const {
  if (!store_) return nullptr;  // rows of no bytes: a width of 0
  const std::int32_t stored = format_.rowOrder == RowOrder::TopDown ? y : format_.height - 1 - y;
  return store_->bytes + static_cast<std::size_t>(stored) * rowStride_;
}

std::uint8_t* Picture::storedRowForY(std::int32_t y) { return const_cast<std::uint8_t*>(row(y)); }

Colour Picture::pixel(std::int64_t x, std::int64_t y) const {
  if (x < 0 || y < 0 || x >= format_.width || y >= format_.height) return kOutsideColour;
  const std::uint8_t* bytes = row(static_cast<std::int32_t>(y));
  // A palette index past the colour table reads as black.
  const auto paletteColour = [this](std::uint32_t index) -> Colour {
    return index < format_.colourTable.size() ? format_.colourTable[index] & 0xFFFFFFu : 0;
  };
  switch (format_.bitsPerPixel) {
    case 1:
      return paletteColour((bytes[x >> 3] >> (7 - (x & 7))) & 1u);
    case 4:
      return paletteColour((x & 1) == 0 ? bytes[x >> 1] >> 4 : bytes[x >> 1] & 0xFu);
    case 8:
      return paletteColour(bytes[x]);
    case 16: {
      const std::uint32_t value = bytes[2 * x] | std::uint32_t{bytes[2 * x + 1]} << 8;
      return colourFromMasks(value, format_.masks.value_or(kDefault16Masks));
    }
    case 24:
      return makeColour(bytes[3 * x + 2], bytes[3 * x + 1], bytes[3 * x]);
    default: {  // 32
      const std::uint8_t* p = bytes + 4 * x;
      if (!format_.masks) return makeColour(p[2], p[1], p[0]);
      const std::uint32_t value = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                  std::uint32_t{p[3]} << 24;
      return colourFromMasks(value, *format_.masks);
    }
  }
}

void Picture::readRowBgr(std::int32_t y, std::uint8_t* out) const { readRowBgr(y, 0, format_.width, out); }

void Picture::readRowBgr(std::int32_t y, std::int32_t begin, std::int32_t end, std::uint8_t* out) const {
  if (begin < end) detail::decodeRowBgr(format_, row(y), begin, end, out);
}

std::uint32_t Picture::encode(Colour colour) const { return detail::encodeColour(format_, colour); }

// Colours already reduced to a picture's format, and the last run drawn.
// The table is direct-mapped by a multiplicative hash of the colour: a
// transform paints at most a few thousand distinct colours per row of
// cells (768 in the window's modes), which a table of 4096 holds with few
// collisions. The last run lets the rows of a row of cells, which repeat
// the same run, be copied instead of encoded again.
struct Picture::Encoder {
  static constexpr int kSlotBits = 12;
  // No 24-bit colour: the key of an empty slot.
  static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

  std::array<std::uint32_t, std::size_t{1} << kSlotBits> colours;
  std::array<std::uint32_t, std::size_t{1} << kSlotBits> values;
  // The last run drawn: its columns, its colours, and a row holding its
  // pixels at their places.
  std::int32_t runBegin = 0;
  std::int32_t runEnd = 0;
  std::vector<Colour> runColours;
  std::vector<std::uint8_t> runRow;

  Encoder() { colours.fill(kEmptySlot); }

  std::uint32_t lookUp(Colour colour, const Picture& picture) {
    colour &= 0xFFFFFFu;
    const std::size_t slot = (colour * 0x9E3779B1u) >> (32 - kSlotBits);
    if (colours[slot] != colour) {
      values[slot] = picture.encode(colour);
      colours[slot] = colour;
    }
    return values[slot];
  }

  bool isLastRun(std::int32_t begin, std::int32_t end, const Colour* run) const {
    return begin == runBegin && end == runEnd && begin < end &&
           std::memcmp(run, runColours.data(), sizeof(Colour) * static_cast<std::size_t>(end - begin)) == 0;
  }
};

Picture::EncoderSlot::EncoderSlot() noexcept = default;
Picture::EncoderSlot::EncoderSlot(const EncoderSlot&) noexcept {}
Picture::EncoderSlot::EncoderSlot(EncoderSlot&&) noexcept = default;
Picture::EncoderSlot& Picture::EncoderSlot::operator=(const EncoderSlot& other) noexcept {
  if (this != &other) encoder.reset();
  return *this;
}
Picture::EncoderSlot& Picture::EncoderSlot::operator=(EncoderSlot&&) noexcept = default;
Picture::EncoderSlot::~EncoderSlot() = default;

Picture::Encoder* Picture::encoder() {
  const int bits = format_.bitsPerPixel;
  if (bits == 24 || (bits == 32 && !format_.masks)) return nullptr;
  if (!encoder_.encoder) {
    // Without memory for it drawing encodes every colour anew: slower,
    // never wrong, and no failure a drawing call does not already have.
    encoder_.encoder.reset(new (std::nothrow) Encoder);
  }
  return encoder_.encoder.get();
}

std::uint32_t Picture::encodeForDrawing(Colour colour) {
  Encoder* cache = encoder();
  return cache != nullptr ? cache->lookUp(colour, *this) : encode(colour);
}

void Picture::detach(StoreContent content) {
  if (!store_ || store_.use_count() == 1) return;
  // A store about to be overwritten entirely need not be copied: new zero
  // pages are not touched until the caller writes them, and a kept store's
  // pages are in memory already.
  std::shared_ptr<Store> copy = Store::make(
      store_->size, content == StoreContent::Keep ? Store::Content::Copied : Store::Content::Overwritten);
  if (!copy) throw EOutOfResources(ENOMEM);
  if (content == StoreContent::Keep) std::memcpy(copy->bytes, store_->bytes, store_->size);
  store_ = std::move(copy);
  if (content != StoreContent::Keep) clearRowEnds();
}

void Picture::clearRowEnds() {
  if (!store_ || store_->zero || format_.height <= 0) return;
  // The overwriting caller writes the pixels; the bytes after them, which
  // a file keeps, must be zero as in any new picture. A partial last
  // byte at 1 and 4 bits is cleared too: its pixels are written anew.
  const std::size_t pixelBytes = static_cast<std::size_t>(format_.width) * format_.bitsPerPixel / 8;
  for (std::size_t at = pixelBytes; at < store_->size; at += rowStride_) {
    std::memset(store_->bytes + at, 0, rowStride_ - pixelBytes);
  }
}

void Picture::prepareToDraw() {
  detach(StoreContent::Keep);
  format_.coloursImportant = 0;
}

void Picture::prepareToOverwrite() {
  detach(StoreContent::Discard);
  format_.coloursImportant = 0;
}

void Picture::fillRect(std::int64_t left, std::int64_t top, std::int64_t right,
                       std::int64_t bottom, Colour colour) {
  const Span xs = clip(left, right, format_.width);
  const Span ys = clip(top, bottom, format_.height);
  const bool whole = xs.begin == 0 && xs.end == format_.width && ys.begin == 0 &&
                     ys.end == format_.height;
  if (whole) {
    prepareToOverwrite();
  } else {
    prepareToDraw();
  }
  if (xs.empty() || ys.empty()) return;

  const int bits = format_.bitsPerPixel;
  std::uint8_t* first = storedRowForY(static_cast<std::int32_t>(ys.begin));
  fillValue(first, xs.begin, xs.end, bits, encodeForDrawing(colour));
  // Every further row is a copy of the first row's run.
  for (std::int64_t y = ys.begin + 1; y < ys.end; ++y) {
    copyPixels(storedRowForY(static_cast<std::int32_t>(y)), first, xs.begin, xs.end, bits);
  }
}

void Picture::drawLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       Colour colour) {
  prepareToDraw();
  if (x0 == x1) {
    const Span ys = lineRange(y0, y1);
    const Span clipped = clip(ys.begin, ys.end, format_.height);
    if (x0 < 0 || x0 >= format_.width || clipped.empty()) return;
    const std::uint32_t value = encodeForDrawing(colour);
    for (std::int64_t y = clipped.begin; y < clipped.end; ++y) {
      storeValue(storedRowForY(static_cast<std::int32_t>(y)), x0, format_.bitsPerPixel, value);
    }
  } else if (y0 == y1) {
    const Span xs = lineRange(x0, x1);
    const Span clipped = clip(xs.begin, xs.end, format_.width);
    if (y0 < 0 || y0 >= format_.height || clipped.empty()) return;
    fillValue(storedRowForY(static_cast<std::int32_t>(y0)), clipped.begin, clipped.end, format_.bitsPerPixel,
              encodeForDrawing(colour));
  }
  // Slanted lines are not drawn.
}

std::uint8_t* Picture::drawableRow(std::int32_t y) {
  prepareToDraw();
  return storedRowForY(y);
}

void Picture::drawRun(std::int32_t y, std::int32_t begin, std::int32_t end, const Colour* colours) {
  prepareToDraw();
  std::uint8_t* bytes = storedRowForY(y);
  const int bits = format_.bitsPerPixel;
  if (bits == 24) {
    for (std::int32_t x = begin; x < end; ++x) storeValue(bytes, x, 24, bgrOf(colours[x - begin]));
    return;
  }
  if (bits == 32 && !format_.masks) {
    for (std::int32_t x = begin; x < end; ++x) storeValue(bytes, x, 32, bgrOf(colours[x - begin]));
    return;
  }
  Encoder* cache = encoder();
  if (cache != nullptr && cache->isLastRun(begin, end, colours)) {
    copyPixels(bytes, cache->runRow.data(), begin, end, bits);
    return;
  }
  // Runs usually repeat a colour: each stretch of one colour is encoded
  // once and filled.
  for (std::int32_t x = begin; x < end;) {
    const Colour c = colours[x - begin] & 0xFFFFFFu;
    std::int32_t stretchEnd = x + 1;
    while (stretchEnd < end && (colours[stretchEnd - begin] & 0xFFFFFFu) == c) ++stretchEnd;
    fillValue(bytes, x, stretchEnd, bits, cache != nullptr ? cache->lookUp(c, *this) : encode(c));
    x = stretchEnd;
  }
  if (cache == nullptr || begin >= end) return;
  // Remembered for the next call; without memory for it, not remembered.
  try {
    cache->runColours.assign(colours, colours + (end - begin));
    cache->runRow.resize(rowStride_);
  } catch (const std::bad_alloc&) {
    cache->runBegin = cache->runEnd = 0;
    return;
  }
  copyPixels(cache->runRow.data(), bytes, begin, end, bits);
  cache->runBegin = begin;
  cache->runEnd = end;
}

bool Picture::sharesPixelsWith(const Picture& other) const {
  return store_ != nullptr && store_ == other.store_;
}

}  // namespace strivane
