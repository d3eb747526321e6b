// Streamed row copies for SSE2 (kernels.h): stores that skip the caches,
// 64 bytes a step from the first 16-byte boundary of the canvas row.
#include <cstring>

#include <emmintrin.h>

#include "render/kernels.h"

namespace strivane::detail {

void streamRowSse2(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  // An empty row may come as null pointers, which memcpy may not take.
  if (size == 0) return;
  const std::size_t toBoundary = (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16;
  const std::size_t head = toBoundary < size ? toBoundary : size;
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
}

void endStreamingSse2() { _mm_sfence(); }

}  // namespace strivane::detail
