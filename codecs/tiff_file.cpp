// libtiff's handlers on a TiffFile (tiff_file.h).
#include "codecs/tiff_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace strivane::codecs::detail {
namespace {

// libtiff's latest complaint: the one that stopped it. Earlier ones may
// have been harmless (a tag value it ignored).
extern "C" int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* file = static_cast<TiffFile*>(user);
  int used = module != nullptr ? std::snprintf(file->message, kTiffMessageBytes, "%s: ", module) : 0;
  // snprintf returns the length it wanted, so a module name that did not fit gives
  // kTiffMessageBytes or more. The complaint then starts at 0, over the cut prefix, and the size
  // passed below cannot wrap round.
  if (used < 0 || static_cast<std::size_t>(used) >= kTiffMessageBytes) used = 0;
  std::vsnprintf(file->message + used, kTiffMessageBytes - static_cast<std::size_t>(used), format, args);
  return 1;
}

// Returning 1 tells libtiff the warning is dealt with, so it does not go on to the global handler.
extern "C" int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// An exception must not unwind through libtiff's C code: it is kept in ioError, libtiff sees -1,
// and raise() throws it again once libtiff has returned.
extern "C" tmsize_t onTiffRead(thandle_t handle, void* out, tmsize_t n) {
  auto* file = static_cast<TiffFile*>(handle);
  if (n < 0) return -1;
  std::size_t got = 0;
  const auto want = static_cast<std::size_t>(n);
  if (file->source != nullptr) {
    const auto into = std::span(static_cast<std::uint8_t*>(out), want);
    if (!keepException(file->ioError, [&] { got = file->source->readAt(file->position, into); })) return -1;
  } else if (file->position < file->memory.size()) {
    // With 100 bytes held, position 90 and 20 wanted, 10 are copied and shortRead is set; at or
    // past the end nothing is copied.
    got = static_cast<std::size_t>(std::min<std::uint64_t>(want, file->memory.size() - file->position));
    std::memcpy(out, file->memory.data() + file->position, got);
  }
  if (got < want) file->shortRead = true;
  file->position += got;
  return static_cast<tmsize_t>(got);
}

extern "C" tmsize_t onTiffWrite(thandle_t handle, void* in, tmsize_t n) {
  auto* file = static_cast<TiffFile*>(handle);
  if (n < 0) return -1;
  const auto bytes = std::span(static_cast<const std::uint8_t*>(in), static_cast<std::size_t>(n));
  const bool written = keepException(file->ioError, [&] {
    // libtiff may leave a byte of padding past the end before a directory.
    static constexpr std::uint8_t kZeros[8] = {};
    // Afterwards size is at least position, which the subtraction for the overlap needs when
    // writing to memory. Size 13 and position 14 add one zero; longer gaps take up to 8 a turn.
    while (file->size < file->position) {
      const std::size_t gap = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof kZeros, file->position - file->size));
      if (file->sink != nullptr) {
        file->sink->writeAt(file->size, std::span(kZeros, gap));
      } else {
        file->memory.insert(file->memory.end(), kZeros, kZeros + gap);
      }
      file->size += gap;
    }
    if (file->sink != nullptr) {
      file->sink->writeAt(file->position, bytes);
    } else {
      const std::size_t at = static_cast<std::size_t>(file->position);
      // A write may start inside what is already there: 10 bytes at 96 of 100 replace 4 and append
      // 6.
      const std::size_t overlap = std::min(bytes.size(), file->memory.size() - at);
      if (overlap != 0) std::memcpy(file->memory.data() + at, bytes.data(), overlap);
      file->memory.insert(file->memory.end(), bytes.begin() + static_cast<std::ptrdiff_t>(overlap), bytes.end());
    }
  });
  if (!written) return -1;
  file->position += bytes.size();
  // Rewriting earlier bytes must not shrink the file.
  file->size = std::max(file->size, file->position);
  return n;
}

extern "C" toff_t onTiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<TiffFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->size;
  // Offsets come from the file: a sum past 2^63 is a broken file, and
  // fails as a seek libtiff cannot use.
  if (offset > std::numeric_limits<std::uint64_t>::max() / 2 - base) return static_cast<toff_t>(-1);
  // A position past the end is accepted: a read there gives 0 bytes, a write fills the gap first.
  file->position = base + offset;
  return file->position;
}

// Nothing is released here: the TiffFile belongs to the caller.
extern "C" int onTiffClose(thandle_t) { return 0; }
extern "C" toff_t onTiffSize(thandle_t handle) { return static_cast<TiffFile*>(handle)->size; }
// 0 means no mapping, so libtiff goes through onTiffRead instead.
extern "C" int onTiffMap(thandle_t, void**, toff_t*) { return 0; }
extern "C" void onTiffUnmap(thandle_t, void*, toff_t) {}

}  // namespace

tmsize_t writeTiffBytes(TiffFile& file, const void* bytes, tmsize_t n) {
  return onTiffWrite(&file, const_cast<void*>(bytes), n);
}

// libtiff keeps the address of `file`, which must therefore stay in place and outlive the handle.
// A failed open leaves tiff_ null for the caller to test.
TiffHandle::TiffHandle(TiffFile& file, const char* mode, const ReadLimits& limits) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) throw EOutOfMemory();
  TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &file);
  // No single allocation of libtiff's beyond the budget.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(std::min(kMaxPixelBytes, limits.memoryBytes)));
  tiff_ = TIFFClientOpenExt(file.name.c_str(), mode, &file, onTiffRead, onTiffWrite, onTiffSeek, onTiffClose,
                            onTiffSize, onTiffMap, onTiffUnmap, options);
  TIFFOpenOptionsFree(options);
}

[[noreturn]] void raise(const TiffFile& file, const std::string& name, const std::string& what) {
  // A failure of the source or sink comes first, since libtiff's own complaint would only be its
  // consequence.
  if (file.ioError) std::rethrow_exception(file.ioError);
  fail(name, ImageFormat::Tiff, file.shortRead ? CodecFailure::Truncated : CodecFailure::Corrupt,
       file.message[0] != '\0' ? file.message : what);
}

}  // namespace strivane::codecs::detail
