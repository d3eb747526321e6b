// Picture files in every common format: BMP, PNG, JPEG, TIFF, WebP, GIF,
// HEIF (HEIC), AVIF and JPEG XL, read as rows of packed 24-bit blue, green, red pixels (what the
// stripe engine takes) and written from such rows.
//
// Reading: openRowSource() finds the format from the first bytes (never a
// name), reads the headers and returns a RowSource that gives the picture's
// rows top to bottom, as the picture is shown:
// - channels of 16 bits are reduced to 8 by v x 255 / 65535 rounded to the
//   nearest (a half never occurs: 65535 is odd, so no quotient ends in .5);
// - alpha is composited over a background colour (straight alpha; a
//   premultiplied TIFF is undone by the same sum), rounded to the nearest,
//   so a transparent area reads as the background;
// - the EXIF orientation of a JPEG or WebP file and the orientation tag of
//   a TIFF file (2 to 8) are applied, as HEIF, AVIF and JPEG XL files'
//   own turns are by their libraries; the rows carry none;
// - a GIF file's transparent pixels, and the canvas its first frame leaves
//   uncovered, read as the background;
// - the ICC profile is handed over as bytes, unconverted.
// Rows are decoded as they are read where the format allows (non-interlaced
// PNG, baseline JPEG, striped TIFF, non-interlaced GIF, with orientation 1
// or 2); otherwise the
// whole picture is decoded first, within the memory budget (ReadLimits).
//
// Writing: openRowSink() takes rows of the same kind top to bottom and writes
// a PNG (8-bit RGB), JPEG (4:4:4), TIFF (Deflate or uncompressed), WebP,
// AVIF and JPEG XL (lossless or lossy), GIF (its own palette of at most 256
// colours, undithered) or BMP (24-bit) file, with the ICC profile it is
// given where the format holds one. HEIF files are read, not written.
//
// Bytes come from a ByteSource and go to a ByteSink, so that files opened
// once, pipes and memory all serve. Nothing here opens a file by name except
// readPictureFile() and writePictureFile().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bmp/bmp.h"
#include "errors/errors.h"
#include "file/file.h"
#include "picture/picture.h"

namespace strivane::codecs {

enum class ImageFormat : std::uint8_t { Bmp, Png, Jpeg, Tiff, WebP, Gif, Heif, Avif, Jxl };

// "BMP", "PNG", "JPEG", "TIFF", "WebP", "GIF", "HEIF", "AVIF", "JPEG XL".
std::string_view formatName(ImageFormat format);

// The format a `--format` value names: "bmp", "png", "jpeg" (or "jpg"),
// "tiff" (or "tif"), "webp", "gif", "heif" (or "heic"), "avif", "jxl", in
// any case; nullopt for any other.
std::optional<ImageFormat> formatNamed(std::string_view name);

// The format a file name's extension says: .bmp, .png, .jpg, .jpeg, .tif,
// .tiff, .webp, .gif, .heif, .heic, .avif, .jxl, in any case; nullopt for none or any other. Only for
// choosing what to write: a file read is known by its first bytes.
std::optional<ImageFormat> formatOfExtension(std::string_view path);

// The format a file written at `path` takes: its extension's; BMP for a
// name with no extension at all (a device, a pipe: the programs always
// wrote BMP there); nullopt for an extension that names no format.
std::optional<ImageFormat> formatToWrite(std::string_view path);

// The usual extension of a format, with its dot: ".bmp", ".png", ".jpg",
// ".tif", ".webp", ".gif", ".heic", ".avif", ".jxl".
std::string_view extensionOf(ImageFormat format);

// True for the formats openRowSink() writes: all but HEIF.
constexpr bool canWrite(ImageFormat format) { return format != ImageFormat::Heif; }

// Bytes of packed blue, green, red in one pixel of a row.
inline constexpr int kBytesPerPixel = 3;

// ---------------------------------------------------------------------------
// Errors.

// Why a file could not be read or written. A file that breaks its format is
// kept apart from one that is valid but uses what is not supported.
enum class CodecFailure : std::uint8_t {
  Truncated,    // the data end before the picture does
  Corrupt,      // the data break the format's rules
  TooLarge,     // the headers ask for more than the limits allow
  Unsupported,  // valid, but a variant this module does not read or write
  Unknown,      // the first bytes are no format this module knows
  OverBudget,   // reading it would take more memory than ReadLimits allow
};

// A picture file that cannot be read, or a picture that cannot be written
// in a format. what() is one line: "<name>: <format>: <cause>", where the
// name is the source's or sink's, and <cause> is in words (the library's
// own message where it gave one). Characters below U+0020 in the name and
// the cause are shown as "?", so the text stays on one line.
class ECodecError : public Exception {
 public:
  // `format` is nullopt when the format is not known (CodecFailure::Unknown).
  ECodecError(std::string_view name, std::optional<ImageFormat> format, CodecFailure failure,
              std::string_view cause);
  std::optional<ImageFormat> format() const { return format_; }
  CodecFailure failure() const { return failure_; }
  // "FORMAT: cause"; the subject is the file.
  std::string userText() const override { return text_; }

