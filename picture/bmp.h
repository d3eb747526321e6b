// BMP files: reading any BMP file into a Picture, and writing a Picture as
// a BMP file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace strivane {

// Reads the BMP file at `path` (opened for reading only). A file of 0 bytes
// gives the empty picture.
// Throws EFOpenError (full path and the system's text) when the file cannot
// be opened, and whatever decodeBmp() throws.
Picture readBmpFile(const std::string& path);

// Decodes the bytes of a whole BMP file.
// Throws EReadError for 1 to 13 bytes or data ending inside the masks or
// colour table, EInvalidGraphic for a wrong signature or planes value,
// EOSError for a header no picture can be made for.
Picture decodeBmp(std::span<const std::uint8_t> bytes);

// The bytes of `picture` as a BMP file; nothing for the empty picture.
std::vector<std::uint8_t> encodeBmp(const Picture& picture);

// Writes `picture` as a BMP file at `path`. The old file, if any, is
// replaced only once the new one is complete; on failure it is untouched.
// Throws EFCreateError (full path and the system's text), EWriteError.
void writeBmpFile(const Picture& picture, const std::string& path);

}  // namespace strivane
