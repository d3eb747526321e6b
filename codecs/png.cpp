// PNG files through libpng.
//
// libpng was chosen over libspng by measurement (4000 x 3000, 8-bit RGB, the
// same zlib level and filter, identical files, the best of three, on the
// 2-core development machine under load): decoding took the same time
// within noise (photograph-like 248 vs 239 ms, stripe picture 114 vs
// 86 ms), while encoding a stripe picture took 197 ms with libpng against
// 432 ms with libspng (photograph-like 843 vs 791 ms), and libspng's
// all-filter heuristic was 3x slower still. Writing stripe pictures is this
// program's main work, so libpng.
//
// libpng reports errors by longjmp. Every call into libpng is made from a
// function named *Guarded that holds setjmp and nothing but trivially
// destructible objects, so no C++ frame is ever jumped over: the frames
// between setjmp and longjmp are libpng's and the handlers below, which end
// with png_error() outside any try block. The C++ caller turns a false
// return into ECodecError, or rethrows the ByteSource's or ByteSink's own
// exception the handler kept.
//
// Writing: 8-bit RGB, zlib level 1 with the Up filter only. Measured on a
// 4000 x 3000 picture: stripe picture 205 KB in 0.3 s (BMP: 36 MB);
// photograph-like 13.6 MB in 0.9 s. Levels 2 and 3 saved a few per cent
// at up to twice the time; the adaptive filter choice doubled the time and
// gave larger files on both.
#include <png.h>

#include <cstring>
#include <exception>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

constexpr int kWriteCompressionLevel = 1;
// Rows of a cell repeat the row above: the Up filter makes them all zero.
constexpr int kWriteFilters = PNG_FILTER_UP;
// zlib output gathered before each write to the sink (one IDAT chunk).
constexpr std::size_t kWriteBufferBytes = std::size_t{256} << 10;
// libpng's own width and height limits are lifted to the format's: the
// pixel limit decides (checkPictureSize).
constexpr png_uint_32 kPngMaxSide = 0x7FFFFFFF;
constexpr std::size_t kMessageBytes = 200;
constexpr int kMax8BitDepth = 8;

// What the handlers leave for the C++ caller. Trivially destructible; the
// exception is kept beside it, in the adapter object.
struct PngStatus {
  char message[kMessageBytes] = {};
  bool truncated = false;
  bool ioFailed = false;  // the ByteSource or ByteSink threw: rethrow it
};

struct PngContext {
  PngStatus status;
  std::exception_ptr ioError;
  ByteSource* source = nullptr;
  ByteSink* sink = nullptr;
  std::uint64_t bytesRead = 0;
};

void setMessage(PngStatus& status, const char* text) {
  std::strncpy(status.message, text, kMessageBytes - 1);
  status.message[kMessageBytes - 1] = '\0';
}

extern "C" void onPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  if (context->status.message[0] == '\0') setMessage(context->status, message);
  png_longjmp(png, 1);
}

extern "C" void onPngWarning(png_structp, png_const_charp) {}

// Fills `out` from the source; false when the data end or the source
// throws. Returns normally, so the handler below can then jump.
bool fill(PngContext& context, png_bytep out, std::size_t n) {
  std::size_t got = 0;
  if (!keepException(context.ioError, [&] { got = context.source->read(std::span(out, n)); })) {
    context.status.ioFailed = true;
    setMessage(context.status, "reading failed");
    return false;
  }
  context.bytesRead += got;
  if (got == n) return true;
  context.status.truncated = true;
  setMessage(context.status, translatedText("the file ends early"));
  return false;
}

extern "C" void onPngRead(png_structp png, png_bytep out, std::size_t n) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!fill(*context, out, n)) png_error(png, context->status.message);
}

bool put(PngContext& context, png_bytep bytes, std::size_t n) {
  if (keepException(context.ioError, [&] { context.sink->write(std::span<const std::uint8_t>(bytes, n)); })) return true;
  context.status.ioFailed = true;
  setMessage(context.status, "writing failed");
  return false;
}

extern "C" void onPngWrite(png_structp png, png_bytep bytes, std::size_t n) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!put(*context, bytes, n)) png_error(png, context->status.message);
}

extern "C" void onPngFlush(png_structp) {}

// Turns a failed guarded call into the caller's exception.
[[noreturn]] void raise(PngContext& context, const std::string& name, const std::string& what) {
  if (context.status.ioFailed) std::rethrow_exception(context.ioError);
  fail(name, ImageFormat::Png, context.status.truncated ? CodecFailure::Truncated : CodecFailure::Corrupt,
       context.status.message[0] != '\0' ? context.status.message : what);
}

// ---------------------------------------------------------------------------
// Reading.

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  int channels = 0;  // as stored
  bool hasTransparency = false;
  png_bytep icc = nullptr;  // owned by libpng's info
  png_uint_32 iccBytes = 0;
  Resolution resolution;  // pixels per metre, when stated
};