 private:
  std::optional<ImageFormat> format_;
  CodecFailure failure_;
  std::string text_;
};

// ---------------------------------------------------------------------------
// Where bytes come from and go to.

// A sequence of bytes read once from the start. Some formats (TIFF, WebP,
// BMP) need the whole file at once: from a source that offers positioned
// reads (a regular file, memory) they take what they need, from any other
// (a pipe) they read it into memory, within the memory budget (WebP only
// as far as its RIFF header says).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The name errors give for this source: a path, "standard input".
  virtual const std::string& name() const = 0;
  // Reads the next bytes into `out`: returns how many, out.size() unless
  // the data end first; 0 at the end. Throws EReadError when the system
  // fails.
  virtual std::size_t read(std::span<std::uint8_t> out) = 0;
  // The whole length, when readAt() can be used; nullopt otherwise.
  virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
  // Reads up to out.size() bytes at `offset` from the first byte of the
  // source (fewer only at the end), independently of read(). Requires
  // size(). Throws EReadError when the system fails.
  virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out);
};

// Reads an open file descriptor from its current position; never reopens,
// and never closes it. A regular file also offers positioned reads (its
// length as it was when this was made); a pipe or terminal only read().
class FileDescriptorSource final : public ByteSource {
 public:
  // Throws EReadError when `fd` cannot be examined (fstat fails).
  FileDescriptorSource(int fd, std::string name);
  const std::string& name() const override { return name_; }
  std::size_t read(std::span<std::uint8_t> out) override;
  std::optional<std::uint64_t> size() const override;
  std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  int fd_;
  std::string name_;
  std::optional<std::uint64_t> start_;  // the file offset of byte 0, for a regular file
  std::optional<std::uint64_t> size_;
};

// Reads bytes held by the caller, who keeps them alive meanwhile.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::span<const std::uint8_t> bytes, std::string name);
  const std::string& name() const override { return name_; }
  std::size_t read(std::span<std::uint8_t> out) override;
  std::optional<std::uint64_t> size() const override { return bytes_.size(); }
  std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::string name_;
  std::size_t position_ = 0;
};

// Where a written file's bytes go, in order. TIFF files are laid out with
// back references: to a sink without positioned writes they are built in
// memory and written when complete.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // The name errors give for this sink: a path, "standard output".
  virtual const std::string& name() const = 0;
  // Appends all of `bytes`. Throws EWriteError (or the sink's own error)
  // when they cannot all be written.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // True when writeAt() can be used.
  virtual bool canWriteAt() const { return false; }
  // Writes at `offset`: over bytes already written, or past them, leaving
  // a gap that later writes must fill (the bytes of a gap never written
  // read as zero). Requires canWriteAt().
  virtual void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
};

// Writes to an open file descriptor; never closes it. Positioned writes
// when it is a regular file (offsets counted from its position when this
// was made).
class FileDescriptorSink final : public ByteSink {
 public:
  // Throws EWriteError when `fd` cannot be examined (fstat fails).
  FileDescriptorSink(int fd, std::string name);
  const std::string& name() const override { return name_; }
  void write(std::span<const std::uint8_t> bytes) override;
  bool canWriteAt() const override { return start_.has_value(); }
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
  std::string name_;
  std::optional<std::uint64_t> start_;
};

