// TIFF files through libtiff: the first page.
//
// Read: uncompressed, LZW, Deflate, PackBits and JPEG data (new and old
// style, decoded by libjpeg as JPEG files are, YCbCr handed over as RGB);
// other compressions are refused, in words, so that only these decoders
// face outside files. Strips or tiles, samples interleaved; grey (1, 2, 4,
// 8, 16 bits), palette (1 to 8 bits), RGB (8, 16 bits) and CMYK inks (8,
// 16 bits, turned into RGB as CMYK JPEG files are), each with or without an
// alpha sample (straight or premultiplied); the orientation tag; the XMP
// packet (tag 700); the EXIF entries, made into a block (exifOfTiff()).
// Strips are
// read row by row; tiles are gathered into the whole stored picture first.
//
// libtiff needs to move about the file: a source with positioned reads is
// read in place, any other is read whole into memory first. Its errors come
// through a per-file handler (no global state, no longjmp).
//
// Written: 8-bit RGB in strips, Deflate with the horizontal predictor
// (level 1: fast, as for PNG) or uncompressed, with the ICC profile, the
// resolution and the XMP packet it is given, and a still picture with the
// EXIF block's texts and directories as its own entries. The directory is written
// last and the header then points at it: to a sink without positioned
// writes the file is built in memory first.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

constexpr std::size_t kMessageBytes = 200;
constexpr int kDeflateLevel = 1;
// Rows are gathered into strips of about this size: large enough for the
// compressor, small enough to stay in the cache.
constexpr std::uint64_t kStripBytes = std::uint64_t{256} << 10;
constexpr int kMaxPaletteBits = 8;
constexpr std::uint16_t kWideBits = 16;
constexpr std::uint16_t kByteBits = 8;
constexpr std::uint16_t kAsciiType = 2;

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
  char message[kMessageBytes] = {};
};

// libtiff's latest complaint: the one that stopped it. Earlier ones may
// have been harmless (a tag value it ignored).
extern "C" int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* file = static_cast<TiffFile*>(user);
  int used = module != nullptr ? std::snprintf(file->message, kMessageBytes, "%s: ", module) : 0;
  if (used < 0 || static_cast<std::size_t>(used) >= kMessageBytes) used = 0;
  std::vsnprintf(file->message + used, kMessageBytes - static_cast<std::size_t>(used), format, args);
  return 1;
}

extern "C" int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

extern "C" tmsize_t onTiffRead(thandle_t handle, void* out, tmsize_t n) {
  auto* file = static_cast<TiffFile*>(handle);
  if (n < 0) return -1;
  std::size_t got = 0;
  const auto want = static_cast<std::size_t>(n);
  if (file->source != nullptr) {
    const auto into = std::span(static_cast<std::uint8_t*>(out), want);
    if (!keepException(file->ioError, [&] { got = file->source->readAt(file->position, into); })) return -1;
  } else if (file->position < file->memory.size()) {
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
      const std::size_t overlap = std::min(bytes.size(), file->memory.size() - at);
      if (overlap != 0) std::memcpy(file->memory.data() + at, bytes.data(), overlap);
      file->memory.insert(file->memory.end(), bytes.begin() + static_cast<std::ptrdiff_t>(overlap), bytes.end());
    }
  });
  if (!written) return -1;
  file->position += bytes.size();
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
  file->position = base + offset;
  return file->position;
}

extern "C" int onTiffClose(thandle_t) { return 0; }
extern "C" toff_t onTiffSize(thandle_t handle) { return static_cast<TiffFile*>(handle)->size; }
extern "C" int onTiffMap(thandle_t, void**, toff_t*) { return 0; }
extern "C" void onTiffUnmap(thandle_t, void*, toff_t) {}

