// libFuzzer target for the AVIF reader (see codec_fuzz.h).
#include "fuzz/codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return strivane::fuzz::fuzzCodec(strivane::codecs::ImageFormat::Avif, {data, size});
}
