// The orientation tag of an EXIF block, read through a bounds-checked
// cursor. An EXIF block is a small TIFF structure: a byte-order mark, the
// offset of the first directory, and there 12-byte entries of which the
// orientation (tag 0x0112, one SHORT) is the only one read.
#include <array>
#include <cstring>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

constexpr std::array<std::uint8_t, 6> kExifPrefix = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kTiffHeaderSize = 8;
constexpr std::size_t kEntrySize = 12;
constexpr int kMaxOrientation = 8;

// Reads numbers in the block's byte order; every read is checked against
// the block's end and fails softly (an EXIF block never stops a picture).
class ExifCursor {
 public:
  ExifCursor(std::span<const std::uint8_t> bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

  std::optional<std::uint16_t> u16(std::size_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + at;
    return static_cast<std::uint16_t>(bigEndian_ ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    const auto first = u16(at);
    const auto second = at <= SIZE_MAX - 2 ? u16(at + 2) : std::nullopt;
    if (!first || !second) return std::nullopt;
    return bigEndian_ ? std::uint32_t{*first} << 16 | *second : std::uint32_t{*second} << 16 | *first;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool bigEndian_;
};

}  // namespace

namespace {

std::span<const std::uint8_t> withoutPrefix(std::span<const std::uint8_t> exif) {
  if (exif.size() >= kExifPrefix.size() &&
      std::memcmp(exif.data(), kExifPrefix.data(), kExifPrefix.size()) == 0) {
    exif = exif.subspan(kExifPrefix.size());
  }
  return exif;
}

// Where the orientation's value lies in `exif` (a TIFF structure), and the
// structure's byte order; nullopt when it has no valid orientation entry.
struct OrientationEntry {
  std::size_t valueAt = 0;
  bool bigEndian = false;
  Orientation value = kNormalOrientation;
};

std::optional<OrientationEntry> findOrientation(std::span<const std::uint8_t> exif) {
  if (exif.size() < kTiffHeaderSize) return std::nullopt;
  bool bigEndian;
  if (exif[0] == 'I' && exif[1] == 'I') {
    bigEndian = false;
  } else if (exif[0] == 'M' && exif[1] == 'M') {
    bigEndian = true;
  } else {
    return std::nullopt;
  }
  const ExifCursor cursor(exif, bigEndian);
  const auto directory = cursor.u32(4);
  if (!directory) return std::nullopt;
  const auto count = cursor.u16(*directory);
  if (!count) return std::nullopt;
  // Each entry's offset is below 2^32 + 2 + 65535 x 12: no overflow.
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t entry = std::size_t{*directory} + 2 + i * kEntrySize;
    const auto tag = cursor.u16(entry);
    if (!tag) return std::nullopt;
    if (*tag != kOrientationTag) continue;
    const auto type = cursor.u16(entry + 2);
    const auto valueCount = cursor.u32(entry + 4);
    const auto value = cursor.u16(entry + 8);
    if (type != kShortType || valueCount != 1u || !value || *value < kNormalOrientation ||
        *value > kMaxOrientation) {
      return std::nullopt;
    }
    return OrientationEntry{entry + 8, bigEndian, *value};
  }
  return std::nullopt;
}

}  // namespace

Orientation exifOrientation(std::span<const std::uint8_t> exif) {
  const auto entry = findOrientation(withoutPrefix(exif));
  return entry ? entry->value : kNormalOrientation;
}

std::vector<std::uint8_t> exifAsStored(std::span<const std::uint8_t> exif) {
  const std::span<const std::uint8_t> tiff = withoutPrefix(exif);
  return {tiff.begin(), tiff.end()};
}

std::vector<std::uint8_t> exifAsShown(std::span<const std::uint8_t> exif) {
  std::vector<std::uint8_t> shown = exifAsStored(exif);
  if (const auto entry = findOrientation(shown)) {
    shown[entry->valueAt] = entry->bigEndian ? 0 : kNormalOrientation;
    shown[entry->valueAt + 1] = entry->bigEndian ? kNormalOrientation : 0;
  }
  return shown;
}

}  // namespace strivane::codecs::detail