// Writes a new file that takes the place of `path` only once complete
// (ReplacingFileWriter, of a size not known in advance): until commit(),
// and on any failure, `path` stays as it was. Positioned writes where the
// new file is a regular file.
class ReplacingFileSink final : public ByteSink {
 public:
  // Throws EFCreateError when the file cannot be created.
  explicit ReplacingFileSink(const std::string& path);
  const std::string& name() const override { return name_; }
  void write(std::span<const std::uint8_t> bytes) override { writer_.write(bytes); }
  bool canWriteAt() const override { return writer_.positioned(); }
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override { writer_.writeAt(offset, bytes); }
  // Puts the file in place. Throws EWriteError, EFCreateError.
  void commit() { writer_.commit(); }

 private:
  std::string name_;
  ReplacingFileWriter writer_;
};

// A source whose first bytes, `head`, were read from `inner` before the
// reader was chosen (a pipe cannot give them again): they come first, then
// the rest of `inner`. Positioned reads pass straight through.
class ReplayingSource final : public ByteSource {
 public:
  ReplayingSource(ByteSource& inner, std::vector<std::uint8_t> head) : inner_(inner), head_(std::move(head)) {}
  // Reads the first kSignatureBytes of `inner` (fewer when it ends
  // sooner), which tell its format (detectFormat()), to give them again.
  // Throws what `inner` throws.
  explicit ReplayingSource(ByteSource& inner);
  // The bytes read ahead: empty for an empty source.
  std::span<const std::uint8_t> head() const { return head_; }
  const std::string& name() const override { return inner_.name(); }
  std::size_t read(std::span<std::uint8_t> out) override;
  std::optional<std::uint64_t> size() const override { return inner_.size(); }
  std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_.readAt(offset, out);
  }

 private:
  ByteSource& inner_;
  std::vector<std::uint8_t> head_;
  std::size_t position_ = 0;
};

// Collects the bytes in memory.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::string name = "memory") : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  void write(std::span<const std::uint8_t> bytes) override;
  bool canWriteAt() const override { return true; }
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::string name_;
  std::vector<std::uint8_t> bytes_;
};

// ---------------------------------------------------------------------------
// Limits.

// What reading one picture may cost. Every buffer whose size a file decides
// (the decoder's whole picture or tile, an animation's canvases, a file
// read whole from a pipe, the picture the rows are gathered into) counts
// against `memoryBytes`, summed before anything of that size is allocated;
// a file needing more fails with CodecFailure::OverBudget. Rows read as
// they are decoded cost a few rows, whatever the picture's size.
struct ReadLimits {
  // 2 GiB: every honest picture of 100 MP, 16-bit interlaced PNG and
  // progressive JPEG included, is read whole within it.
  static constexpr std::uint64_t kDefaultMemoryBytes = std::uint64_t{2} << 30;
  std::uint64_t memoryBytes = kDefaultMemoryBytes;
};

// `bytes` for people: "2 GiB", "1.5 GiB", "600 MiB", "12 KiB", "100 bytes".
std::string memoryText(std::uint64_t bytes);

// A progressive JPEG file of more scans than this is refused: real encoders
// write about ten, while each scan costs a pass over the whole picture.
inline constexpr int kMaxJpegScans = 500;

// Chunks of a PNG file that Strivane does not read (text, palettes
// suggested, calibration) are skipped past this size; no ancillary chunk
// it keeps (the ICC profile) may be larger.
inline constexpr std::size_t kMaxPngChunkBytes = std::size_t{16} << 20;


// A WebP picture is at most this wide and high: its headers hold 14 bits.
inline constexpr std::int32_t kMaxWebPSide = 16383;
// A JPEG picture is at most this wide and high (libjpeg's JPEG_MAX_DIMENSION).
inline constexpr std::int32_t kMaxJpegSide = 65500;
// A GIF picture is at most this wide and high: its headers hold 16 bits.
inline constexpr std::int32_t kMaxGifSide = 65535;
// An AVIF picture is at most this wide and high (AV1's frame size fields).
inline constexpr std::int32_t kMaxAvifSide = 65536;

// ---------------------------------------------------------------------------
// Reading.

// The format of a file whose first bytes are `head` (12 bytes decide every
// format; fewer may suffice); nullopt when none matches.
inline constexpr std::size_t kSignatureBytes = 12;
std::optional<ImageFormat> detectFormat(std::span<const std::uint8_t> head);