// Opens `file` with the handlers above; closed on every path.
class TiffHandle {
 public:
  TiffHandle(TiffFile& file, const char* mode, const ReadLimits& limits = {}) {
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

[[noreturn]] void raise(const TiffFile& file, const std::string& name, const std::string& what) {
  if (file.ioError) std::rethrow_exception(file.ioError);
  fail(name, ImageFormat::Tiff, file.shortRead ? CodecFailure::Truncated : CodecFailure::Corrupt,
       file.message[0] != '\0' ? file.message : what);
}

[[noreturn]] void unsupported(const std::string& name, const std::string& what) {
  fail(name, ImageFormat::Tiff, CodecFailure::Unsupported, what);
}

bool isReadCompression(std::uint16_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
         compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
         compression == COMPRESSION_PACKBITS || compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
}

bool isJpeg(std::uint16_t compression) { return compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG; }

// A compression the reader refuses, in words.
std::string compressionName(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
      return "CCITT modified Huffman";
    case COMPRESSION_CCITTFAX3:
      return "CCITT Group 3";
    case COMPRESSION_CCITTFAX4:
      return "CCITT Group 4";
    case COMPRESSION_JBIG:
      return "JBIG";
    case COMPRESSION_LZMA:
      return "LZMA";
    case COMPRESSION_ZSTD:
      return "Zstandard";
    case COMPRESSION_WEBP:
      return "WebP";
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24:
      return "SGI LogLuv";
    case COMPRESSION_PIXARLOG:
      return "Pixar log";
    case COMPRESSION_NEXT:
      return "NeXT";
    case COMPRESSION_THUNDERSCAN:
      return "ThunderScan";
    default:
      return fillIn(translated("an unknown (number {1})"), {std::to_string(compression)});
  }
}

// Colours the reader refuses, in words.
std::string photometricName(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MASK:
      return translated("transparency mask");
    case PHOTOMETRIC_SEPARATED:
      return translated("ink separations other than CMYK");
    case PHOTOMETRIC_YCBCR:
      return translated("YCbCr (without JPEG compression)");
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "CIE L*a*b*";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return "LogLuv";
    default:
      return fillIn(translated("an unknown (number {1})"), {std::to_string(photometric)});
  }
}

// A 16-bit sample as 8 bits, x 255 / 65535 rounded to the nearest.
std::uint32_t eightBitsOf(std::uint32_t wide) { return (wide * 255 + 32767) / 65535; }

// ---------------------------------------------------------------------------
// Reading.

class TiffDecoder final : public Decoder {
 public:
  // `page`: the directory read, counted from 0.
  TiffDecoder(ByteSource& source, Colour background, const ReadLimits& limits, tdir_t page = 0) {
    file_.name = source.name();
    if (const auto size = source.size()) {
      file_.source = &source;
      file_.size = *size;
    } else {
      file_.memory = readAll(source, ImageFormat::Tiff, limits);
      file_.size = file_.memory.size();
    }
    handle_.emplace(file_, "r", limits);
    tiff_ = handle_->get();
    if (tiff_ == nullptr) raise(file_, file_.name, translated("not a readable TIFF file"));
    if (page != 0 && TIFFSetDirectory(tiff_, page) != 1) raise(file_, file_.name, translated("a page cannot be read"));
    readHeader(background, limits);
  }

  void readRow(std::uint8_t* out) override {
    const std::size_t w = static_cast<std::size_t>(width);
    if (!streams) {
      if (stored_.empty()) readTiles();
      expand(stored_.data() + next_ * storedRowBytes_, out, w);
    } else {
      if (TIFFReadScanline(tiff_, scanline_.data(), static_cast<std::uint32_t>(next_), 0) != 1) {
        raise(file_, file_.name, translated("cannot read a row"));
      }
      expand(scanline_.data(), out, w);
    }
    ++next_;
  }

 private:
  template <typename T>
  T field(ttag_t tag, T fallback) {
    T value{};
    return TIFFGetFieldDefaulted(tiff_, tag, &value) == 1 ? value : fallback;
  }

