// Inside the engine only: copying finished rows into a canvas.
#pragma once

#include <cstdint>
#include <cstring>

#include "render/kernels.h"

namespace strivane::detail {

// Copies a finished row into the canvas. Rows of pictures far larger than
// the caches are streamed past them (the streamRow kernel): stores that
// skip the cache write each byte once instead of reading the line in first.
class RowCopier {
 public:
  explicit RowCopier(bool stream) : stream_(stream) {}
  ~RowCopier() {
    if (stream_) kernels().endStreaming();
  }

  void copy(std::uint8_t* to, const std::uint8_t* from, std::size_t size) const {
    if (stream_) {
      kernels().streamRow(to, from, size);
    } else {
      std::memcpy(to, from, size);
    }
  }

 private:
  bool stream_;
};

}  // namespace strivane::detail
