#include "bmp/bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "errors/errors.h"

namespace strivane {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// Info headers of at least this size carry the three channel masks in their
// bytes 40 to 51; a 40-byte header with bit fields is followed by them.
constexpr std::uint32_t kHeaderWithMasksSize = 52;
constexpr std::size_t kMasksSize = 12;
// A picture holds at most this many colour-table entries: the most an 8-bit
// index can reach; larger tables are refused rather than cut.
constexpr std::uint32_t kMaxColours = 256;

enum Compression : std::uint32_t {
  kUncompressed = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
};

// ---------------------------------------------------------------------------
// Little-endian numbers through a bounds-checked cursor.

class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t u8() { return take(1)[0]; }
  std::uint16_t u16() {
    const std::uint8_t* p = take(2);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
  }
  std::uint32_t u32() {
    const std::uint8_t* p = take(4);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }
  std::int32_t s32() { return static_cast<std::int32_t>(u32()); }
  void skip(std::size_t n) { take(n); }

 private:
  // Every read is compared with the bytes left; running out is a file that
  // ends early.
  const std::uint8_t* take(std::size_t n) {
    if (n > bytes_.size() - position_) throw EReadError();
    const std::uint8_t* p = bytes_.data() + position_;
    position_ += n;
    return p;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void s32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }

 private:
  std::vector<std::uint8_t>& out_;
};

// ---------------------------------------------------------------------------
// Where the bytes come from: a sequential source, so that a file is read
// straight into the picture's store without a copy of the whole file.

class Input {
 public:
  virtual ~Input() = default;
  std::uint64_t position() const { return position_; }

  // Reads up to `n` bytes; fewer only at the end of the data.
  std::size_t readSome(std::uint8_t* out, std::size_t n) {
    const std::size_t got = doRead(out, n);
    position_ += got;
    return got;
  }
  // Reads exactly `n` bytes. Throws EReadError at the end of the data.
  void readExact(std::uint8_t* out, std::size_t n) {
    if (readSome(out, n) != n) throw EReadError();
  }
  // Moves on by `n` bytes; false when the data end first.
  bool skip(std::uint64_t n) {
    const std::uint64_t skipped = doSkip(n);
    position_ += skipped;
    return skipped == n;
  }
  // Bytes left, when known.
  virtual std::optional<std::uint64_t> remaining() const = 0;

 protected:
  virtual std::size_t doRead(std::uint8_t* out, std::size_t n) = 0;
  virtual std::uint64_t doSkip(std::uint64_t n) {
    std::array<std::uint8_t, 4096> sink;
    std::uint64_t done = 0;
    while (done < n) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, sink.size()));
      const std::size_t got = doRead(sink.data(), want);
      done += got;
      if (got < want) break;
    }
    return done;
  }

 private:
  std::uint64_t position_ = 0;
};

class SpanInput final : public Input {
 public:
  explicit SpanInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint64_t> remaining() const override { return bytes_.size() - offset_; }

 protected:
  std::size_t doRead(std::uint8_t* out, std::size_t n) override {
    const std::size_t got = std::min(n, bytes_.size() - offset_);
    if (got > 0) std::memcpy(out, bytes_.data() + offset_, got);
    offset_ += got;
    return got;
  }
  std::uint64_t doSkip(std::uint64_t n) override {
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - offset_));
    offset_ += got;
    return got;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

class FileInput final : public Input {
 public:
  // `size` is the file's size when it is a regular file.
  FileInput(int fd, std::optional<std::uint64_t> size) : fd_(fd), size_(size) {}
  std::optional<std::uint64_t> remaining() const override {
    if (!size_) return std::nullopt;
    return *size_ - std::min(*size_, position());
  }

 protected:
  std::size_t doRead(std::uint8_t* out, std::size_t n) override { return strivane::readSome(fd_, out, n); }
  std::uint64_t doSkip(std::uint64_t n) override {
    if (!size_) return Input::doSkip(n);
    const std::uint64_t got = std::min(n, *remaining());
    if (::lseek(fd_, static_cast<off_t>(position() + got), SEEK_SET) < 0) throw EReadError();
    return got;
  }

 private:
  int fd_;
  std::optional<std::uint64_t> size_;
};

