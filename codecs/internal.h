// What the format adapters share; private to codecs/.
//
// Each adapter (png.cpp, jpeg.cpp, tiff.cpp, webp.cpp, gif.cpp, heif.cpp,
// jxl.cpp; avif.cpp writes) turns its library's
// output into a Decoder: the picture's rows as stored, top to bottom, as
// 24-bit blue, green, red with alpha composited. rows.cpp applies the
// orientation on top of any Decoder, so that it lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/codecs.h"

namespace strivane::codecs::detail {

// Throws ECodecError for the file or sink `name` in `format`.
[[noreturn]] void fail(const std::string& name, ImageFormat format, CodecFailure failure,
                       std::string_view cause);

// Throws ECodecError(TooLarge) unless `width` x `height` pixels of
// `bytesPerPixel` bytes, and the same picture's 24-bit rows as a Picture
// holds them, each fit in kMaxPixelBytes. Checked before anything of that
// size is allocated.
void checkPictureSize(const std::string& name, ImageFormat format, std::uint64_t width,
                      std::uint64_t height, std::uint64_t bytesPerPixel);

// The bytes of a 24-bit Picture of `width` x `height` (rows padded as a
// Picture pads them), saturating rather than overflowing.
std::uint64_t pictureBytes(std::uint64_t width, std::uint64_t height);
// a x b, saturating.
std::uint64_t timesSaturated(std::uint64_t a, std::uint64_t b);

// Throws ECodecError(OverBudget) when reading a `width` x `height` picture
// would hold `bytes` in all, more than `limits` allow. Checked before any
// of them is allocated.
void checkMemory(const std::string& name, ImageFormat format, const ReadLimits& limits, std::uint64_t width,
                 std::uint64_t height, std::uint64_t bytes);

// Throws ECodecError(Truncated) when `fileBytes` of a format that expands
// its data at most `maxExpansion` times cannot hold the `storedBytes` a
// `width` x `height` picture needs: a few bytes claiming gigabytes are
// refused before a decoder holds anything of that size.
void checkExpansion(const std::string& name, ImageFormat format, std::uint64_t width, std::uint64_t height,
                    std::uint64_t storedBytes, std::uint64_t fileBytes, std::uint64_t maxExpansion);

// Deflate turns at most 1032 bytes out of one (258-byte copies of 2 bits,
// the format's best case); PNG and TIFF Deflate data cannot expand more.
inline constexpr std::uint64_t kMaxDeflateExpansion = 1032;

// BMP files (bmp.cpp), through the BMP reader and writer: the rows of a
// file decoded whole; the picture such a source holds, taken from it; and a
// sink writing the BMP writer's 24-bit file.
std::unique_ptr<RowSource> openBmp(ByteSource& source, const ReadLimits& limits);
Picture takeBmpPicture(RowSource& rows);
std::unique_ptr<RowSink> openBmpSink(ByteSink& sink, std::int32_t width, std::int32_t height);

// ---------------------------------------------------------------------------
// Pixels.

// The layouts the adapters hand over; 16-bit samples in the machine's order.
enum class Layout : std::uint8_t {
  Bgr8,    // already what rows are
  Rgb8,
  Rgba8,
  Rgb16,
  Rgba16,
};

enum class Alpha : std::uint8_t { Straight, Premultiplied };

// A channel from two ink complements (255 - ink), a x b / 255 rounded: how
// CMYK pixels are turned into RGB without a colour profile, in JPEG and TIFF
// files alike.
inline std::uint8_t inkProduct(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint8_t>((a * b + 127) / 255);
}

// Bytes of one pixel in `layout`.
int bytesPerPixel(Layout layout);

// One home for the reduction to 8 bits and the compositing: converts
// `width` pixels of `layout` at `in` into 24-bit blue, green, red at `out`.
class RowConverter {
 public:
  RowConverter(Layout layout, Alpha alpha, Colour background);
  void convert(const std::uint8_t* in, std::uint8_t* out, std::size_t width) const;
  Layout layout() const { return layout_; }

 private:
  Layout layout_;
  Alpha alpha_;
  std::uint8_t background_[3];  // red, green, blue
};

// The exact rules, exposed for tests: v x 255 / 65535 to the nearest;
// straight alpha over the background to the nearest at 16 bits (8 bits:
// compositeOver(), picture.h); premultiplied alpha at 8 and 16 bits.
std::uint8_t reduce16(std::uint16_t v);
std::uint8_t composite16(std::uint16_t c, std::uint16_t a, std::uint8_t background);
std::uint8_t compositePremultiplied8(std::uint8_t c, std::uint8_t a, std::uint8_t background);
std::uint8_t compositePremultiplied16(std::uint16_t c, std::uint16_t a, std::uint8_t background);

// ---------------------------------------------------------------------------
// Decoders.

// EXIF and TIFF orientation: 1 as stored, 2 mirrored, 3 turned half way,
// 4 flipped, 5 transposed, 6 turned a quarter clockwise, 7 transversed,
// 8 turned a quarter anticlockwise.
using Orientation = int;
inline constexpr Orientation kNormalOrientation = 1;

// The stored picture, row by row.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Writes the next stored row (width x 3 bytes).
  virtual void readRow(std::uint8_t* out) = 0;

