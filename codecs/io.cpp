// Byte sources and sinks, the codec error and the size check.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "codecs/internal.h"

namespace strivane::codecs {
namespace {

// A name or a library's message on one line: control characters (a newline
// in a file name, a library's trailing "\n") become "?", trailing ones go.
std::string oneLine(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x20) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, so each byte of a
    // UTF-8 letter would count as a control character and turn into "?".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// "FORMAT: cause", on one line.
std::string codecText(std::optional<ImageFormat> format, std::string_view cause) {
  std::string text(format ? std::string(formatName(*format)) : translated("unknown format"));
  text += ": ";
  text += oneLine(cause);
  return text;
}

// read() and pread() until `out` is full, the data end or the system fails.
template <typename ReadSome>
std::size_t readFully(std::span<std::uint8_t> out, ReadSome readSome) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = readSome(out.data() + done, out.size() - done, done);
    // A signal that interrupts the call before any data came is no failure. The same request is
    // made again, with `done` unchanged.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError();
    // Zero bytes mean the end of the data. A result shorter than `out` therefore means the end was
    // reached, which readAll relies on to stop.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The offset of a regular file's current position, or nullopt for anything
// else (a pipe, a terminal), where only sequential access works.
std::optional<std::uint64_t> regularFileStart(int fd, struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  // Moving by 0 from the current position only asks where the descriptor stands and changes
  // nothing.
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) return std::nullopt;
  return static_cast<std::uint64_t>(position);
}

}  // namespace

// Names for messages, not keys for formatNamed: "JPEG XL" is not found there, where that format is
// called "jxl".
std::string_view formatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::Heif:
      return "HEIF";
    case ImageFormat::Avif:
      return "AVIF";
    case ImageFormat::Jxl:
      return "JPEG XL";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "?";
}

// Looks up a name without its dot, in either case: "JPG" and "jpeg" both give Jpeg. An empty or
// unknown name gives nullopt.
std::optional<ImageFormat> formatNamed(std::string_view name) {
  std::string lower(name);
  // Only A to Z are lowered, by arithmetic, so the result does not depend on the locale and other
  // bytes stay as they are.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  static constexpr std::pair<std::string_view, ImageFormat> kNames[] = {
      {"bmp", ImageFormat::Bmp},   {"png", ImageFormat::Png},   {"jpeg", ImageFormat::Jpeg},
      {"jpg", ImageFormat::Jpeg},  {"tiff", ImageFormat::Tiff}, {"tif", ImageFormat::Tiff},
      {"webp", ImageFormat::WebP}, {"gif", ImageFormat::Gif},   {"heif", ImageFormat::Heif},
      {"heic", ImageFormat::Heif}, {"avif", ImageFormat::Avif}, {"jxl", ImageFormat::Jxl},
  };
  for (const auto& [text, format] : kNames) {
    if (lower == text) return format;
  }
  return std::nullopt;
}

// The search for the dot starts after the last slash, so the dot in "a.b/picture" is not taken for
// an extension. "picture." has an empty extension, which matches no format.
std::optional<ImageFormat> formatOfExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  // A name that is all extension (".png") is a hidden file with no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return formatNamed(base.substr(dot + 1));
}

// Tells a missing extension from an unknown one: "out" and ".png" give BMP, "out.txt" gives
// nullopt, and "out.jpg" gives Jpeg.
std::optional<ImageFormat> formatToWrite(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return ImageFormat::Bmp;
  return formatOfExtension(path);
}

// Each extension returned here, without its dot, is in formatNamed's table under the same format,
// so a file named with it is recognised again. Keep the two in step when a format is added.
std::string_view extensionOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Bmp:
      return ".bmp";
    case ImageFormat::Png:
      return ".png";
    case ImageFormat::Jpeg:
      return ".jpg";
    case ImageFormat::Tiff:
      return ".tif";
    case ImageFormat::WebP:
      return ".webp";
    case ImageFormat::Gif:
      return ".gif";
    case ImageFormat::Heif:
      return ".heic";
    case ImageFormat::Avif:
      return ".avif";
    case ImageFormat::Jxl:
      return ".jxl";
  }
  return "";
}

ECodecError::ECodecError(std::string_view name, std::optional<ImageFormat> format,
                         CodecFailure failure, std::string_view cause)
    : Exception(oneLine(name) + ": " + codecText(format, cause)),
      format_(format),
      failure_(failure),
      text_(codecText(format, cause)) {
  // The subject keeps the name as it was given, so it can still identify the file. Only the
  // message text goes through oneLine. text_ holds the cause without the name, while the base
  // class's message has both.
  setSubject({Subject::Kind::File, std::string(name)});
}