  void readHeader(Colour background, const ReadLimits& limits) {
    const std::string& name = file_.name;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &h) != 1) {
      raise(file_, name, translated("no picture size"));
    }
    if (w == 0 || h == 0) fail(name, ImageFormat::Tiff, CodecFailure::Corrupt, translated("a picture of no pixels"));
    checkPictureSize(name, ImageFormat::Tiff, w, h, 0);
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);

    const auto compression = field<std::uint16_t>(TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (!isReadCompression(compression)) unsupported(name, fillIn(translated("{1} compression is not supported"), {compressionName(compression)}));
    bits_ = field<std::uint16_t>(TIFFTAG_BITSPERSAMPLE, 1);
    samples_ = field<std::uint16_t>(TIFFTAG_SAMPLESPERPIXEL, 1);
    if (field<std::uint16_t>(TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT) {
      unsupported(name, translated("samples that are not unsigned integers"));
    }
    std::uint16_t photometric = 0;
    if (TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric) != 1) raise(file_, name, translated("no photometric tag"));
    photometric_ = photometric;
    if (isJpeg(compression) && photometric_ == PHOTOMETRIC_YCBCR) {
      // libjpeg turns YCbCr into RGB, subsampled chroma included.
      if (TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) {
        raise(file_, name, translated("cannot decode its YCbCr as RGB"));
      }
      photometric_ = PHOTOMETRIC_RGB;
    }
    const auto planar = field<std::uint16_t>(TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (planar != PLANARCONFIG_CONTIG && samples_ > 1) unsupported(name, translated("samples stored in separate planes"));

    std::uint16_t colourSamples = 0;
    switch (photometric_) {
      case PHOTOMETRIC_MINISBLACK:
      case PHOTOMETRIC_MINISWHITE:
        colourSamples = 1;
        if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != kByteBits && bits_ != kWideBits) {
          unsupported(name, fillIn(translated("grey of {1} bits"), {std::to_string(bits_)}));
        }
        break;
      case PHOTOMETRIC_PALETTE:
        colourSamples = 1;
        if (bits_ < 1 || bits_ > kMaxPaletteBits) unsupported(name, fillIn(translated("a palette of {1} bits"), {std::to_string(bits_)}));
        readPalette();
        break;
      case PHOTOMETRIC_RGB:
        colourSamples = 3;
        if (bits_ != kByteBits && bits_ != kWideBits) unsupported(name, fillIn(translated("RGB of {1} bits"), {std::to_string(bits_)}));
        break;
      case PHOTOMETRIC_SEPARATED:
        colourSamples = 4;
        if (field<std::uint16_t>(TIFFTAG_INKSET, INKSET_CMYK) != INKSET_CMYK) {
          unsupported(name, fillIn(translated("{1} colours are not supported"), {photometricName(photometric_)}));
        }
        if (bits_ != kByteBits && bits_ != kWideBits) unsupported(name, fillIn(translated("CMYK of {1} bits"), {std::to_string(bits_)}));
        break;
      default:
        unsupported(name, fillIn(translated("{1} colours are not supported"), {photometricName(photometric_)}));
    }
    colourSamples_ = colourSamples;
    if (samples_ < colourSamples) raise(file_, name, translated("too few samples per pixel"));

    // The first extra sample is alpha when it says so; others are skipped.
    Alpha alphaKind = Alpha::Straight;
    if (samples_ > colourSamples) {
      std::uint16_t count = 0;
      std::uint16_t* kinds = nullptr;
      if (TIFFGetField(tiff_, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count > 0) {
        if (kinds[0] == EXTRASAMPLE_ASSOCALPHA) {
          alpha_ = true;
          alphaKind = Alpha::Premultiplied;
        } else if (kinds[0] == EXTRASAMPLE_UNASSALPHA) {
          alpha_ = true;
        }
      }
    }
    // CMYK is turned into 8-bit RGB as it is expanded.
    wide_ = bits_ == kWideBits && photometric_ != PHOTOMETRIC_PALETTE && photometric_ != PHOTOMETRIC_SEPARATED;
    const Layout layout = wide_ ? (alpha_ ? Layout::Rgba16 : Layout::Rgb16) : (alpha_ ? Layout::Rgba8 : Layout::Rgb8);
    converter_.emplace(layout, alphaKind, background);
    // A whole stored row, and the expanded row, each within the limit.
    const std::uint64_t storedPixelBytes = (std::uint64_t{samples_} * bits_ + 7) / 8;
    checkPictureSize(name, ImageFormat::Tiff, w, 1, std::max<std::uint64_t>(storedPixelBytes, bytesPerPixel(layout)));
    storedRowBytes_ = (std::uint64_t{w} * samples_ * bits_ + 7) / 8;
    const std::uint64_t expandedBytes = w * bytesPerPixel(layout);

    const auto tiffOrientation = field<std::uint16_t>(TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    orientation = tiffOrientation >= ORIENTATION_TOPLEFT && tiffOrientation <= ORIENTATION_LEFTBOT
                      ? static_cast<Orientation>(tiffOrientation)
                      : kNormalOrientation;
    // Resolution per inch (the default unit) or per centimetre; a bare ratio
    // states none.
    float xResolution = 0;
    float yResolution = 0;
    const auto unit = field<std::uint16_t>(TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (unit != RESUNIT_NONE && TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xResolution) == 1 &&
        TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yResolution) == 1) {
      resolution = {perMetre(xResolution, unit == RESUNIT_INCH), perMetre(yResolution, unit == RESUNIT_INCH)};
    }
    std::uint32_t iccBytes = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &iccBytes, &icc) == 1 && icc != nullptr) {
      iccProfile.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccBytes);
    }
    // EXIF from the directory's own entries and the directories it points
    // at, read from the file's bytes (a BigTIFF gives none).
    if (TIFFIsBigTIFF(tiff_) == 0) {
      exif = exifOfTiff(
          [this](std::uint64_t at, std::span<std::uint8_t> out) {
            if (file_.source != nullptr) return file_.source->readAt(at, out) == out.size();
            if (at > file_.memory.size() || file_.memory.size() - at < out.size()) return false;
            std::memcpy(out.data(), file_.memory.data() + at, out.size());
            return true;
          },
          TIFFCurrentDirOffset(tiff_));
    }
    // The XMP packet (tag 700): libtiff has read it from the file's own
    // bytes; a copy past the budget is left behind.
    std::uint32_t xmpBytes = 0;
    void* packet = nullptr;
    if (TIFFGetField(tiff_, TIFFTAG_XMLPACKET, &xmpBytes, &packet) == 1 && packet != nullptr &&
        xmpBytes <= limits.memoryBytes) {
      xmp.assign(static_cast<std::uint8_t*>(packet), static_cast<std::uint8_t*>(packet) + xmpBytes);
    }

    streams = TIFFIsTiled(tiff_) == 0;
    heldBytes = file_.memory.size();
    if (streams) {
      if (TIFFScanlineSize64(tiff_) != storedRowBytes_) raise(file_, name, translated("unexpected row size"));
      // A row comes out of the file's bytes, and its buffers fit the
      // budget, before either is allocated: a header alone cannot ask for
      // gigabytes.
      checkExpansion(name, ImageFormat::Tiff, w, h, storedRowBytes_, file_.size, maxExpansion(compression));
      heldBytes += storedRowBytes_ + expandedBytes;
      checkMemory(name, ImageFormat::Tiff, limits, w, h, heldBytes);
      scanline_.resize(static_cast<std::size_t>(storedRowBytes_));
    } else {
      checkPictureSize(name, ImageFormat::Tiff, w, h, storedPixelBytes);
      checkTiles(compression, limits);
    }
    expanded_.resize(static_cast<std::size_t>(expandedBytes));
  }

  // The most bytes of pixels each byte of the file can give.
  static std::uint64_t maxExpansion(std::uint16_t compression) {
    switch (compression) {
      case COMPRESSION_NONE:
        return 1;
      case COMPRESSION_PACKBITS:
        return 64;  // two bytes repeat one 128 times
      case COMPRESSION_LZW:
        return 3641;  // a code of at least 9 bits gives at most 4096 bytes
      case COMPRESSION_JPEG:
      case COMPRESSION_OJPEG:
        // A block of one colour takes two codes of a bit or more: a 4:2:0
        // unit of 16 x 16 pixels (768 bytes) 6 blocks, 12 bits at least.
        return 1024;
      default:
        return kMaxDeflateExpansion;
    }
  }

  // A tiled picture is held whole, beside one tile. The file must be long
  // enough for the picture, each tile's data for the tile, and the tile
  // and the picture within the budget, before either is allocated.
  void checkTiles(std::uint16_t compression, const ReadLimits& limits) {
    const std::string& name = file_.name;
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight);
    tileRowBytes_ = TIFFTileRowSize64(tiff_);
    tileBytes_ = TIFFTileSize64(tiff_);
    if (tileWidth == 0 || tileHeight == 0 || tileBytes_ == 0 || tileRowBytes_ * tileHeight > tileBytes_ ||
        tileBytes_ > kMaxPixelBytes) {
      raise(file_, name, translated("bad tile size"));
    }
    expansion_ = maxExpansion(compression);
    checkExpansion(name, ImageFormat::Tiff, w, h, timesSaturated(storedRowBytes_, h), file_.size, expansion_);
    heldBytes += timesSaturated(storedRowBytes_, h) + tileBytes_;
    checkMemory(name, ImageFormat::Tiff, limits, w, h, heldBytes + pictureBytes(w, h));
  }

  void readPalette() {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) raise(file_, file_.name, translated("no colour map"));
    const std::size_t entries = std::size_t{1} << bits_;
    // Some writers put 8-bit values in the 16-bit map: when no entry is
    // above 255 the map is read as 8-bit, as other readers do.
    bool eightBit = true;
    for (std::size_t i = 0; i < entries; ++i) eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    palette_.resize(entries * 3);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint16_t rgb[3] = {red[i], green[i], blue[i]};
      for (int c = 0; c < 3; ++c) {
        palette_[i * 3 + c] = eightBit ? static_cast<std::uint8_t>(rgb[c]) : reduce16(rgb[c]);
      }
    }
  }

  // Gathers every tile into the whole stored picture (checked against the
  // limit with the header).
  void readTiles() {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight);
    const std::uint64_t tileRowBytes = tileRowBytes_;
    const std::uint64_t tileBytes = tileBytes_;
    const std::uint64_t pixelBits = std::uint64_t{samples_} * bits_;
    // Tiles are multiples of 16 pixels wide, so each starts on a byte.
    if (tileWidth * pixelBits % 8 != 0) raise(file_, file_.name, translated("bad tile width"));
    // Both are filled as the tiles are decoded, and cost memory only then.
    LazyBuffer tile(static_cast<std::size_t>(tileBytes));
    stored_ = LazyBuffer(static_cast<std::size_t>(storedRowBytes_) * static_cast<std::size_t>(height));
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    for (std::uint32_t ty = 0; ty < h; ty += tileHeight) {
      for (std::uint32_t tx = 0; tx < w; tx += tileWidth) {
        // A tile whose data cannot expand to its size would be decoded
        // into made-up pixels, after costing its whole buffer.
        const std::uint64_t storedBytes = TIFFGetStrileByteCount(tiff_, TIFFComputeTile(tiff_, tx, ty, 0, 0));
        if (tileBytes > timesSaturated(storedBytes, expansion_)) {
          fail(file_.name, ImageFormat::Tiff, CodecFailure::Truncated,
               fillIn(translated("a tile of {1} x {2} pixels cannot come from its {3} bytes"),
                      {std::to_string(tileWidth), std::to_string(tileHeight), std::to_string(storedBytes)}));
        }
        if (TIFFReadTile(tiff_, tile.data(), tx, ty, 0, 0) < 0) raise(file_, file_.name, translated("cannot read a tile"));
        const std::uint64_t columnByte = tx * pixelBits / 8;
        const std::uint64_t copyBytes = std::min<std::uint64_t>(tileRowBytes, storedRowBytes_ - columnByte);
        for (std::uint32_t y = ty; y < std::min(h, ty + tileHeight); ++y) {
          std::memcpy(stored_.data() + y * storedRowBytes_ + columnByte, tile.data() + (y - ty) * tileRowBytes,
                      static_cast<std::size_t>(copyBytes));
        }
        if (tileWidth >= w - tx) break;
      }
      if (tileHeight >= h - ty) break;
    }
  }

  // The sample at index i of a row of `bits_`-bit samples, most
  // significant bits first.
  std::uint32_t sample(const std::uint8_t* row, std::size_t i) const {
    if (bits_ == kWideBits) {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * i, sizeof v);
      return v;
    }
    if (bits_ == kByteBits) return row[i];
    const std::size_t bit = i * bits_;
    const unsigned shift = 8 - bits_ - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << bits_) - 1);
  }

  // A stored row into the converter's layout, then into blue, green, red.
  void expand(const std::uint8_t* row, std::uint8_t* out, std::size_t w) {
    if (photometric_ == PHOTOMETRIC_RGB && samples_ == (alpha_ ? 4 : 3)) {
      converter_->convert(row, out, w);  // already the layout
      return;
    }
    const int channels = alpha_ ? 4 : 3;
    const std::uint32_t maxValue = (1u << bits_) - 1;
    std::uint8_t* e8 = expanded_.data();
    // 16-bit samples are stored through memcpy: the buffer holds bytes.
    const auto store16 = [&](std::size_t index, std::uint32_t v) {
      const auto v16 = static_cast<std::uint16_t>(v);
      std::memcpy(e8 + 2 * index, &v16, sizeof v16);
    };
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t first = x * samples_;
      std::uint32_t rgb[3];
      if (photometric_ == PHOTOMETRIC_RGB) {
        for (int c = 0; c < 3; ++c) rgb[c] = sample(row, first + static_cast<std::size_t>(c));
      } else if (photometric_ == PHOTOMETRIC_PALETTE) {
        const std::uint8_t* entry = palette_.data() + sample(row, first) * 3;
        for (int c = 0; c < 3; ++c) rgb[c] = entry[c];
      } else if (photometric_ == PHOTOMETRIC_SEPARATED) {
        // Inks, 0 for none, as CMYK JPEG files are read.
        const auto ink = [&](std::size_t c) {
          const std::uint32_t v = sample(row, first + c);
          return 255u - (bits_ == kWideBits ? eightBitsOf(v) : v);
        };
        const std::uint32_t k = ink(3);
        for (int c = 0; c < 3; ++c) rgb[c] = inkProduct(ink(static_cast<std::size_t>(c)), k);
      } else {
        std::uint32_t v = sample(row, first);
        if (photometric_ == PHOTOMETRIC_MINISWHITE) v = maxValue - v;
        // 255 is a multiple of 1, 3 and 15: low depths scale exactly.
        if (!wide_) v = v * 255 / maxValue;
        rgb[0] = rgb[1] = rgb[2] = v;
      }
      std::uint32_t alpha = 0;
      if (alpha_) {
        alpha = sample(row, first + colourSamples_);
        if (photometric_ == PHOTOMETRIC_SEPARATED && bits_ == kWideBits) {
          alpha = eightBitsOf(alpha);
        } else if (!wide_ && photometric_ != PHOTOMETRIC_RGB) {
          alpha = alpha * 255 / maxValue;
        }
      }
      for (int c = 0; c < 3; ++c) {
        if (wide_) {
          store16(x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c), rgb[c]);
        } else {
          e8[x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(rgb[c]);
        }
      }
      if (alpha_) {
        if (wide_) {
          store16(x * 4 + 3, alpha);
        } else {
          e8[x * 4 + 3] = static_cast<std::uint8_t>(alpha);
        }
      }
    }
    converter_->convert(expanded_.data(), out, w);
  }

  TiffFile file_;
  std::optional<TiffHandle> handle_;
  TIFF* tiff_ = nullptr;
  std::uint16_t bits_ = 0;
  std::uint16_t samples_ = 0;
  std::uint16_t photometric_ = 0;
  std::uint16_t colourSamples_ = 0;  // before the alpha sample
  bool alpha_ = false;
  bool wide_ = false;
  std::vector<std::uint8_t> palette_;  // red, green, blue per entry
  std::optional<RowConverter> converter_;
  std::uint64_t storedRowBytes_ = 0;
  std::vector<std::uint8_t> scanline_;
  LazyBuffer stored_;
  std::uint64_t tileRowBytes_ = 0;
  std::uint64_t tileBytes_ = 0;
  std::uint64_t expansion_ = 1;
  std::vector<std::uint8_t> expanded_;
  std::size_t next_ = 0;
};