// One byte at a time through a small buffer, for run-length data: memory
// stays small however long the data are.
class ByteStream {
 public:
  explicit ByteStream(Input& input) : input_(input) {}
  // The next byte, or -1 at the end of the data.
  int next() {
    if (position_ == filled_) {
      filled_ = input_.readSome(buffer_.data(), buffer_.size());
      position_ = 0;
      if (filled_ == 0) return -1;
    }
    return buffer_[position_++];
  }

 private:
  Input& input_;
  std::array<std::uint8_t, 65536> buffer_;
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
};

// ---------------------------------------------------------------------------
// The headers, validated in one place.

struct Header {
  PictureFormat format;
  std::uint32_t compression = kUncompressed;
  std::uint64_t pixelOffset = 0;
  std::uint64_t pixelBytes = 0;
};

bool isSupportedDepth(std::uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// One run of set bits (or none).
bool isContiguous(std::uint32_t mask) {
  if (mask == 0) return true;
  const std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

bool areUsableMasks(const ChannelMasks& m, int bitsPerPixel) {
  const std::uint32_t outside = bitsPerPixel == 16 ? 0xFFFF0000u : 0;
  for (std::uint32_t mask : {m.red, m.green, m.blue}) {
    if (!isContiguous(mask) || (mask & outside) != 0) return false;
  }
  return (m.red & m.green) == 0 && (m.red & m.blue) == 0 && (m.green & m.blue) == 0;
}

ChannelMasks readMasks(ByteCursor& cursor) {
  ChannelMasks masks;
  masks.red = cursor.u32();
  masks.green = cursor.u32();
  masks.blue = cursor.u32();
  return masks;
}

// Reads and checks the headers, masks and colour table, leaving `input` at
// the end of the colour table. nullopt for a file of 0 bytes.
std::optional<Header> readHeader(Input& input) {
  std::array<std::uint8_t, kFileHeaderSize> fileHeader;
  const std::size_t got = input.readSome(fileHeader.data(), fileHeader.size());
  if (got == 0) return std::nullopt;
  if (got < fileHeader.size()) throw withReason(EReadError(), "bmp: file ends inside the file header");
  ByteCursor file(fileHeader);
  if (file.u8() != 'B' || file.u8() != 'M') throw withReason(EInvalidGraphic(), "bmp: no BM signature");
  file.skip(4 + 2 + 2);  // bfSize and the reserved fields: not trusted
  const std::uint32_t offBits = file.u32();

  // The info header: its size, then the fields this reader uses (at most
  // the first 52 bytes). The rest of a larger header (colour space, gamma,
  // profile) is skipped, but must be in the file.
  std::array<std::uint8_t, kHeaderWithMasksSize> info{};
  input.readExact(info.data(), 4);
  const std::uint32_t headerSize = ByteCursor(info).u32();
  if (headerSize != kCoreHeaderSize && headerSize < kInfoHeaderSize) {
    throw withReason(EInvalidGraphic(), "bmp: info header size " + std::to_string(headerSize));
  }
  const std::uint32_t parsedSize = std::min(headerSize, kHeaderWithMasksSize);
  input.readExact(info.data() + 4, parsedSize - 4);
  if (!input.skip(headerSize - parsedSize)) throw withReason(EReadError(), "bmp: file ends inside the info header");
  ByteCursor cursor(std::span<const std::uint8_t>(info.data(), parsedSize));
  cursor.skip(4);

  Header header;
  PictureFormat& format = header.format;
  const bool core = headerSize == kCoreHeaderSize;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint16_t planes = 0;
  std::uint16_t bits = 0;
  std::uint32_t coloursUsed = 0;
  if (core) {
    // The core header's sizes are unsigned 16-bit; its rows are bottom up.
    width = cursor.u16();
    height = cursor.u16();
    planes = cursor.u16();
    bits = cursor.u16();
  } else {
    width = cursor.s32();
    height = cursor.s32();
    planes = cursor.u16();
    bits = cursor.u16();
    header.compression = cursor.u32();
    cursor.skip(4);  // biSizeImage: not trusted, the size follows from the others
    format.xPelsPerMeter = cursor.s32();
    format.yPelsPerMeter = cursor.s32();
    coloursUsed = cursor.u32();
    format.coloursImportant = cursor.u32();
  }

  if (width < 0) throw withReason(EOSError(EINVAL), "bmp: negative width " + std::to_string(width));
  if (height == std::numeric_limits<std::int32_t>::min()) throw withReason(EOSError(EINVAL), "bmp: height -2^31");
  if (height < 0) {
    format.rowOrder = RowOrder::TopDown;
    height = -height;
  }
  format.width = static_cast<std::int32_t>(width);
  format.height = static_cast<std::int32_t>(height);
  if (planes != 1) throw withReason(EInvalidGraphic(), "bmp: planes " + std::to_string(planes));
  if (!isSupportedDepth(bits)) throw withReason(EOSError(EINVAL), "bmp: bits per pixel " + std::to_string(bits));
  format.bitsPerPixel = bits;
  switch (header.compression) {
    case kUncompressed:
      break;
    case kRle8:
    case kRle4:
      // Run-length data are defined only bottom row first.
      if (bits != (header.compression == kRle8 ? 8 : 4)) {
        throw withReason(EOSError(EINVAL), "bmp: run-length data at " + std::to_string(bits) + " bits per pixel");
      }
      if (format.rowOrder == RowOrder::TopDown) throw withReason(EOSError(EINVAL), "bmp: run-length data top row first");
      break;
    case kBitFields:
      if (bits != 16 && bits != 32) {
        throw withReason(EOSError(EINVAL), "bmp: bit fields at " + std::to_string(bits) + " bits per pixel");
      }
      break;
    default:
      throw withReason(EOSError(EINVAL), "bmp: compression " + std::to_string(header.compression));
  }
  if (coloursUsed > kMaxColours) throw withReason(EOSError(EINVAL), "bmp: " + std::to_string(coloursUsed) + " colours used");

  if (header.compression == kBitFields) {
    if (headerSize >= kHeaderWithMasksSize) {
      format.masks = readMasks(cursor);
    } else {
      std::array<std::uint8_t, kMasksSize> masks;
      input.readExact(masks.data(), masks.size());
      ByteCursor maskCursor(masks);
      format.masks = readMasks(maskCursor);
    }
    if (!areUsableMasks(*format.masks, bits)) throw withReason(EOSError(EINVAL), "bmp: unusable channel masks");
  }

  // The colour table: biClrUsed entries, or a full table at 1, 4 and 8
  // bits when it says 0. A full table that would run into the pixel array
  // (bfOffBits) is cut there, as some writers store only the colours used.
  const std::size_t entrySize = core ? 3 : 4;
  std::size_t colours = coloursUsed;
  if (colours == 0 && bits <= 8) {
    colours = std::size_t{1} << bits;
    const std::uint64_t tableStart = input.position();
    if (offBits >= tableStart && offBits < tableStart + colours * entrySize) {
      colours = static_cast<std::size_t>((offBits - tableStart) / entrySize);
    }
  }
  std::array<std::uint8_t, kMaxColours * 4> table;
  input.readExact(table.data(), colours * entrySize);
  format.colourTable.resize(colours);
  for (std::size_t i = 0; i < colours; ++i) {
    const std::uint8_t* entry = table.data() + i * entrySize;  // blue, green, red (, 0)
    format.colourTable[i] = makeColour(entry[2], entry[1], entry[0]);
  }

  // The pixel array begins at bfOffBits; an offset pointing back into the
  // headers is taken to mean right after them.
  header.pixelOffset = std::max<std::uint64_t>(offBits, input.position());
  const std::uint64_t stride = *rowStrideFor(format.width, format.bitsPerPixel);
  const auto rows = static_cast<std::uint64_t>(format.height);
  header.pixelBytes = rows != 0 && stride > std::numeric_limits<std::uint64_t>::max() / rows
                          ? std::numeric_limits<std::uint64_t>::max()
                          : stride * rows;
  return header;
}

// ---------------------------------------------------------------------------
// Pixel data.

// Run-length data into the stored rows (bottom row first). Runs past the end
// of a row are cut at the row's end; a move or line end past the last row, a
// missing end-of-picture mark or data that end early end the decoding and
// keep what was decoded; pixels never reached keep index 0. Each step
// consumes input, so the work is bounded by the data and the picture.
void decodeRunLengths(Input& input, Picture& picture, bool fourBits) {
  std::span<std::uint8_t> store = picture.mutablePixelRows();
  const std::int64_t width = picture.width();
  const std::int64_t height = picture.height();
  const std::size_t stride = picture.rowStride();
  ByteStream bytes(input);
  std::int64_t x = 0;
  std::int64_t y = 0;
  auto put = [&](int index) {
    if (x < width) {
      std::uint8_t* row = store.data() + static_cast<std::size_t>(y) * stride;
      if (!fourBits) {
        row[x] = static_cast<std::uint8_t>(index);
      } else if ((x & 1) == 0) {
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0x0F) | index << 4);
      } else {
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & 0xF0) | index);
      }
      ++x;
    }
  };
  while (y < height) {
    const int count = bytes.next();
    const int value = bytes.next();
    if (value < 0) return;
    if (count > 0) {
      // An encoded run: at 4 bits the two halves of `value` alternate.
      for (int i = 0; i < count && x < width; ++i) {
        put(!fourBits ? value : (i & 1) == 0 ? value >> 4 : value & 0x0F);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of picture
        return;
      case 2: {  // move right and up
        const int dx = bytes.next();
        const int dy = bytes.next();
        if (dy < 0) return;
        x = std::min(x + dx, width);
        y += dy;
        break;
      }
      default: {  // `value` literal pixels, padded to a whole 16-bit word
        const int length = fourBits ? (value + 1) / 2 : value;
        int pixel = 0;
        for (int i = 0; i < length; ++i) {
          const int byte = bytes.next();
          if (byte < 0) return;
          if (!fourBits) {
            put(byte);
          } else {
            put(byte >> 4);
            if (++pixel < value) put(byte & 0x0F);
          }
          ++pixel;
        }
        if ((length & 1) != 0 && bytes.next() < 0) return;
        break;
      }
    }
  }
}