// The default for sources that can only be read in sequence. Calling it is an error in the
// program, hence logic_error and not a codec or read error.
std::size_t ByteSource::readAt(std::uint64_t, std::span<std::uint8_t>) {
  throw std::logic_error("ByteSource::readAt on a source without positioned reads");
}

void ByteSink::writeAt(std::uint64_t, std::span<const std::uint8_t>) {
  throw std::logic_error("ByteSink::writeAt on a sink without positioned writes");
}

// Offsets and size count from where the descriptor stands now, not from the start of the file. A
// 100-byte file already read to byte 40 has start_ 40 and size_ 60.
FileDescriptorSource::FileDescriptorSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw EReadError();
  start_ = regularFileStart(fd_, info);
  if (start_) {
    const auto length = static_cast<std::uint64_t>(info.st_size);
    // The position may lie past the end of the file. The unsigned subtraction would then wrap to a
    // huge size, so the size is 0 instead.
    size_ = length > *start_ ? length - *start_ : 0;
  }
}

std::size_t FileDescriptorSource::read(std::span<std::uint8_t> out) {
  // The running count is ignored because read() moves the descriptor's own position. The pread()
  // in readAt does not, and has to add it.
  return readFully(out, [&](std::uint8_t* p, std::size_t n, std::size_t) { return ::read(fd_, p, n); });
}

std::optional<std::uint64_t> FileDescriptorSource::size() const { return size_; }

std::size_t FileDescriptorSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!start_) throw std::logic_error("FileDescriptorSource::readAt on a pipe");
  // Offsets past what off_t holds read as the end of the file.
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // The limit is reduced by the start and the length before comparing, so that the sum start +
  // offset + done below stays within off_t.
  if (offset > kMaxOffset - *start_ - out.size()) return 0;
  // pread() leaves the descriptor's position alone, so readAt can be mixed with read() without
  // disturbing the sequential reading.
  return readFully(out, [&](std::uint8_t* p, std::size_t n, std::size_t done) {
    return ::pread(fd_, p, n, static_cast<off_t>(*start_ + offset + done));
  });
}

MemorySource::MemorySource(std::span<const std::uint8_t> bytes, std::string name)
    : bytes_(bytes), name_(std::move(name)) {}

std::size_t MemorySource::read(std::span<std::uint8_t> out) {
  // position_ never passes the size of bytes_, so the subtraction cannot wrap. At the end n is 0,
  // and memcpy is skipped because an empty span may hold a null pointer.
  const std::size_t n = std::min(out.size(), bytes_.size() - position_);
  if (n != 0) std::memcpy(out.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

// Independent of position_, so it does not affect what read() returns next. An offset at or past
// the end yields 0 bytes, and a range that crosses the end is cut short.
std::size_t MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  if (n != 0) std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

FileDescriptorSink::FileDescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw EWriteError::ofSystem(errno);
  start_ = regularFileStart(fd_, info);
}

// write() may take only part of the data, as pipes often do, so the loop goes on from `done` until
// everything is out or the system fails.
void FileDescriptorSink::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A result of 0 for a non-empty request counts as a failure too, or the loop might never end.
    // errno is not set in that case, so 0 is passed instead of a stale value.
    if (put <= 0) throw EWriteError::ofSystem(put < 0 ? errno : 0);
    done += static_cast<std::size_t>(put);
  }
}

void FileDescriptorSink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!start_) throw std::logic_error("FileDescriptorSink::writeAt on a pipe");
  // The offset is relative to the position the descriptor had when the sink was made, as in
  // FileDescriptorSource.
  writeAllAt(fd_, bytes, *start_ + offset);
  // Later write() calls append after what positioned writes put at the end.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) throw EWriteError::ofSystem(errno);
}

// Takes the first kSignatureBytes from the inner source so they can be examined and then read
// again through this object. From here on the inner source stands past them, so reading it
// directly would miss the head.
ReplayingSource::ReplayingSource(ByteSource& inner) : inner_(inner), head_(kSignatureBytes) {
  // The inner source may be shorter than a signature. The head shrinks to what came, so that
  // read() does not hand out the zeros it was filled with.
  head_.resize(inner_.read(head_));
}