// ---------------------------------------------------------------------------
// Writing.

// The tags of one page of `width` x `height` as `options` say; false when
// libtiff refuses one.
bool setPageFields(TIFF* tiff, std::uint32_t width, std::uint32_t height, const WriteOptions& options) {
  const std::uint64_t rowBytes = std::uint64_t{width} * kBytesPerPixel;
  const auto rowsPerStrip = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kStripBytes / rowBytes, 1, height));
  const bool deflate = options.tiffCompression == TiffCompression::Deflate;
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kByteBits) == 1 &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(kBytesPerPixel)) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1 &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1 &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE) == 1;
  if (ok && deflate) {
    ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1 &&
         TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, kDeflateLevel) == 1;
  }
  if (ok && options.resolution.known()) {
    // Per inch, as people read it; the per-metre figure comes back whole.
    ok = TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1 &&
         TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(options.resolution.x * 0.0254)) == 1 &&
         TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(options.resolution.y * 0.0254)) == 1;
  }
  if (ok && !options.iccProfile.empty() && options.iccProfile.size() <= std::numeric_limits<std::uint32_t>::max()) {
    ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(options.iccProfile.size()),
                      options.iccProfile.data()) == 1;
  }
  if (ok && !options.xmp.empty() && options.xmp.size() <= std::numeric_limits<std::uint32_t>::max()) {
    ok = TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(options.xmp.size()), options.xmp.data()) == 1;
  }
  return ok;
}