  std::int32_t width = 0;
  std::int32_t height = 0;
  // False when the library holds the whole picture (a progressive JPEG,
  // an interlaced PNG, a tiled TIFF, any WebP).
  bool streams = true;
  // What the decoder holds of the picture beside a few rows (its whole
  // picture, tiles, canvases, the file read whole), already checked
  // against the budget; the caller adds what it holds itself.
  std::uint64_t heldBytes = 0;
  Orientation orientation = kNormalOrientation;
  std::vector<std::uint8_t> iccProfile;
  // The EXIF block (as stored, prefix or none) and the XMP packet, where
  // the file holds them.
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> xmp;
  // True when the rows are turned as the file says (the EXIF orientation
  // or the format's own, which the EXIF orientation repeats): the block is
  // then carried with its orientation set to 1. False for a format whose
  // readers leave the EXIF orientation alone (PNG): carried as stored.
  bool exifOrientationApplied = true;
  // As stored (before the orientation turns the picture).
  Resolution resolution;
};

// Pixels per metre from a density per inch or per centimetre, rounded;
// 0 for none or one past 32 bits.
std::uint32_t perMetre(double density, bool perInch);
// Pixels per metre as a whole density per inch, rounded, at least 1.
std::uint16_t perInch(std::uint32_t perMetre);

// Each adapter reads its headers from `source`, whose first bytes the
// signature was found in. Throw ECodecError.
// Each counts what it holds against `limits`, the whole picture its rows
// are gathered into included when it does not stream.
std::unique_ptr<Decoder> openPng(ByteSource& source, Colour background, const ReadLimits& limits);
std::unique_ptr<Decoder> openJpeg(ByteSource& source, Colour background, const ReadLimits& limits);
std::unique_ptr<Decoder> openTiff(ByteSource& source, Colour background, const ReadLimits& limits);
std::unique_ptr<Decoder> openWebP(ByteSource& source, Colour background, const ReadLimits& limits);
std::unique_ptr<Decoder> openGif(ByteSource& source, Colour background, const ReadLimits& limits);
// HEIF and AVIF, both through libheif.
std::unique_ptr<Decoder> openHeif(ByteSource& source, ImageFormat format, Colour background,
                                  const ReadLimits& limits);
std::unique_ptr<Decoder> openJxl(ByteSource& source, Colour background, const ReadLimits& limits);

// The orientation an EXIF block gives (a TIFF structure, with or without
// the "Exif\0\0" prefix); kNormalOrientation when it has none or is broken,
// since a picture is still shown without it.
Orientation exifOrientation(std::span<const std::uint8_t> exif);

// An EXIF block as the rows show the picture: its TIFF structure (without
// the "Exif\0\0" prefix), the orientation tag, where it has one, set to 1
// (the rows carry their orientation applied).
std::vector<std::uint8_t> exifAsShown(std::span<const std::uint8_t> exif);
// The TIFF structure of an EXIF block, without the "Exif\0\0" prefix.
std::vector<std::uint8_t> exifAsStored(std::span<const std::uint8_t> exif);

// Reads `out.size()` bytes at `offset` of a file: false when the file
// ends first.
using TiffBytes = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The most a TIFF file's EXIF block made by exifOfTiff() holds, its
// directories and values together: EXIF blocks are made to fit one APP1
// marker of a JPEG file (64 KiB), and reading one costs no more.
inline constexpr std::size_t kMaxTiffExifBytes = std::size_t{64} << 10;

// An EXIF block (a TIFF structure in the file's byte order) made of the
// directory at `directory` of the classic TIFF file `read` reads: its
// descriptive entries (orientation, description, camera, software, date,
// artist, copyright) and its EXIF and GPS directories (all but the
// interoperability directory they may point to), each value copied as
// stored. Empty for a BigTIFF file, or when the directory holds none of
// them but the orientation. A directory or value past the file or past
// kMaxTiffExifBytes is left out, as is an entry of an unknown type.
// Throws what `read` throws.
std::vector<std::uint8_t> exifOfTiff(const TiffBytes& read, std::uint64_t directory);

// An entry of an EXIF directory, its value as stored.
struct ExifEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // count values of the type, in the byte order read
};

// The entries exifOfTiff() keeps, read in `bigEndian` order: the first
// directory's (its pointers to the two others included), and the EXIF and
// GPS directories' (empty when there are none).
struct ExifDirectories {
  bool bigEndian = false;
  std::vector<ExifEntry> first;
  std::vector<ExifEntry> exif;
  std::vector<ExifEntry> gps;
};

// What `directory` asks for when it is the one the header points at.
inline constexpr std::uint64_t kFirstDirectory = ~std::uint64_t{0};

// The directories exifOfTiff() reads, from the TIFF structure `read`
// reads; nullopt where exifOfTiff() gives nothing (but for a directory of
// the orientation alone).
std::optional<ExifDirectories> readExifDirectories(const TiffBytes& read, std::uint64_t directory);
// The same for an EXIF block (with or without the "Exif\0\0" prefix).
std::optional<ExifDirectories> readExifBlock(std::span<const std::uint8_t> exif);