Picture decode(Input& input) {
  const std::optional<Header> header = readHeader(input);
  if (!header) return Picture();
  Picture picture = Picture::blank(header->format);
  if (picture.pixelRows().empty()) return picture;
  // Data that end before the pixel array leave every row as it is made.
  if (!input.skip(header->pixelOffset - input.position())) return picture;
  if (header->compression == kRle8 || header->compression == kRle4) {
    decodeRunLengths(input, picture, header->compression == kRle4);
  } else {
    // The stored rows in the file's order, straight into the store; a short
    // array fills them from the first one on.
    std::span<std::uint8_t> store = picture.mutablePixelRows();
    input.readSome(store.data(), store.size());
  }
  return picture;
}

BmpFileInfo inspect(Input& input) {
  BmpFileInfo info;
  const std::optional<Header> header = readHeader(input);
  if (!header) return info;
  info.format = header->format;
  info.pixelOffset = header->pixelOffset;
  info.pixelBytes = header->pixelBytes;
  const std::optional<std::uint64_t> left = input.remaining();
  const std::uint64_t available =
      left ? *left - std::min(*left, header->pixelOffset - input.position()) : 0;
  const bool compressed = header->compression == kRle8 || header->compression == kRle4;
  info.pixelBytesInFile = compressed ? available : std::min(available, header->pixelBytes);
  info.streamable = left.has_value() && header->compression == kUncompressed &&
                    (header->format.bitsPerPixel == 24 || header->format.bitsPerPixel == 32);
  return info;
}