// A row of blue, green, red as TIFF stores it: red first.
void toRgb(const std::uint8_t* row, std::uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    out[x * 3] = row[x * 3 + 2];
    out[x * 3 + 1] = row[x * 3 + 1];
    out[x * 3 + 2] = row[x * 3];
  }
}

class TiffSink final : public RowSink {
 public:
  TiffSink(ByteSink& sink, std::int32_t width, std::int32_t height, const WriteOptions& options)
      : sink_(sink), width_(static_cast<std::uint32_t>(width)) {
    file_.name = sink.name();
    if (sink.canWriteAt()) file_.sink = &sink;
    handle_.emplace(file_, "w");
    tiff_ = handle_->get();
    if (tiff_ == nullptr) raise(file_, file_.name, translated("cannot start the file"));
    if (!setPageFields(tiff_, width_, static_cast<std::uint32_t>(height), options)) {
      raise(file_, file_.name, translated("cannot write the header"));
    }
    if (!options.exif.empty()) writeExif(options.exif);
    row_.resize(static_cast<std::size_t>(width_) * kBytesPerPixel);
  }

  void writeRow(const std::uint8_t* row) override {
    toRgb(row, row_.data(), width_);
    if (TIFFWriteScanline(tiff_, row_.data(), next_++, 0) != 1) raise(file_, file_.name, translated("cannot write a row"));
  }

