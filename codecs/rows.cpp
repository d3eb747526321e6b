// Reading: the format is found from the first bytes, the format's adapter
// gives the stored rows (a Decoder), and OrientedSource turns them as the
// picture is shown. Writing: the format's adapter is chosen from the
// options. BMP files go through the BMP reader and writer unchanged.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "codecs/internal.h"
#include "bmp/bmp.h"
#include "file/file.h"

namespace strivane::codecs {
namespace {

using detail::Decoder;
using detail::Orientation;

// The full eight bytes are compared, so a head shorter than eight bytes is not taken for PNG.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The third byte opens the marker that follows the start-of-image marker. Which marker that is
// differs between files, so the fourth byte is not compared.
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};
// Little- and big-endian TIFF, then the same for BigTIFF, which libtiff
// also reads.
constexpr std::array<std::array<std::uint8_t, 4>, 4> kTiffSignatures = {{
    {'I', 'I', 42, 0},
    {'M', 'M', 0, 42},
    {'I', 'I', 43, 0},
    {'M', 'M', 0, 43},
}};
constexpr std::array<std::uint8_t, 2> kBmpSignature = {'B', 'M'};
// The part that GIF87a and GIF89a share.
constexpr std::array<std::uint8_t, 4> kGifSignature = {'G', 'I', 'F', '8'};
// A JPEG XL codestream, and the box that starts a JPEG XL container.
constexpr std::array<std::uint8_t, 2> kJxlCodestream = {0xFF, 0x0A};
// The first four bytes are the box's length, 12 in big-endian order, which is also the size of
// this array.
constexpr std::array<std::uint8_t, 12> kJxlContainer = {0, 0, 0, 12, 'J', 'X', 'L', ' ', '\r', '\n', 0x87, '\n'};
// HEIF and AVIF files start with a "ftyp" box (its length, "ftyp", the
// major brand): the brand tells them apart.
constexpr std::size_t kBoxTypeOffset = 4;
constexpr std::array<std::uint8_t, 4> kFtyp = {'f', 't', 'y', 'p'};
constexpr std::size_t kMajorBrandOffset = 8;
using Brand = std::array<std::uint8_t, 4>;
constexpr std::array<Brand, 2> kAvifBrands = {{{'a', 'v', 'i', 'f'}, {'a', 'v', 'i', 's'}}};
constexpr std::array<Brand, 8> kHeifBrands = {{{'h', 'e', 'i', 'c'},
                                                {'h', 'e', 'i', 'x'},
                                                {'h', 'e', 'i', 'm'},
                                                {'h', 'e', 'i', 's'},
                                                {'h', 'e', 'v', 'c'},
                                                {'h', 'e', 'v', 'x'},
                                                {'m', 'i', 'f', '1'},
                                                {'m', 's', 'f', '1'}}};
// "RIFF", four bytes of length, "WEBP".
constexpr std::size_t kRiffFormOffset = 8;

// The length is tested before the bytes are compared, so a head that ends before at + N gives
// false and nothing past its end is read. A 10-byte head, for example, cannot match the four bytes
// of "WEBP" at offset 8, since that needs 12.
template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix,
                std::size_t at = 0) {
  return bytes.size() >= at + N && std::memcmp(bytes.data() + at, prefix.data(), N) == 0;
}

// Orientations 5 to 8 turn rows into columns: a stored 4000 x 3000 picture is shown as 3000 x
// 4000.
bool swapsSides(Orientation o) { return o >= 5; }
// Orientations 1 and 2 keep the rows in order (2 mirrors each row).
bool keepsRowOrder(Orientation o) { return o <= 2; }