std::size_t ReplayingSource::read(std::span<std::uint8_t> out) {
  const std::size_t fromHead = std::min(out.size(), head_.size() - position_);
  if (fromHead != 0) std::memcpy(out.data(), head_.data() + position_, fromHead);
  position_ += fromHead;
  if (fromHead == out.size()) return fromHead;
  // Reached only once the head is used up, since fromHead fell short of the request. One call can
  // thus span both parts, and the result is short only if the inner read is.
  return fromHead + inner_.read(out.subspan(fromHead));
}

void MemorySink::write(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

// Overwrites what is there and appends the remainder. With 10 bytes held, writing 4 at offset 8
// replaces 2 and adds 2, leaving 12. Writing at offset 12 first fills bytes 10 and 11 with zeros.
void MemorySink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > bytes_.size()) bytes_.resize(static_cast<std::size_t>(offset), 0);
  // After the resize above, offset is at most the size, so this cannot wrap.
  const std::size_t overlap = std::min<std::uint64_t>(bytes.size(), bytes_.size() - offset);
  if (overlap != 0) std::memcpy(bytes_.data() + offset, bytes.data(), overlap);
  bytes_.insert(bytes_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(overlap), bytes.end());
}

std::string memoryText(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, const char*> kUnits[] = {
      {std::uint64_t{1} << 40, "TiB"}, {std::uint64_t{1} << 30, "GiB"}, {std::uint64_t{1} << 20, "MiB"},
      {std::uint64_t{1} << 10, "KiB"}};
  for (const auto& [unit, name] : kUnits) {
    if (bytes < unit) continue;
    // One decimal, dropped when it is 0: "2 GiB", "1.5 GiB".
    const std::uint64_t tenths = (bytes % unit * 10 + unit / 2) / unit;
    std::uint64_t whole = bytes / unit;
    std::uint64_t tenth = tenths;
    // A remainder of 0.95 units or more rounds up to ten tenths, which carries into the whole
    // part: 2047 bytes become "2 KiB", not "1.10 KiB".
    if (tenth == 10) {
      ++whole;
      tenth = 0;
    }
    return std::to_string(whole) + (tenth != 0 ? "." + std::to_string(tenth) : "") + " " + name;
  }
  return fillIn(bytes == 1 ? translated("{1} byte") : translated("{1} bytes"), {std::to_string(bytes)});
}