bool readHeaderGuarded(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colourType,
               &header->interlace, nullptr, nullptr);
  header->channels = png_get_channels(png, info);
  header->hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_charp name = nullptr;
  int compression = 0;
  if (png_get_iCCP(png, info, &name, &compression, &header->icc, &header->iccBytes) == 0) {
    header->icc = nullptr;
    header->iccBytes = 0;
  }
  png_uint_32 x = 0;
  png_uint_32 y = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) header->resolution = {x, y};
  return true;
}

// Asks libpng for one of the layouts: palettes, grey and low depths
// expanded, tRNS made alpha, 16-bit samples in the machine's order, and
// blue first where there is no alpha to composite.
bool setTransformsGuarded(png_structp png, png_infop info, Layout layout, int* passes,
                          std::size_t* rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  if (layout == Layout::Rgb16 || layout == Layout::Rgba16) png_set_swap(png);
  if (layout == Layout::Bgr8) png_set_bgr(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool readRowGuarded(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool readImageGuarded(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// libpng's structures, freed on every path (also when a constructor
// below throws).
struct PngReadHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  explicit PngReadHandle(PngContext& context) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) throw EOutOfMemory();
    info = png_create_info_struct(png);
    if (info == nullptr) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      throw EOutOfMemory();
    }
  }
  ~PngReadHandle() { png_destroy_read_struct(&png, &info, nullptr); }
  PngReadHandle(const PngReadHandle&) = delete;
  PngReadHandle& operator=(const PngReadHandle&) = delete;
};

struct PngWriteHandle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  explicit PngWriteHandle(PngContext& context) {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) throw EOutOfMemory();
    info = png_create_info_struct(png);
    if (info == nullptr) {
      png_destroy_write_struct(&png, nullptr);
      throw EOutOfMemory();
    }
  }
  ~PngWriteHandle() { png_destroy_write_struct(&png, &info); }
  PngWriteHandle(const PngWriteHandle&) = delete;
  PngWriteHandle& operator=(const PngWriteHandle&) = delete;
};

// Ancillary chunks that change nothing of the pixels read: skipped as they
// come, never held, whatever length they declare.
constexpr png_byte kSkippedChunks[] = "tEXt\0zTXt\0sPLT\0pCAL\0sCAL\0hIST\0tIME\0";
constexpr int kSkippedChunkCount = 7;
// The chunks metadata are taken from, handed to onPngChunk() as they come
// (libpng has already held them to png_set_chunk_malloc_max) and never
// kept by libpng: EXIF in eXIf, XMP in the iTXt chunk keyed
// "XML:com.adobe.xmp" (the other iTXt chunks are dropped there).
constexpr png_byte kMetadataChunks[] = "iTXt\0eXIf\0";
constexpr int kMetadataChunkCount = 2;
constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";

// What the metadata chunks before the picture's data give, and what they
// may hold together: the memory budget.
struct PngMetadata {
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> xmp;
  std::uint64_t budget = 0;
  std::exception_ptr error;  // an allocation that failed: rethrown after libpng returns
};

// The text of an uncompressed iTXt chunk keyed for XMP: keyword, zero, the
// compression flag and method, a language tag and a translated keyword
// each ended by a zero, then the text. Empty for any other chunk, or a
// compressed one (XMP's own rules keep the packet uncompressed).
std::span<const std::uint8_t> xmpOfText(std::span<const std::uint8_t> chunk) {
  const std::size_t keywordEnd = kXmpKeyword.size();
  if (chunk.size() < keywordEnd + 3 || std::memcmp(chunk.data(), kXmpKeyword.data(), keywordEnd) != 0 ||
      chunk[keywordEnd] != 0 || chunk[keywordEnd + 1] != 0) {
    return {};
  }
  // Past the keyword's zero and the two compression bytes: two texts ended
  // by zeros.
  std::size_t at = keywordEnd + 3;
  for (int zeros = 0; zeros < 2; ++zeros) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(chunk.data() + at, 0, chunk.size() - at));
    if (end == nullptr) return {};
    at = static_cast<std::size_t>(end - chunk.data()) + 1;
  }
  return chunk.subspan(at);
}

// Keeps the first eXIf chunk and the first XMP packet, while they fit the
// budget together; returns 1: libpng keeps nothing of either chunk.
extern "C" int onPngChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* metadata = static_cast<PngMetadata*>(png_get_user_chunk_ptr(png));
  const std::span<const std::uint8_t> data(chunk->data, chunk->size);
  const bool isExif = std::memcmp(chunk->name, "eXIf", 4) == 0;
  std::vector<std::uint8_t>& kept = isExif ? metadata->exif : metadata->xmp;
  const std::span<const std::uint8_t> value = isExif ? data : xmpOfText(data);
  if (!kept.empty() || value.empty() || value.size() > metadata->budget) return 1;
  if (keepException(metadata->error, [&] { kept.assign(value.begin(), value.end()); })) {
    metadata->budget -= value.size();
  }
  return 1;
}

