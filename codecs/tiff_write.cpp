// TIFF files written through libtiff: 8-bit RGB in strips, Deflate with the
// horizontal predictor (level 1: fast, as for PNG) or uncompressed, with
// the ICC profile, the resolution and the XMP packet it is given, and a
// still picture with the EXIF block's texts and directories as its own
// entries. The directory is written last and the header then points at
// it: to a sink without positioned writes the file is built in memory
// first. Pages go one after another, each in its own directory.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

#include "codecs/tiff_file.h"

namespace strivane::codecs::detail {
namespace {

constexpr int kDeflateLevel = 1;
// Rows are gathered into strips of about this size: large enough for the
// compressor, small enough to stay in the cache.
constexpr std::uint64_t kStripBytes = std::uint64_t{256} << 10;
constexpr std::uint16_t kAsciiType = 2;

// The tags of one page of `width` x `height` as `options` say; false when
// libtiff refuses one.
bool setPageFields(TIFF* tiff, std::uint32_t width, std::uint32_t height, const WriteOptions& options) {
  const std::uint64_t rowBytes = std::uint64_t{width} * kBytesPerPixel;
  const auto rowsPerStrip = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kStripBytes / rowBytes, 1, height));
  const bool deflate = options.tiffCompression == TiffCompression::Deflate;
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kTiffByteBits) == 1 &&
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

// An EXIF block's texts (description, camera, software, date, artist,
// copyright) become the directory's own fields; its EXIF and GPS
// directories are written as they are, in the file's byte order, before
// the picture's strips, and the directory points at them. The
// orientation stays the file's own, 1. A block that cannot be read is
// left out, as readers of any format leave it. Only the file's header
// may precede.
void writeExif(TIFF* tiff, TiffFile& file, std::span<const std::uint8_t> block) {
  const std::optional<ExifDirectories> found = readExifBlock(block);
  if (!found) return;
  bool ok = true;
  for (const ExifEntry& entry : found->first) {
    if (entry.type != kAsciiType) continue;
    const std::string text(entry.value.begin(), std::find(entry.value.begin(), entry.value.end(), 0));
    ok = ok && TIFFSetField(tiff, entry.tag, text.c_str()) == 1;
  }
  const bool bigEndian = TIFFIsBigEndian(tiff) != 0;
  for (const auto& [tag, entries] : {std::pair{TIFFTAG_EXIFIFD, &found->exif}, std::pair{TIFFTAG_GPSIFD, &found->gps}}) {
    if (!ok || entries->empty()) continue;
    // Only the header precedes: the directories lie far below 2^32.
    const std::uint64_t base = file.size + file.size % 2;
    const std::vector<std::uint8_t> bytes = exifDirectoryBytes(*entries, found->bigEndian, bigEndian, base);
    file.position = base;
    ok = writeTiffBytes(file, bytes.data(), static_cast<tmsize_t>(bytes.size())) ==
             static_cast<tmsize_t>(bytes.size()) &&
         TIFFSetField(tiff, tag, base) == 1;
  }
  if (!ok) raise(file, file.name, translated("cannot write the EXIF block"));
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
    if (!options.exif.empty()) writeExif(tiff_, file_, options.exif);
    row_.resize(static_cast<std::size_t>(width_) * kBytesPerPixel);
  }

  void writeRow(const std::uint8_t* row) override {
    toRgb(row, row_.data(), width_);
    if (TIFFWriteScanline(tiff_, row_.data(), next_++, 0) != 1) raise(file_, file_.name, translated("cannot write a row"));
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
    // The EXIF block is the first page's, as a reader takes it.
    if (pages_++ == 0 && !options_.exif.empty()) writeExif(tiff_, file_, options_.exif);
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
  std::int32_t pages_ = 0;
};

}  // namespace

std::unique_ptr<FrameSink> openTiffFrameSink(ByteSink& sink, const WriteOptions& options) {
  return std::make_unique<TiffFrameSink>(sink, options);
}

std::unique_ptr<RowSink> openTiffSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options) {
  return std::make_unique<TiffSink>(sink, width, height, options);
}

}  // namespace strivane::codecs::detail
