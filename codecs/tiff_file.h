// Inside the codecs: the file as libtiff sees it, for the TIFF reader
// (tiff.cpp) and writer (tiff_write.cpp). libtiff reads and writes through
// handlers on a TiffFile (tiff_file.cpp): a source's positioned reads, a
// sink's positioned writes, or memory; its errors come through a per-file
// handler (no global state, no longjmp).
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "codecs/internal.h"

namespace strivane::codecs::detail {

// Room for libtiff's latest complaint.
inline constexpr std::size_t kTiffMessageBytes = 200;
// Samples of 8 bits.
inline constexpr std::uint16_t kTiffByteBits = 8;

// The file libtiff sees: the source's positioned reads, a file held in
// memory, or (when writing) a sink or memory.
struct TiffFile {
  std::string name;
  ByteSource* source = nullptr;     // reading in place
  ByteSink* sink = nullptr;         // writing in place
  std::vector<std::uint8_t> memory; // reading or writing in memory
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  bool shortRead = false;
  std::exception_ptr ioError;
  char message[kTiffMessageBytes] = {};
};

// A libtiff handle on a TiffFile, closed on every path.
class TiffHandle {
 public:
  // Opens `file` ("r" or "w"), no single allocation of libtiff's beyond
  // `limits`. get() is null when libtiff cannot.
  TiffHandle(TiffFile& file, const char* mode, const ReadLimits& limits = {});
  ~TiffHandle() {
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  TIFF* get() const { return tiff_; }
  // Closes now, so that a failure to write the directory can be seen.
  void close() {
    TIFFClose(tiff_);
    tiff_ = nullptr;
  }

 private:
  TIFF* tiff_ = nullptr;
};

// Writes `n` bytes at the file's position, as libtiff's own writes go:
// returns n, or -1 when the sink failed (file.ioError then holds why).
tmsize_t writeTiffBytes(TiffFile& file, const void* bytes, tmsize_t n);

// Fails for `name` with libtiff's latest complaint when it made one, else
// `what`: rethrows the source's or sink's own error first, and reports a
// file that ended early as truncated.
[[noreturn]] void raise(const TiffFile& file, const std::string& name, const std::string& what);

}  // namespace strivane::codecs::detail
