// EXIF blocks: the orientation tag read through a bounds-checked cursor,
// and a block made of a TIFF file's own directories. An EXIF block is a
// small TIFF structure: a byte-order mark, the offset of the first
// directory, and there 12-byte entries of which the orientation (tag
// 0x0112, one SHORT) is the only one read.
#include <algorithm>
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

// ---------------------------------------------------------------------------
// A TIFF file's EXIF.
//
// Its directory holds the descriptive entries EXIF puts in a block's first
// directory, and points at its EXIF and GPS directories. The block made
// of them keeps the file's byte order, so every value is copied as its
// bytes: the first directory (the entries kept, in the file's order), its
// values, then each directory pointed at and its values, every value on
// an even offset.

namespace {

// The entries that point at other directories.
constexpr std::uint16_t kExifDirectoryTag = 0x8769;
constexpr std::uint16_t kGpsDirectoryTag = 0x8825;
constexpr std::uint16_t kInteroperabilityTag = 0xA005;

// The first directory's entries a block carries: the orientation, image
// description, make, model, software, date, artist and copyright, and the
// two directories. The resolution is left out: the file written states
// its own.
constexpr std::uint16_t kDescriptiveTags[] = {0x010E, 0x010F, 0x0110, kOrientationTag, 0x0131,
                                              0x0132, 0x013B, 0x8298, kExifDirectoryTag, kGpsDirectoryTag};

// A pointer is one LONG, or one IFD (the type TIFF later gave offsets).
constexpr std::uint16_t kLongType = 4;
constexpr std::uint16_t kIfdType = 13;
constexpr std::uint16_t kRationalType = 5;
constexpr std::uint16_t kSignedRationalType = 10;
// BigTIFF says 43 and lays its directories out otherwise.
constexpr std::uint16_t kClassicTiffMagic = 42;

// Bytes of one value of each TIFF type (1 to 13); 0 for a type unknown.
std::size_t typeBytes(std::uint16_t type) {
  static constexpr std::uint8_t kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < std::size(kBytes) ? kBytes[type] : 0;
}

// A value of at most 4 bytes sits in its entry, any longer one elsewhere.
constexpr std::size_t kInlineValueBytes = 4;
constexpr std::size_t kDirectoryCountBytes = 2;
constexpr std::size_t kNextDirectoryBytes = 4;

// Reads a classic TIFF file's directories within kMaxTiffExifBytes: what
// the block would hold counts as it is read, and a directory or value
// past it, or past the file, is left out.
class DirectoryReader {
 public:
  DirectoryReader(const TiffBytes& read, bool bigEndian) : read_(read), bigEndian_(bigEndian) {}

  std::uint16_t u16(const std::uint8_t* p) const {
    return static_cast<std::uint16_t>(bigEndian_ ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return bigEndian_ ? std::uint32_t{u16(p)} << 16 | u16(p + 2) : std::uint32_t{u16(p + 2)} << 16 | u16(p);
  }

  // The entries of the directory at `offset` that `keep` accepts; nullopt
  // when the directory cannot be read.
  template <typename Keep>
  std::optional<std::vector<ExifEntry>> directory(std::uint64_t offset, Keep keep) {
    std::array<std::uint8_t, kDirectoryCountBytes> countBytes{};
    if (!take(kDirectoryCountBytes) || !read_(offset, countBytes)) return std::nullopt;
    const std::size_t count = u16(countBytes.data());
    // At most 65535 entries of 12 bytes: the product cannot overflow.
    if (!take(count * kEntrySize)) return std::nullopt;
    std::vector<std::uint8_t> table(count * kEntrySize);
    if (!read_(offset + kDirectoryCountBytes, table)) return std::nullopt;
    std::vector<ExifEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = table.data() + i * kEntrySize;
      ExifEntry raw{u16(entry), u16(entry + 2), u32(entry + 4), {}};
      if (!keep(raw.tag)) continue;
      // Checked sizes: a type of at most 8 bytes, a count below 2^32.
      const std::uint64_t bytes = std::uint64_t{typeBytes(raw.type)} * raw.count;
      if (bytes == 0 || !take(bytes)) continue;
      raw.value.resize(static_cast<std::size_t>(bytes));
      if (bytes <= kInlineValueBytes) {
        std::memcpy(raw.value.data(), entry + 8, raw.value.size());
      } else if (!read_(u32(entry + 8), raw.value)) {
        continue;
      }
      entries.push_back(std::move(raw));
    }
    return entries;
  }