// The stored rows of a Decoder, as the picture is shown. Orientations that
// move pixels between rows collect the whole stored picture first.
class OrientedSource final : public RowSource {
 public:
  // `decoder` reads from `source`, which this keeps alive.
  OrientedSource(ImageFormat format, std::unique_ptr<ByteSource> source, std::unique_ptr<Decoder> decoder)
      : RowSource(format, swapsSides(decoder->orientation) ? decoder->height : decoder->width,
                  swapsSides(decoder->orientation) ? decoder->width : decoder->height,
                  decoder->streams && keepsRowOrder(decoder->orientation),
                  std::move(decoder->iccProfile)),
        source_(std::move(source)),
        decoder_(std::move(decoder)) {
    // The body must go through decoder_: the parameter was emptied when the initializer list moved
    // it. The base class is initialised before the members, so its arguments could still read the
    // parameter.
    setMetadata(decoder_->exifOrientationApplied ? detail::exifAsShown(decoder_->exif)
                                                 : detail::exifAsStored(decoder_->exif),
                std::move(decoder_->xmp));
    const Resolution stored = decoder_->resolution;
    // The densities belong to the stored axes, so they change places with the sides: 300 across
    // and 150 down in the file become 150 across and 300 down as shown.
    setResolution(swapsSides(decoder_->orientation) ? Resolution{stored.y, stored.x} : stored);
  }

 private:
  // Orientation 1 decodes straight into the caller's row, and 2 needs one row set aside. The
  // others need the whole stored picture, because a shown row comes from the opposite end of the
  // file (3 and 4) or takes one pixel from each stored row (5 to 8).
  void doReadRow(std::uint8_t* out) override {
    const Orientation o = decoder_->orientation;
    const std::size_t sw = static_cast<std::size_t>(decoder_->width);
    if (o == detail::kNormalOrientation) {
      decoder_->readRow(out);
      return;
    }
    // Mirrored left to right. The row is decoded aside because pixels copied within `out` would
    // overwrite ones still to be read. With sw = 4, shown pixel 0 comes from stored pixel 3 and
    // shown pixel 3 from stored pixel 0.
    if (o == 2) {
      row_.resize(sw * kBytesPerPixel);
      decoder_->readRow(row_.data());
      for (std::size_t x = 0; x < sw; ++x) {
        std::memcpy(out + x * kBytesPerPixel, row_.data() + (sw - 1 - x) * kBytesPerPixel, kBytesPerPixel);
      }
      return;
    }
    const std::size_t sh = static_cast<std::size_t>(decoder_->height);
    // Filled on the first call for a shown row. The decoder gives its rows once and in order, so
    // later calls only pick pixels out of this buffer.
    if (stored_.empty()) {
      // The size was checked against the budget when the source opened;
      // the memory is taken as the rows are decoded.
      stored_ = detail::LazyBuffer(sw * sh * kBytesPerPixel);
      for (std::size_t y = 0; y < sh; ++y) decoder_->readRow(stored_.data() + y * sw * kBytesPerPixel);
    }
    // Takes stored coordinates, column first, and not shown ones; stored rows are packed with no
    // padding between them.
    const auto at = [&](std::size_t sx, std::size_t sy) { return stored_.data() + (sy * sw + sx) * kBytesPerPixel; };
    // readRow() raises the count only after this function returns, so rowsRead() is the index of
    // the row being made.
    const std::size_t y = static_cast<std::size_t>(rowsRead());
    const std::size_t w = static_cast<std::size_t>(width());
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = nullptr;
      // Maps the shown pixel (x, y) to its stored one. Take a stored picture of sw = 3, sh = 2
      // with orientation 6, shown 2 wide and 3 high. Shown (0, 0) reads stored (0, 1), the bottom
      // left corner; shown (1, 0) reads stored (0, 0); shown (1, 2) reads stored (2, 0), the top
      // right. That is a quarter turn clockwise. In cases 5 to 8, x runs over sh and y over sw, so
      // the two must not be exchanged.
      switch (o) {
        case 3: p = at(sw - 1 - x, sh - 1 - y); break;
        case 4: p = at(x, sh - 1 - y); break;
        case 5: p = at(y, x); break;
        case 6: p = at(y, sh - 1 - x); break;
        case 7: p = at(sw - 1 - y, sh - 1 - x); break;
        default: p = at(sw - 1 - y, x); break;  // 8
      }
      std::memcpy(out + x * kBytesPerPixel, p, kBytesPerPixel);
    }
  }

  // Members are destroyed in reverse order, so the decoder goes first, while the source it refers
  // to still exists.
  std::unique_ptr<ByteSource> source_;  // before decoder_, which reads from it
  std::unique_ptr<Decoder> decoder_;
  std::vector<std::uint8_t> row_;
  detail::LazyBuffer stored_;
};