  // An EXIF block's texts (description, camera, software, date, artist,
  // copyright) become the directory's own fields; its EXIF and GPS
  // directories are written as they are, in the file's byte order, before
  // the picture's strips, and the directory points at them. The
  // orientation stays the file's own, 1. A block that cannot be read is
  // left out, as readers of any format leave it.
  void writeExif(std::span<const std::uint8_t> block) {
    const std::optional<ExifDirectories> found = readExifBlock(block);
    if (!found) return;
    bool ok = true;
    for (const ExifEntry& entry : found->first) {
      if (entry.type != kAsciiType) continue;
      const std::string text(entry.value.begin(), std::find(entry.value.begin(), entry.value.end(), 0));
      ok = ok && TIFFSetField(tiff_, entry.tag, text.c_str()) == 1;
    }
    const bool bigEndian = TIFFIsBigEndian(tiff_) != 0;
    for (const auto& [tag, entries] : {std::pair{TIFFTAG_EXIFIFD, &found->exif}, std::pair{TIFFTAG_GPSIFD, &found->gps}}) {
      if (!ok || entries->empty()) continue;
      // Only the header precedes: the directories lie far below 2^32.
      const std::uint64_t base = file_.size + file_.size % 2;
      const std::vector<std::uint8_t> bytes = exifDirectoryBytes(*entries, found->bigEndian, bigEndian, base);
      file_.position = base;
      ok = onTiffWrite(&file_, const_cast<std::uint8_t*>(bytes.data()), static_cast<tmsize_t>(bytes.size())) ==
               static_cast<tmsize_t>(bytes.size()) &&
           TIFFSetField(tiff_, tag, base) == 1;
    }
    if (!ok) raise(file_, file_.name, translated("cannot write the EXIF block"));
  }