namespace detail {

// Always throws. The checks below count on it not returning and have no return after it.
void fail(const std::string& name, ImageFormat format, CodecFailure failure, std::string_view cause) {
  throw ECodecError(name, format, failure, cause);
}

void checkPictureSize(const std::string& name, ImageFormat format, std::uint64_t width,
                      std::uint64_t height, std::uint64_t bytesPerPixel) {
  // width and height come from headers of at most 32 bits each; the checks
  // divide rather than multiply, so nothing overflows.
  const auto tooLarge = [&] {
    fail(name, format, CodecFailure::TooLarge,
         fillIn(translated("a picture of {1} x {2} pixels is larger than the limit of {3} GiB of pixels"),
                {std::to_string(width), std::to_string(height), std::to_string(kMaxPixelBytes >> 30)}));
  };
  if (width > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
      height > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    tooLarge();
  }
  // An empty picture passes this check. The return also keeps a zero width from becoming a divisor
  // below.
  if (width == 0 || height == 0) return;
  // bytesPerPixel is what a decoder holds besides the finished rows, and 0 skips this test. The
  // JPEG decoder passes 0 for a baseline file and 2 bytes a component for a progressive one, so 6
  // for three components.
  if (bytesPerPixel != 0 && width * bytesPerPixel / bytesPerPixel == width &&
      height > kMaxPixelBytes / (width * bytesPerPixel)) {
    tooLarge();
  }
  // Whatever the decoder holds, the finished picture at 24 bits a pixel must also fit the limit,
  // measured with its real row stride.
  const std::optional<std::uint64_t> stride = rowStrideFor(static_cast<std::int64_t>(width), 24);
  if (!stride || height > kMaxPixelBytes / *stride) tooLarge();
}

// A product too large for 64 bits becomes the largest value, so a size comparison sees a huge
// number and not a small wrapped one. For a = 2^33 and b = 2^31, max / a is 2^31 - 1, which b
// exceeds, so the result is the maximum.
std::uint64_t timesSaturated(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The size of the picture as 24-bit rows. A width or stride that cannot be represented gives the
// largest value rather than an error, leaving the refusal to the caller's check.
std::uint64_t pictureBytes(std::uint64_t width, std::uint64_t height) {
  if (width > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  const std::optional<std::uint64_t> stride = rowStrideFor(static_cast<std::int64_t>(width), 24);
  return stride ? timesSaturated(*stride, height) : std::numeric_limits<std::uint64_t>::max();
}

void checkMemory(const std::string& name, ImageFormat format, const ReadLimits& limits, std::uint64_t width,
                 std::uint64_t height, std::uint64_t bytes) {
  // Needing exactly the budget is allowed.
  if (bytes <= limits.memoryBytes) return;
  fail(name, format, CodecFailure::OverBudget,
       fillIn(translated("a picture of {1} x {2} pixels needs {3} of memory to read, more than the budget of {4}"),
              {std::to_string(width), std::to_string(height), memoryText(bytes), memoryText(limits.memoryBytes)}));
}

// storedBytes and maxExpansion only have to share a unit. JPEG passes bits, with 8 to a file byte:
// a progressive 1000 x 1000 picture with three full-size components has 125 x 125 x 3 = 46875
// blocks of at least one bit, so 5859 bytes (46872 bits) are refused and 5860 pass.
void checkExpansion(const std::string& name, ImageFormat format, std::uint64_t width, std::uint64_t height,
                    std::uint64_t storedBytes, std::uint64_t fileBytes, std::uint64_t maxExpansion) {
  if (storedBytes <= timesSaturated(fileBytes, maxExpansion)) return;
  fail(name, format, CodecFailure::Truncated,
       fillIn(translated("the file is too short for a picture of {1} x {2} pixels: its {3} bytes cannot hold them"),
              {std::to_string(width), std::to_string(height), std::to_string(fileBytes)}));
}

// Learns the length of the file. A source that knows its size is left unread. Any other is read to
// its end into rest_, and `consumed` must then be the number of bytes the caller already took from
// it, so that bytes_ covers the whole file.
WholeFile::WholeFile(ByteSource& source, ImageFormat format, const ReadLimits& limits, std::uint64_t consumed)
    : source_(source) {
  if (const auto size = source.size()) {
    bytes_ = *size;
    return;
  }
  rest_ = readAll(source, format, limits);
  // MemorySource keeps only a span, so rest_ must stay alive and unchanged for as long as
  // restSource_ is read.
  restSource_.emplace(rest_, source.name());
  bytes_ = consumed + rest_.size();
}

std::vector<std::uint8_t> readAll(ByteSource& source, ImageFormat format, const ReadLimits& limits) {
  // Grows as the data come, so a short pipe costs little; a known length
  // is allocated once.
  constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  const std::uint64_t limit = limits.memoryBytes;
  std::vector<std::uint8_t> bytes;
  // A claimed size above the budget is not reserved. The loop below then finds out from the data
  // itself whether the limit is passed.
  if (const auto size = source.size(); size && *size <= limit) bytes.reserve(*size);
  for (;;) {
    const std::size_t have = bytes.size();
    if (have > limit) {
      fail(source.name(), format, CodecFailure::OverBudget,
           fillIn(translated("the file is larger than the memory budget of {1}, and must be read whole"),
                  {memoryText(limit)}));
    }
    // Asks for up to one byte more than the limit, to tell a file that just fits from one that is
    // too large. With a limit of 100 the first request is 101 bytes: 100 received are returned,
    // while 101 make the next round fail.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, limit + 1 - have));
    bytes.resize(have + want);
    const std::size_t got = source.read(std::span(bytes).subspan(have, want));
    // Drops the part of the chunk that was not filled, so the vector holds only bytes that were
    // read.
    bytes.resize(have + got);
    if (got < want) return bytes;
  }
}

}  // namespace detail
// Converts a density per inch or per centimetre to whole dots per metre: 72 per inch is 72 /
// 0.0254 = 2834.6, so 2835, and 28 per centimetre is 2800.
std::uint32_t detail::perMetre(double density, bool perInch) {
  const double metre = perInch ? density / 0.0254 : density * 100;
  // Written as a negated comparison so that NaN gives 0 as well, along with zero, negative values
  // and those that would round to 0. Values too large for 32 bits also give 0.
  if (!(metre >= 0.5) || metre >= 4294967295.0) return 0;
  return static_cast<std::uint32_t>(std::lround(metre));
}

// The way back for formats that store dots per inch in 16 bits: 2835 x 0.0254 = 72.009 gives 72.
// The clamp turns 0 into 1, so an unknown density has to be sorted out before the call, as the
// JPEG writer does with known().
std::uint16_t detail::perInch(std::uint32_t perMetre) {
  const long inch = std::lround(perMetre * 0.0254);
  return static_cast<std::uint16_t>(std::clamp<long>(inch, 1, 65535));
}

}  // namespace strivane::codecs