// A picture's resolution, in pixels per metre across and down (as PNG and
// BMP files store it); 0 when the file states none.
struct Resolution {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool known() const { return x != 0 && y != 0; }
  bool operator==(const Resolution&) const = default;
};

// The resolution the BMP info header of a picture of `format` states: its
// pixels per metre, none where either is not positive (or in a core
// header, which reads as 0).
Resolution bmpResolution(const PictureFormat& format);

// A picture being read, one row at a time, top row first.
class RowSource {
 public:
  virtual ~RowSource() = default;
  ImageFormat format() const { return format_; }
  // The size of the rows given: the picture as shown, after its orientation
  // (a picture turned by 90 degrees has its stored width as its height).
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  // True when rows are decoded as they are read, holding a few rows rather
  // than the whole picture.
  bool streams() const { return streams_; }
  // The picture's ICC profile, unchanged; empty when it has none.
  std::span<const std::uint8_t> iccProfile() const { return iccProfile_; }
  // The picture's EXIF block (its TIFF structure) from JPEG, WebP, HEIF,
  // AVIF, JPEG XL and PNG files, and one made of a TIFF file's EXIF
  // entries; its XMP packet from those and GIF files; empty
  // when it has none. Where the reader turns the picture
  // (all but PNG, whose readers leave the EXIF orientation alone), the
  // block's orientation tag is set to 1, as the rows carry it applied. A
  // PNG's or GIF's metadata after the picture's data are not read.
  std::span<const std::uint8_t> exif() const { return exif_; }
  std::span<const std::uint8_t> xmp() const { return xmp_; }
  // The resolution PNG, JPEG, TIFF and BMP files state, across and down as
  // the picture is shown.
  Resolution resolution() const { return resolution_; }
  // The number of rows read so far.
  std::int32_t rowsRead() const { return rowsRead_; }

  // Writes the next row into `out`: width() x kBytesPerPixel bytes of blue,
  // green, red. Requires rowsRead() < height().
  // Throws ECodecError when the data are truncated or corrupt, EReadError
  // when the source fails.
  void readRow(std::uint8_t* out);

 protected:
  RowSource(ImageFormat format, std::int32_t width, std::int32_t height, bool streams,
            std::vector<std::uint8_t> iccProfile);
  void setMetadata(std::vector<std::uint8_t> exif, std::vector<std::uint8_t> xmp) {
    exif_ = std::move(exif);
    xmp_ = std::move(xmp);
  }
  void setResolution(Resolution resolution) { resolution_ = resolution; }
  virtual void doReadRow(std::uint8_t* out) = 0;

 private:
  ImageFormat format_;
  std::int32_t width_;
  std::int32_t height_;
  bool streams_;
  std::vector<std::uint8_t> iccProfile_;
  std::vector<std::uint8_t> exif_;
  std::vector<std::uint8_t> xmp_;
  Resolution resolution_;
  std::int32_t rowsRead_ = 0;
};

// Reads the first bytes and the headers of `source` and returns the rows'
// source; `source` must outlive it. `background` is the colour transparent
// pixels read as (bits 24-31 ignored). Whatever the file makes the reader
// hold counts against `limits` (see ReadLimits), and a decoder's warning
// about corrupt or missing data is an error: no pixel is made up.
// Throws ECodecError for an unknown format (CodecFailure::Unknown), a file
// whose headers are truncated, corrupt or unsupported, or a picture whose
// 24-bit rows, or whatever the whole-picture decoding must hold, exceed
// kMaxPixelBytes (CodecFailure::TooLarge, from the headers, before any
// allocation), CodecFailure::OverBudget past `limits`; EReadError when the
// source fails. A BMP file is read with the BMP reader and fails with its
// errors (bmp/bmp.h).
std::unique_ptr<RowSource> openRowSource(ByteSource& source, Colour background, const ReadLimits& limits = {});

// ---------------------------------------------------------------------------
// Writing.

enum class TiffCompression : std::uint8_t { Deflate, None };

// The compressions by the names every front end takes.
struct TiffCompressionName {
  std::string_view name;
  TiffCompression value;
};
inline constexpr TiffCompressionName kTiffCompressionNames[] = {{"deflate", TiffCompression::Deflate},
                                                                {"none", TiffCompression::None}};