// The rows of `decoder` as shown, reading from `source` (kept alive; none
// when the caller keeps it). Orientations that move pixels between rows
// count the stored picture and the turned one against `limits`.
std::unique_ptr<RowSource> oriented(const std::string& name, ImageFormat format, std::unique_ptr<ByteSource> source,
                                    std::unique_ptr<Decoder> decoder, const ReadLimits& limits) {
  // Must come before the OrientedSource is used: its first row allocates the stored picture
  // without a check of its own. Orientations 1 and 2 hold at most one extra row and are not
  // counted here.
  if (!keepsRowOrder(decoder->orientation)) {
    // The stored picture, turned, and the picture the turned rows are
    // gathered into.
    const auto w = static_cast<std::uint64_t>(decoder->width);
    const auto h = static_cast<std::uint64_t>(decoder->height);
    detail::checkPictureSize(name, format, w, h, kBytesPerPixel);
    // What the decoder already holds (an interlaced PNG, for one, keeps its whole picture) plus
    // two full pictures. Turning exchanges w and h but leaves the number of pixels the same, so
    // the stored size serves for both.
    detail::checkMemory(name, format, limits, w, h, decoder->heldBytes + 2 * detail::pictureBytes(w, h));
  }
  return std::make_unique<OrientedSource>(format, std::move(source), std::move(decoder));
}

}  // namespace

RowSource::RowSource(ImageFormat format, std::int32_t width, std::int32_t height, bool streams,
                     std::vector<std::uint8_t> iccProfile)
    : format_(format), width_(width), height_(height), streams_(streams), iccProfile_(std::move(iccProfile)) {}

// `out` must have room for one shown row. The count goes up only when doReadRow() returns, so a
// row that throws is not counted as read. Asking for more than height() rows is the caller's
// mistake, hence logic_error and not ECodecError.
void RowSource::readRow(std::uint8_t* out) {
  if (rowsRead_ >= height_) throw std::logic_error("RowSource::readRow past the last row");
  doReadRow(out);
  ++rowsRead_;
}

// A head too short for a signature simply fails that test, so short or empty input ends as
// nullopt. Twelve bytes are enough for the longest tests here: WebP, the JPEG XL container and the
// "ftyp" brands.
std::optional<ImageFormat> detectFormat(std::span<const std::uint8_t> head) {
  if (startsWith(head, kPngSignature)) return ImageFormat::Png;
  if (startsWith(head, kJpegSignature)) return ImageFormat::Jpeg;
  for (const auto& signature : kTiffSignatures) {
    if (startsWith(head, signature)) return ImageFormat::Tiff;
  }
  if (startsWith(head, std::array<std::uint8_t, 4>{'R', 'I', 'F', 'F'}) &&
      startsWith(head, std::array<std::uint8_t, 4>{'W', 'E', 'B', 'P'}, kRiffFormOffset)) {
    return ImageFormat::WebP;
  }
  if (startsWith(head, kGifSignature)) return ImageFormat::Gif;
  if (startsWith(head, kJxlCodestream) || startsWith(head, kJxlContainer)) return ImageFormat::Jxl;
  // The box length in the first four bytes varies and is not looked at. A "ftyp" box with a brand
  // from neither list falls through to the last test and normally ends as nullopt.
  if (startsWith(head, kFtyp, kBoxTypeOffset)) {
    for (const Brand& brand : kAvifBrands) {
      if (startsWith(head, brand, kMajorBrandOffset)) return ImageFormat::Avif;
    }
    for (const Brand& brand : kHeifBrands) {
      if (startsWith(head, brand, kMajorBrandOffset)) return ImageFormat::Heif;
    }
  }
  if (startsWith(head, kBmpSignature)) return ImageFormat::Bmp;
  return std::nullopt;
}

