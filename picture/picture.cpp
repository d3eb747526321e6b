#include "picture/picture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>

#include "errors/errors.h"

namespace strivane {

// The pixel bytes of one or more pictures. Never a value-initialised
// vector: new memory is slow to touch the first time, so it is touched only
// by whoever fills it. Large stores are mapped straight from the kernel,
// already zero, in huge pages where the system allows (first touch of a
// 300 MB store then costs about a quarter of what small pages cost).
struct Picture::Store {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t mapped = 0;  // the mapping's length; 0 when from malloc

  Store(std::uint8_t* allocated, std::size_t byteCount, std::size_t mappedBytes)
      : bytes(allocated), size(byteCount), mapped(mappedBytes) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    if (mapped != 0) {
      ::munmap(bytes, mapped);
    } else {
      std::free(bytes);
    }
  }

  // A store of `size` bytes, all zero when `zeroed` (otherwise any content);
  // nullptr when the memory cannot be had.
  static std::shared_ptr<Store> make(std::size_t size, bool zeroed);
};

namespace {

// Stores from this size on are mapped, aligned to huge pages: two huge
// pages at least, below which the rounding up would waste more than it
// saves in page faults.
constexpr std::size_t kMappedStoreBytes = std::size_t{4} << 20;
// The size of a huge page on x86-64 and most 64-bit ARM kernels.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `size` bytes of zero pages, aligned to a huge page; nullptr on failure.
// Sets `length` to the mapping's length.
std::uint8_t* mapZeroPages(std::size_t size, std::size_t& length) {
  if (size > std::numeric_limits<std::size_t>::max() - 2 * kHugePageBytes) return nullptr;
  length = (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::size_t padded = length + kHugePageBytes;
  void* mapping = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  // Trim the mapping to a huge-page boundary at both ends.
  auto* start = static_cast<std::uint8_t*>(mapping);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t head = (kHugePageBytes - address % kHugePageBytes) % kHugePageBytes;
  if (head > 0) ::munmap(start, head);
  if (padded - head - length > 0) ::munmap(start + head + length, padded - head - length);
  ::madvise(start + head, length, MADV_HUGEPAGE);  // a hint: refusal changes nothing
  return start + head;
}

}  // namespace

std::shared_ptr<Picture::Store> Picture::Store::make(std::size_t size, bool zeroed) {
  std::size_t mapped = 0;
  std::uint8_t* bytes = nullptr;
  if (size >= kMappedStoreBytes) {
    bytes = mapZeroPages(size, mapped);
  } else {
    bytes = static_cast<std::uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
  }
  if (bytes == nullptr) return nullptr;
  try {
    return std::make_shared<Store>(bytes, size, mapped);
  } catch (const std::bad_alloc&) {
    Store release(bytes, size, mapped);
    return nullptr;
  }
}

namespace {

// The masks a 16-bit picture without bit fields uses: 5 bits per channel.
constexpr ChannelMasks kDefault16Masks{0x7C00u, 0x03E0u, 0x001Fu};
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

Picture Picture::blank(PictureFormat format) {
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
    picture.store_ = Store::make(static_cast<std::size_t>(*bytes), true);
    if (!picture.store_) throw EOSError(ENOMEM);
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

void Picture::readRowBgr(std::int32_t y, std::uint8_t* out) const {
  const std::uint8_t* bytes = row(y);
  const std::int32_t width = format_.width;
  if (width == 0) return;
  if (format_.bitsPerPixel == 24) {
    std::memcpy(out, bytes, static_cast<std::size_t>(width) * 3);
    return;
  }
  if (format_.bitsPerPixel == 32 && !format_.masks) {
    for (std::int32_t x = 0; x < width; ++x) {
      out[3 * x] = bytes[4 * x];
      out[3 * x + 1] = bytes[4 * x + 1];
      out[3 * x + 2] = bytes[4 * x + 2];
    }
    return;
  }
  for (std::int32_t x = 0; x < width; ++x) {
    const Colour c = pixel(x, y);
    out[3 * x] = blueOf(c);
    out[3 * x + 1] = greenOf(c);
    out[3 * x + 2] = redOf(c);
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
      if (format_.bitsPerPixel == 32 && !format_.masks) {
        return std::uint32_t{blueOf(colour)} | std::uint32_t{greenOf(colour)} << 8 |
               std::uint32_t{redOf(colour)} << 16;
      }
      const ChannelMasks masks = format_.masks.value_or(kDefault16Masks);
      return maskedValue(redOf(colour), masks.red) | maskedValue(greenOf(colour), masks.green) |
             maskedValue(blueOf(colour), masks.blue);
    }
    default:  // 24
      return std::uint32_t{blueOf(colour)} | std::uint32_t{greenOf(colour)} << 8 |
             std::uint32_t{redOf(colour)} << 16;
  }
}

void Picture::detach(StoreContent content) {
  if (!store_ || store_.use_count() == 1) return;
  // A store about to be overwritten entirely need not be copied: new zero
  // pages are not touched until the caller writes them.
  std::shared_ptr<Store> copy = Store::make(store_->size, content == StoreContent::Discard);
  if (!copy) throw EOutOfResources(ENOMEM);
  if (content == StoreContent::Keep) std::memcpy(copy->bytes, store_->bytes, store_->size);
  store_ = std::move(copy);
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

  const std::uint32_t value = encode(colour);
  const int bits = format_.bitsPerPixel;
  std::uint8_t* first = storedRowForY(static_cast<std::int32_t>(ys.begin));
  for (std::int64_t x = xs.begin; x < xs.end; ++x) storeValue(first, x, bits, value);

  if (bits >= 8) {
    // Whole bytes: every further row is a copy of the first row's run.
    const auto bytesPerPixel = static_cast<std::size_t>(bits / 8);
    const std::size_t offset = static_cast<std::size_t>(xs.begin) * bytesPerPixel;
    const std::size_t length = static_cast<std::size_t>(xs.end - xs.begin) * bytesPerPixel;
    for (std::int64_t y = ys.begin + 1; y < ys.end; ++y) {
      std::memcpy(storedRowForY(static_cast<std::int32_t>(y)) + offset, first + offset, length);
    }
    return;
  }
  for (std::int64_t y = ys.begin + 1; y < ys.end; ++y) {
    std::uint8_t* bytes = storedRowForY(static_cast<std::int32_t>(y));
    for (std::int64_t x = xs.begin; x < xs.end; ++x) storeValue(bytes, x, bits, value);
  }
}

void Picture::drawLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       Colour colour) {
  prepareToDraw();
  if (x0 == x1) {
    const Span ys = lineRange(y0, y1);
    const Span clipped = clip(ys.begin, ys.end, format_.height);
    if (x0 < 0 || x0 >= format_.width || clipped.empty()) return;
    const std::uint32_t value = encode(colour);
    for (std::int64_t y = clipped.begin; y < clipped.end; ++y) {
      storeValue(storedRowForY(static_cast<std::int32_t>(y)), x0, format_.bitsPerPixel, value);
    }
  } else if (y0 == y1) {
    const Span xs = lineRange(x0, x1);
    const Span clipped = clip(xs.begin, xs.end, format_.width);
    if (y0 < 0 || y0 >= format_.height || clipped.empty()) return;
    const std::uint32_t value = encode(colour);
    std::uint8_t* bytes = storedRowForY(static_cast<std::int32_t>(y0));
    for (std::int64_t x = clipped.begin; x < clipped.end; ++x) {
      storeValue(bytes, x, format_.bitsPerPixel, value);
    }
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
    for (std::int32_t x = begin; x < end; ++x) {
      const Colour c = colours[x - begin];
      bytes[3 * x] = blueOf(c);
      bytes[3 * x + 1] = greenOf(c);
      bytes[3 * x + 2] = redOf(c);
    }
    return;
  }
  // Runs usually repeat a colour: reduce each distinct colour once.
  Colour last = 0;
  std::uint32_t lastValue = encode(0);
  for (std::int32_t x = begin; x < end; ++x) {
    const Colour c = colours[x - begin] & 0xFFFFFFu;
    if (c != last) {
      last = c;
      lastValue = encode(c);
    }
    storeValue(bytes, x, bits, lastValue);
  }
}

bool Picture::sharesPixelsWith(const Picture& other) const {
  return store_ != nullptr && store_ == other.store_;
}

}  // namespace strivane
