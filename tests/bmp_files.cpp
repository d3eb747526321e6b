/*
 * Lays out BMP files field by field as bytes. The info header, masks and colour table are built
 * first in a buffer of their own, because its length gives the default pixel offset that the file
 * header in front has to hold. Filler, pixels, an optional cut and the patches then follow in that
 * order. The higher-level builders work out sizes and offsets from a shorter description and hand
 * them down to that same layout step, with pixel rows already padded and in stored order.
 */
#include "tests/bmp_files.h"

#include <algorithm>

namespace strivane::test {
namespace {

// Little-endian values appended to `out`.
void put16(Bytes& out, std::uint32_t value) {
  // The casts keep the low 16 bits, so a negative width in a 12-byte header is stored as two's
  // complement: -2 gives FE FF.
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

}  // namespace

Bytes bmpBytes(const BmpFields& fields) {
  Bytes info;
  put32(info, fields.headerSize);
  if (fields.headerSize == 12) {
    put16(info, static_cast<std::uint32_t>(fields.width));
    put16(info, static_cast<std::uint32_t>(fields.height));
    put16(info, fields.planes);
    put16(info, fields.bits);
  } else {
    put32(info, static_cast<std::uint32_t>(fields.width));
    put32(info, static_cast<std::uint32_t>(fields.height));
    put16(info, fields.planes);
    put16(info, fields.bits);
    put32(info, fields.compression);
    put32(info, fields.imageSize);
    put32(info, static_cast<std::uint32_t>(fields.xPelsPerMeter));
    put32(info, static_cast<std::uint32_t>(fields.yPelsPerMeter));
    put32(info, fields.coloursUsed);
    put32(info, fields.coloursImportant);
  }
  // Three masks take 12 bytes, so a header has room for them behind its first 40 bytes from a size
  // of 52 on. Below that they are added after the resize, which would otherwise cut them off.
  const bool masksInside = fields.headerSize >= 52;
  if (masksInside) {
    for (std::uint32_t mask : fields.masks) put32(info, mask);
  }
  // The rest of a larger header (colour space and the like) is zero; a
  // header claimed shorter than its fields is cut.
  info.resize(std::max<std::size_t>(info.size(), fields.headerSize), 0);
  info.resize(fields.headerSize);
  if (!masksInside) {
    for (std::uint32_t mask : fields.masks) put32(info, mask);
  }
  for (Colour c : fields.table) {
    info.push_back(blueOf(c));
    info.push_back(greenOf(c));
    info.push_back(redOf(c));
    if (fields.headerSize != 12) info.push_back(0);
  }
  // Masks and table are already in `info`: a 40-byte header with 5 colours gives 14 + 40 + 20 =
  // 74.
  const auto natural = static_cast<std::uint32_t>(14 + info.size());
  const std::uint32_t offBits = fields.offBits.value_or(natural);

  Bytes out(fields.signature.begin(), fields.signature.end());
  put32(out, fields.fileSize);
  put32(out, 0);  // reserved
  put32(out, offBits);
  out.insert(out.end(), info.begin(), info.end());
  // An offset smaller than what is already written stays a mere claim in the header: no filler is
  // added and the pixels follow the table.
  if (offBits > out.size()) out.resize(offBits, fields.padding);
  out.insert(out.end(), fields.pixels.begin(), fields.pixels.end());
  // The cut comes before the patches, so a patch must lie, with all its 4 bytes, inside the
  // shortened file.
  if (fields.cutTo) out.resize(*fields.cutTo);
  for (const auto& [at, value] : fields.patches) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out;
}

BmpHeader palettedHeader(std::int32_t width, std::int32_t height, std::vector<Colour> table) {
  BmpHeader header;
  header.width = width;
  header.height = height;
  header.bitCount = 8;
  // Read before the move below, which may leave `table` empty.
  header.coloursUsed = static_cast<std::uint32_t>(table.size());
  header.colourTable = std::move(table);
  return header;
}

std::size_t rowStride(std::int32_t width, int bitsPerPixel) {
  // Rounds the bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, 16 bytes.
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

Bytes bmpFile(const BmpHeader& h, const Bytes& pixelArray) {
  const std::int32_t rows = h.height < 0 ? -h.height : h.height;
  // Both sizes wrap at 32 bits, as the fields do, for a claimed picture
  // too large to hold.
  const std::uint32_t imageSize = static_cast<std::uint32_t>(rowStride(h.width, h.bitCount) * rows);
  // Masks are counted on top of the header size, which fits the 40-byte form: three masks and no
  // table give 14 + 40 + 12 = 66.
  const std::uint32_t offBits = static_cast<std::uint32_t>(14 + h.infoSize + 4 * h.masks.size() +
                                                           4 * h.colourTable.size() + h.bytesBeforePixels);
  BmpFields fields;
  fields.fileSize = offBits + imageSize;
  fields.headerSize = h.infoSize;
  fields.width = h.width;
  fields.height = h.height;
  fields.bits = h.bitCount;
  fields.compression = h.compression;
  fields.imageSize = imageSize;
  fields.xPelsPerMeter = h.xPelsPerMeter;
  fields.yPelsPerMeter = h.yPelsPerMeter;
  fields.coloursUsed = h.coloursUsed;
  fields.coloursImportant = h.coloursImportant;
  fields.masks = h.masks;
  fields.table = h.colourTable;
  fields.offBits = offBits;
  fields.padding = 0x5A;
  fields.pixels = pixelArray;
  return bmpBytes(fields);
}

Bytes pixelArrayOf(const Rows& rows, int bitsPerPixel, bool topDown) {
  // The first row sets the stride for the whole array. The resize after each row adds filler up to
  // that stride.
  const std::int32_t width = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  const std::size_t stride = rowStride(width, bitsPerPixel);
  Bytes out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Bottom-up order stores the last row first: of 3 rows, i = 0 takes rows[2].
    const std::vector<Colour>& row = rows[topDown ? i : rows.size() - 1 - i];
    const std::size_t start = out.size();
    for (Colour colour : row) {
      out.push_back(blueOf(colour));
      out.push_back(greenOf(colour));
      out.push_back(redOf(colour));
      if (bitsPerPixel == 32) out.push_back(0);
    }
    out.resize(start + stride, 0);
  }
  return out;
}

Bytes bmpOf(const Rows& rows, int bitsPerPixel, bool topDown, std::uint32_t coloursImportant) {
  BmpHeader header;
  header.width = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  // The sign has to agree with the row order given to pixelArrayOf below, or the picture would
  // read upside down.
  header.height = static_cast<std::int32_t>(rows.size()) * (topDown ? -1 : 1);
  header.bitCount = static_cast<std::uint16_t>(bitsPerPixel);
  header.coloursImportant = coloursImportant;
  return bmpFile(header, pixelArrayOf(rows, bitsPerPixel, topDown));
}

}  // namespace strivane::test