// The bytes looked at for the format must reach the decoder again, so from here on everything
// reads through the ReplayingSource and not through `source` itself. It wraps `source` by
// reference, so the caller must keep `source` alive as long as the returned rows.
std::unique_ptr<RowSource> openRowSource(ByteSource& source, Colour background, const ReadLimits& limits) {
  auto replaying = std::make_unique<ReplayingSource>(source);
  const std::optional<ImageFormat> format = detectFormat(replaying->head());
  if (!format) {
    throw ECodecError(source.name(), std::nullopt, CodecFailure::Unknown,
                      replaying->head().empty() ? translated("the file is empty")
                                                : translated("not a BMP, PNG, JPEG, TIFF, WebP, GIF, HEIF, AVIF or JPEG XL file"));
  }
  std::unique_ptr<Decoder> decoder;
  switch (*format) {
    case ImageFormat::Bmp:
      // BMP returns here without passing through oriented(). `replaying` is destroyed on the way
      // out, so the returned object must not read from it later.
      return detail::openBmp(*replaying, limits);
    case ImageFormat::Png:
      decoder = detail::openPng(*replaying, background, limits);
      break;
    case ImageFormat::Jpeg:
      decoder = detail::openJpeg(*replaying, background, limits);
      break;
    case ImageFormat::Tiff:
      decoder = detail::openTiff(*replaying, background, limits);
      break;
    case ImageFormat::WebP:
      decoder = detail::openWebP(*replaying, background, limits);
      break;
    case ImageFormat::Gif:
      decoder = detail::openGif(*replaying, background, limits);
      break;
    case ImageFormat::Heif:
    // One reader serves both, and is told which of the two was detected.
    case ImageFormat::Avif:
      decoder = detail::openHeif(*replaying, *format, background, limits);
      break;
    case ImageFormat::Jxl:
      decoder = detail::openJxl(*replaying, background, limits);
      break;
  }
  // Moving the unique_ptr does not move the ReplayingSource it points to, so the reference the
  // decoder took stays valid. The name is taken from `source` because `replaying` is being given
  // away in the same call.
  return oriented(source.name(), *format, std::move(replaying), std::move(decoder), limits);
}

// No source is handed over, so the caller must keep `source` alive until the returned rows are
// gone.
std::unique_ptr<RowSource> detail::openTiffPageRows(ByteSource& source, std::int32_t page, Colour background,
                                                    const ReadLimits& limits) {
  return oriented(source.name(), ImageFormat::Tiff, nullptr, detail::openTiffPage(source, page, background, limits),
                  limits);
}

// Arguments that are wrong for every format throw invalid_argument; a request that the chosen
// format cannot meet goes through detail::fail() with the sink's name. All of this happens before
// an adapter is opened, so a refused call has written nothing to the sink.
std::unique_ptr<RowSink> openRowSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options) {
  if (width < 0 || height < 0) throw std::invalid_argument("openRowSink: negative size");
  // An unset quality passes; both ends of the range are allowed.
  if (options.quality && (*options.quality < kMinQuality || *options.quality > kMaxQuality)) {
    throw std::invalid_argument("openRowSink: quality outside 1..100");
  }
  if (!canWrite(options.format)) {
    detail::fail(sink.name(), options.format, CodecFailure::Unsupported,
                 translated("HEIF files are read, not written: write AVIF, the same container with AV1 pictures"));
  }
  // Only BMP goes on with a width or height of zero.
  if (options.format != ImageFormat::Bmp && (width == 0 || height == 0)) {
    detail::fail(sink.name(), options.format, CodecFailure::Unsupported,
                 translated("a picture of no pixels cannot be written in this format"));
  }
  switch (options.format) {
    case ImageFormat::Bmp:
      return detail::openBmpSink(sink, width, height);
    case ImageFormat::Png:
      return detail::openPngSink(sink, width, height, options);
    case ImageFormat::Jpeg:
      return detail::openJpegSink(sink, width, height, options);
    case ImageFormat::Tiff:
      return detail::openTiffSink(sink, width, height, options);
    case ImageFormat::WebP:
      return detail::openWebPSink(sink, width, height, options);
    case ImageFormat::Gif:
      return detail::openGifSink(sink, width, height, options);
    case ImageFormat::Avif:
      return detail::openAvifSink(sink, width, height, options);
    case ImageFormat::Jxl:
      return detail::openJxlSink(sink, width, height, options);
    // Leaves the switch for the throw below, as does a value that is none of the cases.
    case ImageFormat::Heif:
      break;
  }
  throw std::invalid_argument("openRowSink: unknown format");
}