// A TIFF directory of `entries` (their values read in `fromBigEndian`
// order), with their values after it, in `toBigEndian` order, laid to lie
// at offset `base` of a file (base + kMaxTiffExifBytes + 2^20 must stay
// below 2^32, which the caller checks).
std::vector<std::uint8_t> exifDirectoryBytes(const std::vector<ExifEntry>& entries, bool fromBigEndian,
                                             bool toBigEndian, std::uint64_t base);

// The prefix of an XMP packet's APP1 marker in a JPEG file.
inline constexpr std::string_view kJpegXmpPrefix{"http://ns.adobe.com/xap/1.0/\0", 29};

// Runs `action` (a ByteSource or ByteSink call made inside a C library's
// callback), keeping what it throws in `kept` rather than letting it cross
// the library's frames. Returns false when it threw; the adapter rethrows
// `kept` once the library has returned.
template <typename Action>
bool keepException(std::exception_ptr& kept, Action&& action) noexcept {
  try {
    action();
    return true;
  } catch (...) {
    kept = std::current_exception();
    return false;
  }
}

// A WebP file as far as its RIFF header says, whatever follows it (a pipe
// may carry more), within `limits`.
std::vector<std::uint8_t> readRiff(ByteSource& source, const ReadLimits& limits);

// Reads the whole of `source` from where it stands, at most `limits`'
// budget. Throws ECodecError(OverBudget) when there is more.
std::vector<std::uint8_t> readAll(ByteSource& source, ImageFormat format, const ReadLimits& limits);

// The length of a file a whole-picture decoder must know to check what it
// claims: a source's own, or, from a pipe, that of the rest read into
// memory (within the budget), which the decoder then reads from instead.
class WholeFile {
 public:
  // `consumed`: the bytes read from `source` so far.
  WholeFile(ByteSource& source, ImageFormat format, const ReadLimits& limits, std::uint64_t consumed);
  std::uint64_t bytes() const { return bytes_; }
  // The rest held in memory: 0 for a source of known length.
  std::uint64_t heldBytes() const { return rest_.size(); }
  // Where the rest is read from.
  ByteSource& source() { return restSource_ ? *restSource_ : source_; }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t> rest_;
  std::optional<MemorySource> restSource_;
  std::uint64_t bytes_ = 0;
};

// A buffer of bytes left uninitialised, so that the memory behind it is
// taken only as data are written into it: a buffer sized from a header
// costs what the file fills, not what it claims.
class LazyBuffer {
 public:
  LazyBuffer() = default;
  explicit LazyBuffer(std::size_t size) : bytes_(new std::uint8_t[size]), size_(size) {}
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// The frame readers and writers of the formats that hold frames.
std::unique_ptr<FrameSource> openGifFrames(std::span<const std::uint8_t> file, const std::string& name,
                                           Colour background, const ReadLimits& limits);
std::unique_ptr<FrameSource> openWebPFrames(std::span<const std::uint8_t> file, const std::string& name,
                                            Colour background, const ReadLimits& limits);
// The pages of a TIFF file: `source` must offer positioned reads (a file,
// or `held`, the file read from a pipe, which the pages keep).
std::unique_ptr<FrameSource> openTiffPages(ByteSource& source, std::unique_ptr<MemorySource> held,
                                           Colour background, const ReadLimits& limits);
// Page `page` (from 0) of a TIFF file, as stored, and as shown.
std::unique_ptr<Decoder> openTiffPage(ByteSource& source, std::int32_t page, Colour background,
                                      const ReadLimits& limits);
std::unique_ptr<RowSource> openTiffPageRows(ByteSource& source, std::int32_t page, Colour background,
                                            const ReadLimits& limits);
std::unique_ptr<FrameSink> openTiffFrameSink(ByteSink& sink, const WriteOptions& options);
std::unique_ptr<FrameSink> openGifFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops,
                                            const WriteOptions& options);
std::unique_ptr<FrameSink> openWebPFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops,
                                             const WriteOptions& options);

// Throws ECodecError(Unsupported) unless `frame` is `width` x `height`,
// the size of every frame of an animation in `format`.
void checkFrameSize(const std::string& name, ImageFormat format, const Picture& frame, std::int32_t width,
                    std::int32_t height);

// Throws ECodecError(TooLarge) when `frames` of `width` x `height` pass
// kMaxFrameWork.
void checkFrameWork(const std::string& name, ImageFormat format, std::uint64_t frames, std::uint64_t width,
                    std::uint64_t height);

// ---------------------------------------------------------------------------
// Encoders. Each checks the size and options it is given.

std::unique_ptr<RowSink> openPngSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options);
std::unique_ptr<RowSink> openJpegSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options);
std::unique_ptr<RowSink> openTiffSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options);
std::unique_ptr<RowSink> openWebPSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options);
std::unique_ptr<RowSink> openGifSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options);
std::unique_ptr<RowSink> openAvifSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options);
std::unique_ptr<RowSink> openJxlSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options);

}  // namespace strivane::codecs::detail