// The write options each format takes, for every front end to check its
// options against: a quality for JPEG, WebP, AVIF and JPEG XL (a quality
// makes the last three lossy), a compression for TIFF.
constexpr bool takesQuality(ImageFormat format) {
  return format == ImageFormat::Jpeg || format == ImageFormat::WebP || format == ImageFormat::Avif ||
         format == ImageFormat::Jxl;
}
constexpr bool takesCompression(ImageFormat format) { return format == ImageFormat::Tiff; }

// JPEG and lossy WebP, AVIF and JPEG XL qualities run from 1 (smallest) to
// 100 (best).
inline constexpr int kMinQuality = 1;
inline constexpr int kMaxQuality = 100;
// 95 keeps one-pixel stripes sharp in 4:4:4 JPEG at about a third of the
// size of the lossless formats.
inline constexpr int kDefaultJpegQuality = 95;

struct WriteOptions {
  ImageFormat format = ImageFormat::Png;
  // JPEG: the quality. WebP, AVIF, JPEG XL: a quality makes the file lossy;
  // none keeps it lossless. Other formats ignore it.
  std::optional<int> quality;
  TiffCompression tiffCompression = TiffCompression::Deflate;
  // Copied into the file where the format holds one (not BMP or GIF). A PNG
  // leaves out a profile libpng finds broken or not for RGB; a JPEG one
  // larger than its APP2 markers hold (255 x 65519 bytes).
  std::vector<std::uint8_t> iccProfile;
  // An EXIF block (a TIFF structure, without the "Exif\0\0" prefix) and
  // an XMP packet, copied into JPEG (each at most one APP1 marker: 65502
  // and 65504 bytes), PNG, WebP, AVIF and JPEG XL files. A TIFF file
  // holds EXIF as its own entries rather than a block: it takes the
  // block's texts (description, camera, software, date, artist,
  // copyright) and its EXIF and GPS directories, and states its own
  // orientation. GIF takes the XMP packet only (and none with a zero
  // byte, which it cannot carry); BMP neither.
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> xmp;
  // Stated in PNG (pHYs), JPEG (JFIF density, in dots per inch) and TIFF
  // (resolution per inch) files when known; other formats leave it.
  Resolution resolution;
};

// A picture being written, one row at a time, top row first.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Takes the next row: width x kBytesPerPixel bytes of blue, green, red.
  // Requires fewer than height rows written so far.
  // Throws ECodecError when the encoder fails, and what the ByteSink throws.
  virtual void writeRow(const std::uint8_t* row) = 0;
  // Completes the file after the last row. Requires all rows written.
  // Throws as writeRow() does.
  virtual void finish() = 0;
};

// Starts writing a `width` x `height` picture to `sink` (which must outlive
// the RowSink), and may write the headers at once. PNG, JPEG, and TIFF and
// BMP to a sink with positioned writes, stream; WebP, GIF, AVIF and JPEG XL
// hold the picture until finish(), TIFF and BMP hold the file to a sink
// without them.
// Throws std::invalid_argument for a negative size or a quality outside
// [kMinQuality, kMaxQuality]; ECodecError with CodecFailure::Unsupported
// for an empty picture in any format but BMP and for HEIF,
// CodecFailure::TooLarge for a side beyond kMaxJpegSide, kMaxWebPSide,
// kMaxGifSide or kMaxAvifSide; EOSError(ENOMEM) when a BMP's
// picture cannot be held; and what the ByteSink throws.
std::unique_ptr<RowSink> openRowSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options);

// ---------------------------------------------------------------------------
// Frames: animated GIF and WebP files, read and written a frame at a time.

// True for the formats that hold frames: GIF and WebP, and TIFF's pages.
constexpr bool holdsFrames(ImageFormat format) {
  return format == ImageFormat::Gif || format == ImageFormat::WebP || format == ImageFormat::Tiff;
}

// The work an animation may ask for, in frames x canvas pixels: 2^32, a
// thousand frames of 2048 x 2048, transformed in a minute or two; a file
// asking more (100,000 tiny frames on a large canvas) is refused from its
// headers. Each frame is held as one canvas, so memory stays a few frames.
inline constexpr std::uint64_t kMaxFrameWork = std::uint64_t{1} << 32;