// ---------------------------------------------------------------------------
// Files.

// A file whose first bytes were read before the reader was chosen.
class HeadThenFileInput final : public Input {
 public:
  HeadThenFileInput(std::span<const std::uint8_t> head, int fd) : head_(head), fd_(fd) {}
  std::optional<std::uint64_t> remaining() const override { return std::nullopt; }

 protected:
  std::size_t doRead(std::uint8_t* out, std::size_t n) override {
    const std::size_t fromHead = std::min(n, head_.size() - used_);
    if (fromHead > 0) std::memcpy(out, head_.data() + used_, fromHead);
    used_ += fromHead;
    return fromHead == n ? n : fromHead + strivane::readSome(fd_, out + fromHead, n - fromHead);
  }

 private:
  std::span<const std::uint8_t> head_;
  std::size_t used_ = 0;
  int fd_;
};

// Reads `file` from its first byte through `use(input)`.
template <typename Use>
auto withFileInput(const InputFile& file, Use use) {
  if (file.size && ::lseek(file.fd.get(), 0, SEEK_SET) < 0) throw EReadError();
  FileInput input(file.fd.get(), file.size);
  return use(input);
}

}  // namespace

// ---------------------------------------------------------------------------

Picture readBmpFile(const std::string& path) { return readBmp(openInputFile(path)); }