  void finish() override {
    if (TIFFWriteDirectory(tiff_) != 1) raise(file_, file_.name, translated("cannot write the directory"));
    handle_->close();
    if (file_.ioError) std::rethrow_exception(file_.ioError);
    if (file_.sink == nullptr) sink_.write(file_.memory);
  }

 private:
  ByteSink& sink_;
  std::uint32_t width_;
  TiffFile file_;
  std::optional<TiffHandle> handle_;
  TIFF* tiff_ = nullptr;
  std::vector<std::uint8_t> row_;
  std::uint32_t next_ = 0;
};

// Pages written one after another, each in its own directory, each of its
// own size.
class TiffFrameSink final : public FrameSink {
 public:
  TiffFrameSink(ByteSink& sink, const WriteOptions& options) : sink_(sink), options_(options) {
    file_.name = sink.name();
    // Built in memory: libtiff reads back what it wrote to link each page's
    // directory to the last, which a sink cannot give.
    handle_.emplace(file_, "w");
    tiff_ = handle_->get();
    if (tiff_ == nullptr) raise(file_, file_.name, translated("cannot start the file"));
  }

  void add(const Picture& frame, int) override {
    const auto width = static_cast<std::uint32_t>(frame.width());
    if (!setPageFields(tiff_, width, static_cast<std::uint32_t>(frame.height()), options_)) {
      raise(file_, file_.name, translated("cannot write the header"));
    }
    row_.resize(std::size_t{width} * kBytesPerPixel);
    rgb_.resize(row_.size());
    for (std::int32_t y = 0; y < frame.height(); ++y) {
      frame.readRowBgr(y, row_.data());
      toRgb(row_.data(), rgb_.data(), width);
      if (TIFFWriteScanline(tiff_, rgb_.data(), static_cast<std::uint32_t>(y), 0) != 1) {
        raise(file_, file_.name, translated("cannot write a row"));
      }
    }
    if (TIFFWriteDirectory(tiff_) != 1) raise(file_, file_.name, translated("cannot write the directory"));
  }

