// The body of the codec fuzzers, one target per format (png_fuzzer.cpp and
// its siblings): any bytes either fail with ECodecError or give rows that
// are written in the same format and in PNG and read back, exactly for
// the lossless ones.
//
// Input that does not start with the format's signature gets it put in
// front, so that every input reaches the format's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/codecs.h"

namespace strivane::fuzz {

int fuzzCodec(codecs::ImageFormat format, std::span<const std::uint8_t> data);

}  // namespace strivane::fuzz