class PngDecoder final : public Decoder {
 public:
  PngDecoder(ByteSource& source, Colour background, const ReadLimits& limits)
      : name_(source.name()), context_{.status = {}, .ioError = {}, .source = &source, .sink = nullptr}, handle_(context_), png_(handle_.png), info_(handle_.info) {
    png_set_read_fn(png_, &context_, onPngRead);
    png_set_user_limits(png_, kPngMaxSide, kPngMaxSide);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_ALWAYS, kMetadataChunks, kMetadataChunkCount);
    metadata_.budget = limits.memoryBytes;
    png_set_read_user_chunk_fn(png_, &metadata_, onPngChunk);
    // What a kept chunk (the ICC profile) may take when decompressed.
    png_set_chunk_malloc_max(png_, kMaxPngChunkBytes);
    // The signature was read to find the format; libpng checks it again.

    PngHeader header;
    const bool headerRead = readHeaderGuarded(png_, info_, &header);
    if (metadata_.error) std::rethrow_exception(metadata_.error);
    if (!headerRead) raise(context_, name_, translated("bad header"));
    // Only what precedes the picture's data is read before the rows are,
    // so metadata chunks after it are not carried. PNG readers do not
    // agree to turn pictures by the EXIF orientation: none is applied, and
    // the block is carried as stored.
    exif = std::move(metadata_.exif);
    xmp = std::move(metadata_.xmp);
    exifOrientationApplied = false;
    width = static_cast<std::int32_t>(header.width);
    height = static_cast<std::int32_t>(header.height);
    if (header.icc != nullptr) iccProfile.assign(header.icc, header.icc + header.iccBytes);
    resolution = header.resolution;

    const bool alpha = (header.colourType & PNG_COLOR_MASK_ALPHA) != 0 || header.hasTransparency;
    const bool wide = header.bitDepth > kMax8BitDepth;
    const Layout layout = wide ? (alpha ? Layout::Rgba16 : Layout::Rgb16) : (alpha ? Layout::Rgba8 : Layout::Bgr8);
    converter_.emplace(layout, Alpha::Straight, background);
    const std::size_t pixelBytes = static_cast<std::size_t>(bytesPerPixel(layout));
    streams = header.interlace == PNG_INTERLACE_NONE;
    checkPictureSize(name_, ImageFormat::Png, header.width, header.height, streams ? 0 : pixelBytes);
    checkPictureSize(name_, ImageFormat::Png, header.width, 1, pixelBytes);  // the row buffer
    if (!streams) holdWholeFile(source, header, pixelBytes, limits);

    int passes = 0;
    std::size_t rowBytes = 0;
    if (!setTransformsGuarded(png_, info_, layout, &passes, &rowBytes)) raise(context_, name_, translated("bad header"));
    if (rowBytes != header.width * pixelBytes) {
      fail(name_, ImageFormat::Png, CodecFailure::Unsupported, translated("an unexpected row layout"));
    }
    rowBytes_ = rowBytes;
  }

  void readRow(std::uint8_t* out) override {
    const std::size_t w = static_cast<std::size_t>(width);
    if (streams) {
      if (converter_->layout() == Layout::Bgr8) {
        if (!readRowGuarded(png_, out)) raise(context_, name_, translated("bad image data"));
        return;
      }
      row_.resize(rowBytes_);
      if (!readRowGuarded(png_, row_.data())) raise(context_, name_, translated("bad image data"));
      converter_->convert(row_.data(), out, w);
      return;
    }
    if (whole_.empty()) {
      // Interlaced: every pass adds to every row, so the whole picture is
      // held (its size was checked when the header was read).
      whole_ = LazyBuffer(rowBytes_ * static_cast<std::size_t>(height));
      std::vector<png_bytep> rows(static_cast<std::size_t>(height));
      for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = whole_.data() + y * rowBytes_;
      if (!readImageGuarded(png_, rows.data())) raise(context_, name_, translated("bad image data"));
    }
    converter_->convert(whole_.data() + next_++ * rowBytes_, out, w);
  }

 private:
  std::string name_;
  PngContext context_;
  PngMetadata metadata_;
  PngReadHandle handle_;
  png_structp png_;
  png_infop info_;
  std::optional<RowConverter> converter_;
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> row_;
  LazyBuffer whole_;
  std::size_t next_ = 0;
  std::optional<WholeFile> file_;

  // An interlaced picture is held whole. Before it is, the file must be
  // long enough for the picture it claims (at most kMaxDeflateExpansion
  // stored bytes a byte), and the picture within the budget. A pipe is
  // read to its end first to learn the length, within the budget too.
  void holdWholeFile(ByteSource& source, const PngHeader& header, std::size_t pixelBytes, const ReadLimits& limits) {
    file_.emplace(source, ImageFormat::Png, limits, context_.bytesRead);
    context_.source = &file_->source();
    const std::uint64_t fileBytes = file_->bytes();
    // Each stored row: a filter byte and its samples (the passes together
    // store at least this much).
    const std::uint64_t storedRowBytes =
        1 + (timesSaturated(header.width, static_cast<std::uint64_t>(header.channels) * header.bitDepth) + 7) / 8;
    checkExpansion(name_, ImageFormat::Png, header.width, header.height, timesSaturated(storedRowBytes, header.height),
                   fileBytes, kMaxDeflateExpansion);
    heldBytes = timesSaturated(timesSaturated(header.width, pixelBytes), header.height) + file_->heldBytes();
    checkMemory(name_, ImageFormat::Png, limits, header.width, header.height,
                heldBytes + pictureBytes(header.width, header.height));
  }
};