// BMP keeps the pixel format of its file; the other formats are gathered row by row into a
// top-down picture.
DecodedPicture readPicture(ByteSource& source, Colour background, const ReadLimits& limits) {
  std::unique_ptr<RowSource> rows = openRowSource(source, background, limits);
  DecodedPicture decoded;
  decoded.format = rows->format();
  if (rows->format() == ImageFormat::Bmp) {
    // The BMP reader's own picture, in the file's pixel format.
    decoded.picture = detail::takeBmpPicture(*rows);
    return decoded;
  }
  // Copied, because `rows` owns the profile and is destroyed on return.
  decoded.iccProfile.assign(rows->iccProfile().begin(), rows->iccProfile().end());
  decoded.picture = readRemainingRows(*rows);
  return decoded;
}

// Starts at the first row not yet read and leaves the earlier ones as Picture::blank() made them:
// with 2 of 5 rows already read, rows 2, 3 and 4 are filled. The picture has the full height
// either way.
Picture readRemainingRows(RowSource& rows) {
  PictureFormat format;
  format.width = rows.width();
  format.height = rows.height();
  format.rowOrder = RowOrder::TopDown;
  Picture picture = Picture::blank(format);
  for (std::int32_t y = rows.rowsRead(); y < rows.height(); ++y) rows.readRow(picture.drawableRow(y));
  return picture;
}

DecodedPicture readPicture(std::span<const std::uint8_t> bytes, Colour background, std::string name,
                           const ReadLimits& limits) {
  MemorySource source(bytes, std::move(name));
  return readPicture(source, background, limits);
}

DecodedPicture readPictureFile(const std::string& path, Colour background, const ReadLimits& limits) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(path, errno);
  // Closes the descriptor also when decoding throws. It is declared before the source, so it is
  // destroyed after it and the source never outlives its open descriptor.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  FileDescriptorSource source(fd, path);
  return readPicture(source, background, limits);
}

// The other formats go through a RowSink: open, then height() rows from the top down, then
// finish(). One row buffer is reused throughout.
void writePicture(const Picture& picture, ByteSink& sink, const WriteOptions& options) {
  if (options.format == ImageFormat::Bmp) {
    // Encoded as a whole and written at once. openRowSink() is not called, so its checks do not
    // run and the other options have no effect.
    sink.write(encodeBmp(picture));
    return;
  }
  std::unique_ptr<RowSink> rows = openRowSink(sink, picture.width(), picture.height(), options);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width()) * kBytesPerPixel);
  for (std::int32_t y = 0; y < picture.height(); ++y) {
    picture.readRowBgr(y, row.data());
    rows->writeRow(row.data());
  }
  // Completes the file; for PNG this writes the closing chunk. An exception from a row skips it.
  rows->finish();
}

std::vector<std::uint8_t> encodePicture(const Picture& picture, const WriteOptions& options) {
  MemorySink sink;
  writePicture(picture, sink, options);
  return sink.take();
}

// commit() comes last, so it is reached only when the whole picture was written and finished; an
// exception before that leaves the sink to its destructor, uncommitted.
void writePictureFile(const Picture& picture, const std::string& path, const WriteOptions& options) {
  ReplacingFileSink sink(path);
  writePicture(picture, sink, options);
  sink.commit();
}

ReplacingFileSink::ReplacingFileSink(const std::string& path) : name_(path), writer_(path) {}

}  // namespace strivane::codecs
