// BMP files: reading any BMP file into a Picture, and writing a Picture as
// a BMP file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file/file.h"
#include "picture/picture.h"

namespace strivane {

// Reads the BMP file at `path` (opened for reading only). A file of 0 bytes
// gives the empty picture.
// Throws EFOpenError (full path and the system's text) when the file cannot
// be opened, and whatever decodeBmp() throws.
Picture readBmpFile(const std::string& path);

// The same for a file already open: reads it from its first byte (a regular
// file is read from offset 0 whatever its position; any other file from
// where it stands).
Picture readBmp(const InputFile& file);
// The same for a file that is not regular (a pipe) from which the first
// bytes, `head`, have already been read: the file's bytes are `head` and
// then what follows where it stands.
Picture readBmp(const InputFile& file, std::span<const std::uint8_t> head);

// Decodes the bytes of a whole BMP file.
// Throws EReadError for 1 to 13 bytes or data ending inside the masks or
// colour table, EInvalidGraphic for a wrong signature or planes value,
// EOSError for a header no picture can be made for.
//
// Accepted: the 12-byte core header and info headers of 40 bytes or more;
// 1, 4, 8, 16, 24 and 32 bits per pixel; uncompressed, bit fields (16 and 32
// bits) and run-length data (8 bits with compression 1, 4 bits with
// compression 2, rows stored bottom row first). A run-length file gives an
// uncompressed picture of the same bits per pixel and colour table; pixels
// the runs skip or never reach hold index 0. Also:
// - EReadError when the file ends inside its info header;
// - EInvalidGraphic for an info header size that is neither 12 nor >= 40;
// - EOSError(EINVAL) for a negative width, a height of -2^31, an unknown
//   bits-per-pixel or compression value, run-length data stored top row
//   first, masks that are not one run of bits each, overlap or lie outside
//   the pixel, and more than 256 colours;
// - EOSError(ENOMEM) for a picture larger than kMaxPixelBytes.
Picture decodeBmp(std::span<const std::uint8_t> bytes);

// The bytes of `picture` as a BMP file; nothing for the empty picture.
std::vector<std::uint8_t> encodeBmp(const Picture& picture);

// Writes `picture` as a BMP file at `path`. The old file, if any, is
// replaced only once the new one is complete; on failure it is untouched.
// Throws EFCreateError (full path and the system's text), EWriteError.
void writeBmpFile(const Picture& picture, const std::string& path);

// ---------------------------------------------------------------------------
// For reading and writing large pictures band by band.

// What the headers of a BMP file say.
struct BmpFileInfo {
  // The format of the picture readBmpFile() would give (for a file of 0
  // bytes, the empty picture's).
  PictureFormat format;
  // Where the pixel array begins, in bytes from the start of the file.
  std::uint64_t pixelOffset = 0;
  // Bytes of the picture's pixel rows: row stride x height. May exceed
  // kMaxPixelBytes, in which case readBmpFile() refuses the file.
  std::uint64_t pixelBytes = 0;
  // Bytes of pixel data the file holds from pixelOffset on; for an
  // uncompressed file at most pixelBytes. Stored rows the file does not
  // reach read as zero bytes. 0 when the size is not known (not a regular
  // file).
  std::uint64_t pixelBytesInFile = 0;
  // True for an uncompressed 24- or 32-bit regular file without bit
  // fields: its pixel array is then exactly the picture's pixel rows
  // (format.rowOrder, row stride bytes each, pixels as blue, green, red
  // (, unused)), of which the first pixelBytesInFile are in the file.
  bool streamable = false;
};

// Reads only the headers of the BMP file at `path`.
// Throws what readBmpFile() throws, except EOSError(ENOMEM) for size.
BmpFileInfo inspectBmpFile(const std::string& path);
BmpFileInfo inspectBmp(const InputFile& file);

// The same for the bytes of a whole file (pixelBytesInFile counts what
// `bytes` holds).
BmpFileInfo inspectBmp(std::span<const std::uint8_t> bytes);

// Exactly the bytes encodeBmp() writes before the pixel rows of a picture of
// `format` (file header, info header, masks, colour table); nothing when the
// width or height is 0. Requires isValidFormat(format).
std::vector<std::uint8_t> encodeBmpHeaders(const PictureFormat& format);

}  // namespace strivane
