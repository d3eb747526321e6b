// Pixel formats: reading rows of any depth as blue, green, red bytes, and
// storing colours as a format's pixel values.
#include "picture/pixel_formats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace strivane::detail {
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

namespace {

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

}  // namespace

Colour colourFromMasks(std::uint32_t value, const ChannelMasks& masks) {
  return makeColour(maskedChannel(value, masks.red), maskedChannel(value, masks.green),
                    maskedChannel(value, masks.blue));
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

void decodeRowBgr(const PictureFormat& format, const std::uint8_t* bytes, std::int32_t begin, std::int32_t end,
                  std::uint8_t* out) {
  if (begin >= end) return;
  const int bits = format.bitsPerPixel;
  if (bits == 24) {
    std::memcpy(out, bytes + std::size_t{3} * begin, std::size_t{3} * (end - begin));
    return;
  }
  if (bits == 32 && !format.masks) {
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
    const std::size_t indices = std::min<std::size_t>(std::size_t{1} << bits, format.colourTable.size());
    for (std::size_t i = 0; i < indices; ++i) {
      const Colour c = format.colourTable[i];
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
  const ChannelMasks masks = format.masks.value_or(kDefault16Masks);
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

std::uint32_t encodeColour(const PictureFormat& format, Colour colour) {
  colour &= 0xFFFFFFu;
  switch (format.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
      return nearestIndex(format.colourTable, colour);
    case 16:
    case 32: {
      if (format.bitsPerPixel == 32 && !format.masks) return bgrOf(colour);
      const ChannelMasks masks = format.masks.value_or(kDefault16Masks);
      return maskedValue(redOf(colour), masks.red) | maskedValue(greenOf(colour), masks.green) |
             maskedValue(blueOf(colour), masks.blue);
    }
    default:  // 24
      return bgrOf(colour);
  }
}

}  // namespace strivane::detail
