// Inside the engine only: copying finished rows into a canvas.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "render/simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace strivane::detail {

// Copies a finished row into the canvas. Rows of pictures far larger than
// the caches are streamed past them: stores that skip the cache write each
// byte once instead of reading the line in first.
class RowCopier {
 public:
  explicit RowCopier(bool stream) : stream_(stream && simdAllows(SimdLevel::Sse2)) {}
  ~RowCopier() {
#if defined(__SSE2__)
    if (stream_) _mm_sfence();
#endif
  }
  void copy(std::uint8_t* to, const std::uint8_t* from, std::size_t size) const {
#if defined(__SSE2__)
    if (stream_) {
      const std::size_t head = std::min(size, (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16);
      std::memcpy(to, from, head);
      std::size_t at = head;
      for (; at + 64 <= size; at += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + 48), d);
      }
      std::memcpy(to + at, from + at, size - at);
      return;
    }
#endif
    std::memcpy(to, from, size);
  }

 private:
  bool stream_;
};

}  // namespace strivane::detail