// The frames of an animation, each the whole canvas composed as it is
// shown (disposal and blending applied, transparent pixels over the
// background), one at a time.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  ImageFormat format() const { return format_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  // Counted when the file opened, from its headers.
  std::int32_t frameCount() const { return frameCount_; }
  // How many times the animation plays: 0 for ever.
  int loops() const { return loops_; }
  std::span<const std::uint8_t> iccProfile() const { return iccProfile_; }
  // The animation's EXIF block and XMP packet (WebP; GIF holds only XMP),
  // or those of a TIFF file's first page (its orientation tag set to 1, as
  // each page is turned); empty when it has none.
  std::span<const std::uint8_t> exif() const { return exif_; }
  std::span<const std::uint8_t> xmp() const { return xmp_; }
  // The next frame, a 24-bit top-down picture of width() x height(), and
  // how long it shows, in milliseconds; nullopt after the last.
  // Throws ECodecError when the data are truncated or corrupt.
  struct Frame {
    Picture picture;
    int delayMs = 0;
  };
  virtual std::optional<Frame> next() = 0;

 protected:
  FrameSource(ImageFormat format, std::int32_t width, std::int32_t height, std::int32_t frameCount, int loops,
              std::vector<std::uint8_t> iccProfile)
      : format_(format), width_(width), height_(height), frameCount_(frameCount), loops_(loops),
        iccProfile_(std::move(iccProfile)) {}
  void setMetadata(std::vector<std::uint8_t> exif, std::vector<std::uint8_t> xmp) {
    exif_ = std::move(exif);
    xmp_ = std::move(xmp);
  }

 private:
  ImageFormat format_;
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t frameCount_;
  int loops_;
  std::vector<std::uint8_t> iccProfile_;
  std::vector<std::uint8_t> exif_;
  std::vector<std::uint8_t> xmp_;
};

// The rest of `source`, read into memory for a reader of `format` that
// needs the whole file, within `limits` (WebP: as far as its RIFF header
// says, whatever follows). Throws ECodecError(OverBudget)
// when there is more, and what the source throws.
std::vector<std::uint8_t> readWholeFile(ByteSource& source, ImageFormat format, const ReadLimits& limits = {});

// The frames of the GIF or WebP file `file` (held by the caller meanwhile),
// named `name` in errors. The frames are counted and their places checked
// against the canvas first, in time proportional to the file's length.
// Throws ECodecError: as openRowSource() does; CodecFailure::Corrupt for a
// frame outside the canvas ("frame 3 lies outside the 40 x 30 canvas");
// CodecFailure::TooLarge when frames x canvas pixels pass kMaxFrameWork;
// CodecFailure::OverBudget past `limits` (the file, the canvases).
std::unique_ptr<FrameSource> openFrameSource(std::span<const std::uint8_t> file, const std::string& name,
                                             ImageFormat format, Colour background, const ReadLimits& limits = {});

// The pages of a TIFF file, each a frame of its own size (with no delay),
// read from `source` by position (it must offer positioned reads, and
// outlive the pages). The pages are counted first; more than
// kMaxFrameWork pixels in all are refused (CodecFailure::TooLarge).
std::unique_ptr<FrameSource> openTiffPages(ByteSource& source, Colour background, const ReadLimits& limits = {});

// An animation being written, a frame at a time, each of the same size.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Takes the next frame (its colours are what readRowBgr() gives) and how
  // long it shows. Throws ECodecError, and what the ByteSink throws.
  virtual void add(const Picture& frame, int delayMs) = 0;
  // Completes the file after the last frame.
  virtual void finish() = 0;
};

// Starts an animation of `width` x `height` frames playing `loops` times
// (0: for ever) in `options.format`, GIF or WebP: GIF frames each with
// their own palette (as a still GIF is written), WebP frames lossless or
// lossy as a still WebP is. The WebP animation keeps the ICC profile. A
// frame of another size is refused (CodecFailure::Unsupported). TIFF
// writes each frame as a page of its own size, and no delay or loop.
// Throws as openRowSink() does, and std::invalid_argument for a format
// that holds no frames.
std::unique_ptr<FrameSink> openFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops,
                                         const WriteOptions& options);