Picture readBmp(const InputFile& file) {
  return withFileInput(file, [](Input& input) { return decode(input); });
}

Picture readBmp(const InputFile& file, std::span<const std::uint8_t> head) {
  HeadThenFileInput input(head, file.fd.get());
  return decode(input);
}

Picture decodeBmp(std::span<const std::uint8_t> bytes) {
  SpanInput input(bytes);
  return decode(input);
}

BmpFileInfo inspectBmpFile(const std::string& path) { return inspectBmp(openInputFile(path)); }

BmpFileInfo inspectBmp(const InputFile& file) {
  return withFileInput(file, [](Input& input) { return inspect(input); });
}

BmpFileInfo inspectBmp(std::span<const std::uint8_t> bytes) {
  SpanInput input(bytes);
  return inspect(input);
}

std::vector<std::uint8_t> encodeBmpHeaders(const PictureFormat& format) {
  std::vector<std::uint8_t> out;
  if (format.width == 0 || format.height == 0) return out;
  const std::uint64_t stride = rowStrideFor(format.width, format.bitsPerPixel).value_or(0);
  const std::uint64_t pixelBytes = stride * static_cast<std::uint64_t>(format.height);
  const std::uint32_t offBits = static_cast<std::uint32_t>(
      kFileHeaderSize + kInfoHeaderSize + (format.masks ? kMasksSize : 0) + 4 * format.colourTable.size());
  // The size fields are 32-bit: a pixel array past 4 GiB saturates them
  // (readers take the size from the width and height).
  const auto saturated = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
  };
  out.reserve(offBits);
  ByteWriter w(out);
  w.u8('B');
  w.u8('M');
  w.u32(saturated(offBits + pixelBytes));  // bfSize
  w.u16(0);                                 // bfReserved1
  w.u16(0);                                 // bfReserved2
  w.u32(offBits);
  w.u32(kInfoHeaderSize);
  w.s32(format.width);
  w.s32(format.rowOrder == RowOrder::TopDown ? -format.height : format.height);
  w.u16(1);  // biPlanes
  w.u16(static_cast<std::uint16_t>(format.bitsPerPixel));
  w.u32(format.masks ? kBitFields : kUncompressed);
  w.u32(saturated(pixelBytes));  // biSizeImage
  w.s32(format.xPelsPerMeter);
  w.s32(format.yPelsPerMeter);
  w.u32(static_cast<std::uint32_t>(format.colourTable.size()));  // biClrUsed
  w.u32(format.coloursImportant);
  if (format.masks) {
    w.u32(format.masks->red);
    w.u32(format.masks->green);
    w.u32(format.masks->blue);
  }
  for (const Colour colour : format.colourTable) {
    w.u8(blueOf(colour));
    w.u8(greenOf(colour));
    w.u8(redOf(colour));
    w.u8(0);
  }
  return out;
}

std::vector<std::uint8_t> encodeBmp(const Picture& picture) {
  std::vector<std::uint8_t> out = encodeBmpHeaders(picture.format());
  if (out.empty()) return out;
  const std::span<const std::uint8_t> rows = picture.pixelRows();
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

void writeBmpFile(const Picture& picture, const std::string& path) {
  const std::vector<std::uint8_t> headers = picture.empty() ? std::vector<std::uint8_t>() : encodeBmpHeaders(picture.format());
  const std::span<const std::uint8_t> rows = picture.empty() ? std::span<const std::uint8_t>() : picture.pixelRows();
  ReplacingFileWriter file(path, headers.size() + rows.size());
  file.write(headers);
  file.write(rows);
  file.commit();
}

}  // namespace strivane
