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
// read in place, any other is read whole into memory first (tiff_file.h).
// tiff_write.cpp writes TIFF files.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "codecs/tiff_file.h"

namespace strivane::codecs::detail {
namespace {

constexpr int kMaxPaletteBits = 8;
constexpr std::uint16_t kWideBits = 16;
constexpr std::uint16_t kByteBits = kTiffByteBits;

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

// The pages of a TIFF file, each read by the TIFF reader as a picture of
// its own (turned as its orientation says), with no delay.
class TiffPages final : public FrameSource {
 public:
  TiffPages(ByteSource& source, std::unique_ptr<MemorySource> held, Colour background, const ReadLimits& limits,
            std::int32_t pages, std::int32_t width, std::int32_t height, const RowSource& first)
      : FrameSource(ImageFormat::Tiff, width, height, pages, 0,
                    std::vector<std::uint8_t>(first.iccProfile().begin(), first.iccProfile().end())),
        held_(std::move(held)),
        source_(source),
        background_(background),
        limits_(limits) {
    setMetadata(std::vector<std::uint8_t>(first.exif().begin(), first.exif().end()),
                std::vector<std::uint8_t>(first.xmp().begin(), first.xmp().end()));
  }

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
  // The first page's own decoder reads its profile and metadata.
  const std::unique_ptr<RowSource> first = openTiffPageRows(source, 0, background, limits);
  return std::make_unique<TiffPages>(source, std::move(held), background, limits, pages,
                                     static_cast<std::int32_t>(firstWidth), static_cast<std::int32_t>(firstHeight),
                                     *first);
}

std::unique_ptr<Decoder> openTiff(ByteSource& source, Colour background, const ReadLimits& limits) {
  return std::make_unique<TiffDecoder>(source, background, limits);
}

}  // namespace strivane::codecs::detail
