#include "picture/picture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "errors/errors.h"
#include "picture/store.h"

namespace strivane {

namespace {

// A 32-bit picture without bit fields stores blue, green, red and an unused
// byte, like 24 bits with one more byte.

bool isSupportedDepth(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// Total pixel bytes of `format`, or nullopt when they do not fit the limit.
std::optional<std::uint64_t> pixelBytesFor(const PictureFormat& format, std::uint64_t& stride) {
  const std::optional<std::uint64_t> rowStride = rowStrideFor(format.width, format.bitsPerPixel);
  if (!rowStride) return std::nullopt;
  stride = *rowStride;
  const auto height = static_cast<std::uint64_t>(format.height);
  if (height != 0 && stride > kMaxPixelBytes / height) return std::nullopt;
  return stride * height;
}

// One channel of a masked pixel value, scaled to 0..255 with rounding:
// value x (0..max, where max is the mask shifted down) reads as
// round(x * 255 / max). A channel with an empty mask reads as 0.
std::uint8_t maskedChannel(std::uint32_t value, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint64_t max = mask >> shift;
  const std::uint64_t x = (value & mask) >> shift;
  return static_cast<std::uint8_t>((x * 255 + max / 2) / max);
}

// The mask value nearest to channel value c: round(c * max / 255), placed
// under the mask. Masks with holes keep only the bits the mask has.
std::uint32_t maskedValue(std::uint8_t c, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint64_t max = mask >> shift;
  const std::uint64_t x = (std::uint64_t{c} * max + 127) / 255;
  return static_cast<std::uint32_t>(x << shift) & mask;
}

Colour colourFromMasks(std::uint32_t value, const ChannelMasks& masks) {
  return makeColour(maskedChannel(value, masks.red), maskedChannel(value, masks.green),
                    maskedChannel(value, masks.blue));
}

// The colour-table entry nearest to `colour` by squared distance in RGB;
// the first of equally near entries. With no table, index 0.
std::uint32_t nearestIndex(const std::vector<Colour>& table, Colour colour) {
  std::uint32_t best = 0;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::int64_t dr = int{redOf(table[i])} - int{redOf(colour)};
    const std::int64_t dg = int{greenOf(table[i])} - int{greenOf(colour)};
    const std::int64_t db = int{blueOf(table[i])} - int{blueOf(colour)};
    const std::int64_t distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<std::uint32_t>(i);
      if (distance == 0) break;
    }
  }
  return best;
}

// Stores pixel value `value` (as encode() gives it) at column x of `row`.
void storeValue(std::uint8_t* row, std::int64_t x, int bitsPerPixel, std::uint32_t value) {
  switch (bitsPerPixel) {
    case 1: {
      std::uint8_t& byte = row[x >> 3];
      const int bit = 7 - static_cast<int>(x & 7);
      byte = static_cast<std::uint8_t>((byte & ~(1u << bit)) | ((value & 1u) << bit));
      break;
    }
    case 4: {
      std::uint8_t& byte = row[x >> 1];
      // The left pixel of each byte sits in its high half.
      const int shift = (x & 1) == 0 ? 4 : 0;
      byte = static_cast<std::uint8_t>((byte & ~(0xFu << shift)) | ((value & 0xFu) << shift));
      break;
    }
    case 8:
      row[x] = static_cast<std::uint8_t>(value);
      break;
    case 16:
      row[2 * x] = static_cast<std::uint8_t>(value);
      row[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
      break;
    case 24:
      row[3 * x] = static_cast<std::uint8_t>(value);
      row[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(value >> 16);
      break;
    default:  // 32
      row[4 * x] = static_cast<std::uint8_t>(value);
      row[4 * x + 1] = static_cast<std::uint8_t>(value >> 8);
      row[4 * x + 2] = static_cast<std::uint8_t>(value >> 16);
      row[4 * x + 3] = static_cast<std::uint8_t>(value >> 24);
      break;
  }
}

// Stores `value` at every column x in [begin, end) of `row`. Sub-byte
// depths go one pixel at a time up to a byte boundary, then whole bytes of
// the value repeated, then the pixels left.
void fillValue(std::uint8_t* row, std::int64_t begin, std::int64_t end, int bitsPerPixel,
               std::uint32_t value) {
  if (begin >= end) return;
  switch (bitsPerPixel) {
    case 1:
    case 4: {
      const int perByte = 8 / bitsPerPixel;
      const auto pattern = static_cast<std::uint8_t>(bitsPerPixel == 1 ? ((value & 1u) != 0 ? 0xFF : 0x00)
                                                                       : (value & 0xFu) * 0x11u);
      std::int64_t x = begin;
      for (; x < end && x % perByte != 0; ++x) storeValue(row, x, bitsPerPixel, value);
      const std::int64_t wholeEnd = end - end % perByte;
      if (x < wholeEnd) {
        std::memset(row + x / perByte, pattern, static_cast<std::size_t>((wholeEnd - x) / perByte));
        x = wholeEnd;
      }
      for (; x < end; ++x) storeValue(row, x, bitsPerPixel, value);
      return;
    }
    case 8:
      std::memset(row + begin, static_cast<std::uint8_t>(value), static_cast<std::size_t>(end - begin));
      return;
    default:
      for (std::int64_t x = begin; x < end; ++x) storeValue(row, x, bitsPerPixel, value);
      return;
  }
}

// Copies the pixels of columns [begin, end) from row `from` to row `to` of
// the same format; the other pixels of `to` stay as they are, also those
// sharing a byte with the range at 1 and 4 bits.
void copyPixels(std::uint8_t* to, const std::uint8_t* from, std::int64_t begin, std::int64_t end,
                int bitsPerPixel) {
  if (begin >= end) return;
  const std::int64_t firstBit = begin * bitsPerPixel;
  const std::int64_t endBit = end * bitsPerPixel;
  const std::int64_t first = firstBit / 8;
  const std::int64_t last = endBit / 8;  // the byte holding endBit, if any bit of it is in range
  // The leftmost pixel of a byte is in its most significant bits.
  const unsigned headMask = 0xFFu >> (firstBit % 8);
  const unsigned tailMask = (0xFF00u >> (endBit % 8)) & 0xFFu;
  const auto merge = [&](std::int64_t at, unsigned mask) {
    to[at] = static_cast<std::uint8_t>((to[at] & ~mask) | (from[at] & mask));
  };
  if (first == last) {
    merge(first, headMask & tailMask);
    return;
  }
  merge(first, headMask);
  std::memcpy(to + first + 1, from + first + 1, static_cast<std::size_t>(last - first - 1));
  if (tailMask != 0) merge(last, tailMask);
}

// A colour as blue, green, red in bits 0-7, 8-15 and 16-23.
constexpr std::uint32_t bgrOf(Colour c) {
  return std::uint32_t{blueOf(c)} | std::uint32_t{greenOf(c)} << 8 | std::uint32_t{redOf(c)} << 16;
}

// The widest channel a decoding table is made for: 8 bits, which covers
// 5-5-5, 5-6-5 and 8-8-8 and keeps a table's making below the cost of a
// short row. Wider channels are scaled pixel by pixel.
constexpr std::uint32_t kMaxTabledChannel = 0xFFu;

// Reads one channel of masked pixel values through a table of its
// 0..255 levels when the channel is at most 8 bits wide.
class MaskedChannel {
 public:
  explicit MaskedChannel(std::uint32_t mask)
      : mask_(mask), shift_(mask == 0 ? 0 : std::countr_zero(mask)) {
    const std::uint32_t max = mask_ >> shift_;
    tabled_ = max <= kMaxTabledChannel;
    if (tabled_) {
      for (std::uint32_t x = 0; x <= max; ++x) levels_[x] = maskedChannel(x << shift_, mask_);
    }
  }
  bool tabled() const { return tabled_; }
  // Requires tabled().
  std::uint8_t fromTable(std::uint32_t value) const { return levels_[(value & mask_) >> shift_]; }
  std::uint8_t scaled(std::uint32_t value) const { return maskedChannel(value, mask_); }

 private:
  std::uint32_t mask_;
  int shift_;
  bool tabled_ = false;
  std::array<std::uint8_t, kMaxTabledChannel + 1> levels_{};
};

// Blue, green, red and a spare byte for each index of a colour table.
using BgrTable = std::array<std::array<std::uint8_t, 4>, 256>;

// Pixels [begin, end) of a row of 1-, 4- or 8-bit indices as blue, green,
// red bytes. Each pixel but the last is stored as 4 bytes, the fourth
// overwritten by the next pixel: one store instead of three.
template <int kBits>
void readIndexed(const std::uint8_t* bytes, std::int32_t begin, std::int32_t end, const BgrTable& bgr,
                 std::uint8_t* out) {
  const auto indexAt = [bytes](std::int32_t x) -> std::uint32_t {
    if constexpr (kBits == 8) {
      return bytes[x];
    } else if constexpr (kBits == 4) {
      // The left pixel of each byte sits in its high half.
      return (x & 1) == 0 ? bytes[x >> 1] >> 4 : bytes[x >> 1] & 0xFu;
    } else {
      return (bytes[x >> 3] >> (7 - (x & 7))) & 1u;
    }
  };
  std::int32_t x = begin;
  for (; x + 1 < end; ++x, out += 3) std::memcpy(out, bgr[indexAt(x)].data(), 4);
  std::memcpy(out, bgr[indexAt(x)].data(), 3);
}

// Pixels [begin, end) of a row of 16- or 32-bit masked values as blue,
// green, red bytes, through the channels' tables when kTabled.
template <int kBits, bool kTabled>
void readMasked(const std::uint8_t* bytes, std::int32_t begin, std::int32_t end, const MaskedChannel& red,
                const MaskedChannel& green, const MaskedChannel& blue, std::uint8_t* out) {
  for (std::int32_t x = begin; x < end; ++x, out += 3) {
    std::uint32_t value = 0;
    if constexpr (kBits == 16) {
      value = bytes[2 * x] | std::uint32_t{bytes[2 * x + 1]} << 8;
    } else {
      const std::uint8_t* p = bytes + std::size_t{4} * x;
      value = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    }
    if constexpr (kTabled) {
      out[0] = blue.fromTable(value);
      out[1] = green.fromTable(value);
      out[2] = red.fromTable(value);
    } else {
      out[0] = blue.scaled(value);
      out[1] = green.scaled(value);
      out[2] = red.scaled(value);
    }
  }
}

// Blue, green, red and a spare byte for every 16-bit value under one set of
// masks: one lookup per pixel instead of three channels scaled apart.
using Bgr16Table = std::array<std::array<std::uint8_t, 4>, std::size_t{1} << 16>;

// The table for `masks`, made on first use and kept while they are the
// last masks asked for (a transform reads one picture for many rows);
// nullptr when there is no memory for it.
std::shared_ptr<const Bgr16Table> bgr16TableFor(const ChannelMasks& masks) {
  static std::mutex mutex;
  static ChannelMasks keptMasks;
  static std::shared_ptr<const Bgr16Table> kept;
  const std::lock_guard lock(mutex);
  if (kept && keptMasks == masks) return kept;
  std::shared_ptr<Bgr16Table> table;
  try {
    table = std::make_shared<Bgr16Table>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const MaskedChannel red(masks.red);
  const MaskedChannel green(masks.green);
  const MaskedChannel blue(masks.blue);
  for (std::uint32_t value = 0; value < table->size(); ++value) {
    (*table)[value] = {blue.scaled(value), green.scaled(value), red.scaled(value), 0};
  }
  keptMasks = masks;
  kept = std::move(table);
  return kept;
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
    throw EOSError(ENOMEM);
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
  if (begin >= end) return;
  const std::uint8_t* bytes = row(y);
  const int bits = format_.bitsPerPixel;
  if (bits == 24) {
    std::memcpy(out, bytes + std::size_t{3} * begin, std::size_t{3} * (end - begin));
    return;
  }
  if (bits == 32 && !format_.masks) {
    for (std::int32_t x = begin; x < end; ++x, out += 3) {
      out[0] = bytes[4 * x];
      out[1] = bytes[4 * x + 1];
      out[2] = bytes[4 * x + 2];
    }
    return;
  }
  if (bits <= 8) {
    // Every index the depth can hold, as blue, green, red and a spare
    // byte; an index past the colour table reads as black.
    BgrTable bgr{};
    const std::size_t indices = std::min<std::size_t>(std::size_t{1} << bits, format_.colourTable.size());
    for (std::size_t i = 0; i < indices; ++i) {
      const Colour c = format_.colourTable[i];
      bgr[i] = {blueOf(c), greenOf(c), redOf(c), 0};
    }
    if (bits == 8) {
      readIndexed<8>(bytes, begin, end, bgr, out);
    } else if (bits == 4) {
      readIndexed<4>(bytes, begin, end, bgr, out);
    } else {
      readIndexed<1>(bytes, begin, end, bgr, out);
    }
    return;
  }
  const ChannelMasks masks = format_.masks.value_or(kDefault16Masks);
  if (bits == 16) {
    if (const std::shared_ptr<const Bgr16Table> table = bgr16TableFor(masks)) {
      std::int32_t x = begin;
      for (; x + 1 < end; ++x, out += 3) std::memcpy(out, (*table)[bytes[2 * x] | bytes[2 * x + 1] << 8].data(), 4);
      std::memcpy(out, (*table)[bytes[2 * x] | bytes[2 * x + 1] << 8].data(), 3);
      return;
    }
  }
  const MaskedChannel red(masks.red);
  const MaskedChannel green(masks.green);
  const MaskedChannel blue(masks.blue);
  const bool tabled = red.tabled() && green.tabled() && blue.tabled();
  if (bits == 16) {
    if (tabled) {
      readMasked<16, true>(bytes, begin, end, red, green, blue, out);
    } else {
      readMasked<16, false>(bytes, begin, end, red, green, blue, out);
    }
  } else if (tabled) {
    readMasked<32, true>(bytes, begin, end, red, green, blue, out);
  } else {
    readMasked<32, false>(bytes, begin, end, red, green, blue, out);
  }
}

std::uint32_t Picture::encode(Colour colour) const {
  colour &= 0xFFFFFFu;
  switch (format_.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
      return nearestIndex(format_.colourTable, colour);
    case 16:
    case 32: {
      if (format_.bitsPerPixel == 32 && !format_.masks) return bgrOf(colour);
      const ChannelMasks masks = format_.masks.value_or(kDefault16Masks);
      return maskedValue(redOf(colour), masks.red) | maskedValue(greenOf(colour), masks.green) |
             maskedValue(blueOf(colour), masks.blue);
    }
    default:  // 24
      return bgrOf(colour);
  }
}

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