  void finish() override {
    handle_->close();
    if (file_.ioError) std::rethrow_exception(file_.ioError);
    sink_.write(file_.memory);
  }

 private:
  ByteSink& sink_;
  WriteOptions options_;
  TiffFile file_;
  std::optional<TiffHandle> handle_;
  TIFF* tiff_ = nullptr;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> rgb_;
};

// The pages of a TIFF file, each read by the TIFF reader as a picture of
// its own (turned as its orientation says), with no delay.
class TiffPages final : public FrameSource {
 public:
  TiffPages(ByteSource& source, std::unique_ptr<MemorySource> held, Colour background, const ReadLimits& limits,
            std::int32_t pages, std::int32_t width, std::int32_t height, std::vector<std::uint8_t> icc)
      : FrameSource(ImageFormat::Tiff, width, height, pages, 0, std::move(icc)),
        held_(std::move(held)),
        source_(source),
        background_(background),
        limits_(limits) {}

  std::optional<Frame> next() override {
    if (page_ >= frameCount()) return std::nullopt;
    const std::unique_ptr<RowSource> rows = openTiffPageRows(source_, page_++, background_, limits_);
    return Frame{readRemainingRows(*rows), 0};
  }

 private:
  std::unique_ptr<MemorySource> held_;  // the file read from a pipe, or none
  ByteSource& source_;
  Colour background_;
  ReadLimits limits_;
  std::int32_t page_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> openTiffPage(ByteSource& source, std::int32_t page, Colour background,
                                      const ReadLimits& limits) {
  return std::make_unique<TiffDecoder>(source, background, limits, static_cast<tdir_t>(page));
}

std::unique_ptr<FrameSource> openTiffPages(ByteSource& source, std::unique_ptr<MemorySource> held,
                                           Colour background, const ReadLimits& limits) {
  TiffFile file;
  file.name = source.name();
  file.source = &source;
  file.size = source.size().value_or(0);
  TiffHandle handle(file, "r", limits);
  TIFF* tiff = handle.get();
  if (tiff == nullptr) raise(file, file.name, translated("not a readable TIFF file"));
  std::int32_t pages = 0;
  std::uint64_t pixels = 0;
  std::uint32_t firstWidth = 0;
  std::uint32_t firstHeight = 0;
  do {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) != 1) {
      raise(file, file.name, translated("no picture size"));
    }
    if (pages == 0) {
      firstWidth = w;
      firstHeight = h;
    }
    ++pages;
    pixels += std::uint64_t{w} * h;
    if (pixels > kMaxFrameWork) {
      fail(file.name, ImageFormat::Tiff, CodecFailure::TooLarge,
           fillIn(translated("its {1} pages hold more than the limit of {2} pixels in all frames"),
                  {std::to_string(pages), std::to_string(kMaxFrameWork)}));
    }
  } while (TIFFReadDirectory(tiff) == 1);
  // The first page's own decoder reads its profile.
  const std::unique_ptr<RowSource> first = openTiffPageRows(source, 0, background, limits);
  std::vector<std::uint8_t> icc(first->iccProfile().begin(), first->iccProfile().end());
  return std::make_unique<TiffPages>(source, std::move(held), background, limits, pages,
                                     static_cast<std::int32_t>(firstWidth), static_cast<std::int32_t>(firstHeight),
                                     std::move(icc));
}

std::unique_ptr<FrameSink> openTiffFrameSink(ByteSink& sink, const WriteOptions& options) {
  return std::make_unique<TiffFrameSink>(sink, options);
}

std::unique_ptr<Decoder> openTiff(ByteSource& source, Colour background, const ReadLimits& limits) {
  return std::make_unique<TiffDecoder>(source, background, limits);
}

std::unique_ptr<RowSink> openTiffSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options) {
  return std::make_unique<TiffSink>(sink, width, height, options);
}

}  // namespace strivane::codecs::detail