// ---------------------------------------------------------------------------
// Writing.

// The largest profile an iCCP chunk carries (a PNG chunk's length field),
// and about the most any chunk's data may be.
constexpr std::size_t kMaxIccBytes = 0x7FFFFFFF;
constexpr std::size_t kMaxChunkDataBytes = 0x7FFFFF00;

bool writeHeaderGuarded(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                        const std::uint8_t* icc, std::size_t iccBytes, const WriteOptions* options, const char* xmp) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, kMax8BitDepth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A profile libpng finds broken (or for grey when the file is RGB) is
  // left out with a warning rather than failing the file.
  if (iccBytes != 0) {
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc, static_cast<png_uint_32>(iccBytes));
  }
  if (options->resolution.known()) {
    png_set_pHYs(png, info, options->resolution.x, options->resolution.y, PNG_RESOLUTION_METER);
  }
  // EXIF in its eXIf chunk, XMP in the iTXt chunk its own standard names.
  if (!options->exif.empty() && options->exif.size() <= kMaxChunkDataBytes) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(options->exif.size()), const_cast<png_bytep>(options->exif.data()));
  }
  if (!options->xmp.empty() && options->xmp.size() <= kMaxChunkDataBytes) {
    png_text text{};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>("XML:com.adobe.xmp");
    // libpng measures the text by its terminating zero, which the packet's
    // bytes lack: the caller's copy has one.
    text.text = const_cast<png_charp>(xmp);
    text.itxt_length = std::strlen(xmp);
    text.lang = const_cast<png_charp>("");
    text.lang_key = const_cast<png_charp>("");
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  png_set_bgr(png);
  return true;
}

bool writeRowGuarded(png_structp png, png_const_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool writeEndGuarded(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}


class PngSink final : public RowSink {
 public:
  PngSink(ByteSink& sink, std::int32_t width, std::int32_t height, const WriteOptions& options)
      : name_(sink.name()), context_{.status = {}, .ioError = {}, .source = nullptr, .sink = &sink}, handle_(context_), png_(handle_.png), info_(handle_.info) {
    png_set_write_fn(png_, &context_, onPngWrite, onPngFlush);
    png_set_benign_errors(png_, 1);
    png_set_compression_level(png_, kWriteCompressionLevel);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, kWriteFilters);
    png_set_compression_buffer_size(png_, kWriteBufferBytes);
    const std::size_t iccBytes = options.iccProfile.size() <= kMaxIccBytes ? options.iccProfile.size() : 0;
    xmp_.assign(options.xmp.begin(), options.xmp.end());
    if (!writeHeaderGuarded(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                            options.iccProfile.data(), iccBytes, &options, xmp_.c_str())) {
      raise(context_, name_, translated("cannot write the header"));
    }
  }

  void writeRow(const std::uint8_t* row) override {
    if (!writeRowGuarded(png_, row)) raise(context_, name_, translated("cannot write a row"));
  }
  void finish() override {
    if (!writeEndGuarded(png_, info_)) raise(context_, name_, translated("cannot finish the file"));
  }

 private:
  std::string name_;
  std::string xmp_;  // the XMP packet, ended by a zero as libpng reads it
  PngContext context_;
  PngWriteHandle handle_;
  png_structp png_;
  png_infop info_;
};

}  // namespace

std::unique_ptr<Decoder> openPng(ByteSource& source, Colour background, const ReadLimits& limits) {
  return std::make_unique<PngDecoder>(source, background, limits);
}

std::unique_ptr<RowSink> openPngSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options) {
  return std::make_unique<PngSink>(sink, width, height, options);
}

}  // namespace strivane::codecs::detail
