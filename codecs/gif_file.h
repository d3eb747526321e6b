// Inside the codecs: what the GIF reader (gif.cpp) and writer
// (gif_write.cpp) share.
#pragma once

#include <gif_lib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/internal.h"

namespace strivane::codecs::detail {

// XMP rides in an application extension whose packet is stored raw rather
// than in sub-blocks: its own bytes are read as sub-block lengths, and a
// trailer of 1, 255, 254, ..., 1, 0 (257 bytes, then the extension's
// ending zero) brings any such reading to the end. A packet of UTF-8 has
// no zero byte, which would end the extension early.
inline constexpr GifByteType kXmpApplication[] = {'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'};
inline constexpr std::size_t kXmpTrailerBytes = 257;

inline std::array<std::uint8_t, kXmpTrailerBytes> xmpTrailer() {
  std::array<std::uint8_t, kXmpTrailerBytes> trailer{};
  trailer[0] = 1;
  for (std::size_t i = 1; i < kXmpTrailerBytes; ++i) trailer[i] = static_cast<std::uint8_t>(kXmpTrailerBytes - 1 - i);
  return trailer;
}

// giflib's text for its error `code`.
std::string gifErrorText(int code);

}  // namespace strivane::codecs::detail