// ---------------------------------------------------------------------------
// BMP pixel arrays by position.
//
// An uncompressed 24- or 32-bit BMP file's pixel rows lie in the file as
// they are in memory, so they are read and written by position, a buffer of
// stored rows at a time, without the whole picture. The streamed BMP paths
// paint over such rows in place; the rows below give them to, and take them
// from, the other formats' rows.

// Where a file's pixel rows are and how they are stored.
struct BmpPixelArray {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bytesPerPixel = 3;
  std::size_t rowStride = 0;
  bool bottomUp = true;
  std::uint64_t offset = 0;   // of the first stored row in the file
  std::uint64_t present = 0;  // bytes of the array the file holds

  // The array of a file that inspectBmp() found streamable.
  static BmpPixelArray of(const BmpFileInfo& info);

  // The rows [top, bottom) of the picture are stored as one run; the index
  // of its first stored row.
  std::int64_t firstStored(std::int64_t top, std::int64_t bottom) const { return bottomUp ? height - bottom : top; }
  std::int64_t storedIndex(std::int64_t y) const { return bottomUp ? height - 1 - y : y; }

  // Reads `size` bytes from `at` on in the pixel array of file `in`. Bytes
  // the file does not reach read as zero bytes, as the reader leaves them.
  // Throws EReadError when the file cannot be read.
  void read(int in, std::uint64_t at, std::size_t size, std::uint8_t* out) const;
};

// The rows of `array` in file `in`, top row first, as blue, green, red,
// fetched by position through `buffer` (a stored row at least; the more
// rows it holds, the fewer reads). `buffer` and `array` must outlive it.
std::unique_ptr<RowSource> openBmpPixelRows(const BmpPixelArray& array, int in, std::span<std::uint8_t> buffer);

// Rows given top row first, stored in the pixel array `array` of the file
// being written to `out` (which starts `at` bytes in) in its pixel format,
// with zero filler: gathered through `buffer` (a stored row at least) in
// stored order, appended to a top-down file and written at their place in
// a bottom-up one, which needs an `out` with positioned writes. finish()
// writes what the buffer still holds. `buffer`, `array` and `out` must
// outlive it.
std::unique_ptr<RowSink> openBmpPixelSink(const BmpPixelArray& array, std::uint64_t at, ByteSink& out,
                                          std::span<std::uint8_t> buffer);

// ---------------------------------------------------------------------------
// Whole pictures, for scripts and tests.

// The whole picture of a file as a 24-bit top-down Picture, and its ICC
// profile. A BMP file gives exactly what readBmpFile() gives (its own pixel
// format, no profile).
struct DecodedPicture {
  Picture picture;
  ImageFormat format = ImageFormat::Bmp;
  std::vector<std::uint8_t> iccProfile;
};

// The rows of `rows` not read yet, to the last, as a 24-bit top-down Picture
// of rows->width() x rows->height() (rows already read stay black).
// Throws what RowSource::readRow() throws, and EOSError(ENOMEM) when the
// picture's store cannot be allocated.
Picture readRemainingRows(RowSource& rows);

// Throws what openRowSource() and RowSource::readRow() throw, and
// EOSError(ENOMEM) when the picture's store cannot be allocated.
DecodedPicture readPicture(ByteSource& source, Colour background, const ReadLimits& limits = {});
DecodedPicture readPicture(std::span<const std::uint8_t> bytes, Colour background,
                           std::string name = "memory", const ReadLimits& limits = {});
// Opens `path` for reading only. Throws EFOpenError when it cannot be
// opened, and what readPicture() throws.
DecodedPicture readPictureFile(const std::string& path, Colour background, const ReadLimits& limits = {});

// Writes `picture` (any pixel format; its colours are what readRowBgr()
// gives) in `options.format`. A BMP is exactly what encodeBmp() writes.
// Throws what openRowSink() and the RowSink throw.
void writePicture(const Picture& picture, ByteSink& sink, const WriteOptions& options);
std::vector<std::uint8_t> encodePicture(const Picture& picture, const WriteOptions& options);
// Replaces `path` only once the new file is complete (ReplacingFileWriter).
// Throws EFCreateError, EWriteError, and what writePicture() throws.
void writePictureFile(const Picture& picture, const std::string& path, const WriteOptions& options);

}  // namespace strivane::codecs