 private:
  // Counts `bytes` more against the limit; false past it.
  bool take(std::uint64_t bytes) {
    if (bytes > kMaxTiffExifBytes - taken_) return false;
    taken_ += static_cast<std::size_t>(bytes);
    return true;
  }

  const TiffBytes& read_;
  bool bigEndian_;
  std::size_t taken_ = 0;
};

// A value's bytes in the other byte order: each number reversed (a
// rational is two LONGs, every other type numbers of its own size).
std::vector<std::uint8_t> swapped(const ExifEntry& entry) {
  const bool rational = entry.type == kRationalType || entry.type == kSignedRationalType;
  const std::size_t unit = rational ? 4 : typeBytes(entry.type);
  std::vector<std::uint8_t> value = entry.value;
  if (unit <= 1) return value;
  for (std::size_t at = 0; at + unit <= value.size(); at += unit) {
    std::reverse(value.begin() + static_cast<std::ptrdiff_t>(at), value.begin() + static_cast<std::ptrdiff_t>(at + unit));
  }
  return value;
}

// Writes numbers in the block's byte order; offsets count from `base`,
// where the first byte written will lie in the file.
class BlockWriter {
 public:
  explicit BlockWriter(bool bigEndian, std::uint64_t base = 0) : bigEndian_(bigEndian), base_(base) {}
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  void u16(std::uint16_t v) {
    const std::uint8_t high = static_cast<std::uint8_t>(v >> 8);
    const std::uint8_t low = static_cast<std::uint8_t>(v & 0xFF);
    bytes_.push_back(bigEndian_ ? high : low);
    bytes_.push_back(bigEndian_ ? low : high);
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(bigEndian_ ? v >> 16 : v & 0xFFFF));
    u16(static_cast<std::uint16_t>(bigEndian_ ? v & 0xFFFF : v >> 16));
  }
  void putU32At(std::size_t at, std::uint32_t v) {
    BlockWriter word(bigEndian_);
    word.u32(v);
    std::copy(word.bytes_.begin(), word.bytes_.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Appends a directory of `entries` and their values, which are stored
  // in the other byte order when `swap`; returns where each entry's value
  // field lies, to point the directories' entries later.
  std::vector<std::size_t> directory(const std::vector<ExifEntry>& entries, bool swap = false) {
    const std::size_t start = bytes_.size();
    const std::size_t valuesAt = start + kDirectoryCountBytes + entries.size() * kEntrySize + kNextDirectoryBytes;
    std::size_t next = valuesAt;
    std::vector<std::size_t> fields;
    std::vector<std::vector<std::uint8_t>> values;
    u16(static_cast<std::uint16_t>(entries.size()));
    for (const ExifEntry& entry : entries) {
      values.push_back(swap ? swapped(entry) : entry.value);
      const std::vector<std::uint8_t>& value = values.back();
      u16(entry.tag);
      u16(entry.type);
      u32(entry.count);
      fields.push_back(bytes_.size());
      if (value.size() <= kInlineValueBytes) {
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        bytes_.resize(bytes_.size() + kInlineValueBytes - value.size(), 0);
      } else {
        // Within kMaxTiffExifBytes of a base below 2^32 (checked by the
        // caller): a 32-bit offset.
        u32(static_cast<std::uint32_t>(base_ + next));
        next += value.size() + value.size() % 2;
      }
    }
    u32(0);
    for (const std::vector<std::uint8_t>& value : values) {
      if (value.size() <= kInlineValueBytes) continue;
      bytes_.insert(bytes_.end(), value.begin(), value.end());
      if (value.size() % 2 != 0) bytes_.push_back(0);
    }
    return fields;
  }

 private:
  bool bigEndian_;
  std::uint64_t base_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::optional<ExifDirectories> readExifDirectories(const TiffBytes& read, std::uint64_t directory) {
  std::array<std::uint8_t, kTiffHeaderSize> header{};
  if (!read(0, header)) return std::nullopt;
  const bool bigEndian = header[0] == 'M';
  if ((header[0] != 'I' && header[0] != 'M') || header[1] != header[0]) return std::nullopt;
  DirectoryReader reader(read, bigEndian);
  if (reader.u16(header.data() + 2) != kClassicTiffMagic) return std::nullopt;
  if (directory == kFirstDirectory) directory = reader.u32(header.data() + 4);

  const auto isDescriptive = [](std::uint16_t tag) {
    return std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), tag) != std::end(kDescriptiveTags);
  };
  auto first = reader.directory(directory, isDescriptive);
  if (!first) return std::nullopt;
  // The directories pointed at, read whole but the interoperability
  // directory; a pointer that leads nowhere is dropped.
  ExifDirectories found;
  found.bigEndian = bigEndian;
  for (ExifEntry& entry : *first) {
    if (entry.tag == kExifDirectoryTag || entry.tag == kGpsDirectoryTag) {
      if ((entry.type != kLongType && entry.type != kIfdType) || entry.count != 1) continue;
      // A directory pointed at points nowhere in the block: its own
      // pointers (interoperability, or one back) are dropped.
      auto entries = reader.directory(reader.u32(entry.value.data()), [](std::uint16_t tag) {
        return tag != kInteroperabilityTag && tag != kExifDirectoryTag && tag != kGpsDirectoryTag;
      });
      if (!entries || entries->empty()) continue;
      (entry.tag == kExifDirectoryTag ? found.exif : found.gps) = std::move(*entries);
    }
    found.first.push_back(std::move(entry));
  }
  return found;
}

std::optional<ExifDirectories> readExifBlock(std::span<const std::uint8_t> exif) {
  const std::span<const std::uint8_t> tiff = withoutPrefix(exif);
  return readExifDirectories(
      [&](std::uint64_t at, std::span<std::uint8_t> out) {
        if (at > tiff.size() || tiff.size() - at < out.size()) return false;
        std::copy_n(tiff.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        return true;
      },
      kFirstDirectory);
}

std::vector<std::uint8_t> exifDirectoryBytes(const std::vector<ExifEntry>& entries, bool fromBigEndian,
                                             bool toBigEndian, std::uint64_t base) {
  BlockWriter out(toBigEndian, base);
  out.directory(entries, fromBigEndian != toBigEndian);
  return std::move(out.bytes());
}

std::vector<std::uint8_t> exifOfTiff(const TiffBytes& read, std::uint64_t directory) {
  const auto found = readExifDirectories(read, directory);
  // The orientation alone says nothing the picture does not: no block.
  if (!found || std::all_of(found->first.begin(), found->first.end(),
                            [](const ExifEntry& e) { return e.tag == kOrientationTag; })) {
    return {};
  }
  BlockWriter block(found->bigEndian);
  const std::uint8_t order = found->bigEndian ? 'M' : 'I';
  block.bytes() = {order, order};
  block.u16(kClassicTiffMagic);
  block.u32(kTiffHeaderSize);
  const std::vector<std::size_t> fields = block.directory(found->first);
  for (const auto& pointed : {std::pair{kExifDirectoryTag, &found->exif}, std::pair{kGpsDirectoryTag, &found->gps}}) {
    const std::uint16_t tag = pointed.first;
    const std::vector<ExifEntry>* entries = pointed.second;
    const auto entry = std::find_if(found->first.begin(), found->first.end(), [&](const ExifEntry& e) { return e.tag == tag; });
    if (entry == found->first.end()) continue;
    const std::size_t field = fields[static_cast<std::size_t>(entry - found->first.begin())];
    block.putU32At(field, static_cast<std::uint32_t>(block.bytes().size()));
    block.directory(*entries);
  }
  return std::move(block.bytes());
}

}  // namespace strivane::codecs::detail
