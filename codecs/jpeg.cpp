// JPEG files through libjpeg-turbo.
//
// libjpeg reports errors by longjmp. As in png.cpp, every call into it is
// made from a function named *Guarded that holds setjmp and only trivially
// destructible objects; the frames the jump leaves are libjpeg's and the
// extern "C" handlers below, which call ERREXIT or longjmp outside any try
// block. The source and destination managers catch the ByteSource's and
// ByteSink's exceptions, keep them, and fail through libjpeg; the C++
// caller rethrows them.
//
// Reading: grey, YCbCr and RGB files are decoded straight to blue, green,
// red rows by libjpeg. CMYK and YCCK files are decoded to CMYK and turned
// into RGB without a colour profile, R = (255 - C)(255 - K) / 255 rounded;
// Adobe's files store the inks inverted (the usual case), R = C K / 255.
// A baseline file is decoded row by row; a progressive one is held whole by
// libjpeg (its coefficients, two bytes a sample).
//
// Writing: 4:4:4 always (subsampled chroma smears one-pixel stripes).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h: the message codes of its warnings.
#include <jerror.h>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

// Bytes read from the source, and written to the sink, at a time.
constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr unsigned kMaxMarkerBytes = 0xFFFF;
constexpr std::uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
// A coefficient of a progressive file takes two bytes while libjpeg holds
// the whole picture.
constexpr std::uint64_t kCoefficientBytes = 2;
constexpr int kCmykChannels = 4;
// jpeg_write_icc_profile splits a profile into at most 255 APP2 markers of
// 65519 bytes; a larger one cannot be stored.
constexpr std::size_t kMaxIccBytes = std::size_t{255} * 65519;

// What the handlers leave for the C++ caller; trivially destructible.
struct JpegStatus {
  jpeg_error_mgr manager;  // first: libjpeg sees this struct as its manager
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
  bool ioFailed;
};

struct JpegContext {
  JpegStatus status{};
  std::exception_ptr ioError;
  ByteSource* source = nullptr;
  ByteSink* sink = nullptr;
  std::uint64_t bytesRead = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBufferBytes);
};

extern "C" void onJpegError(j_common_ptr info) {
  auto* status = reinterpret_cast<JpegStatus*>(info->err);
  if (status->message[0] == '\0') (*info->err->format_message)(info, status->message);
  std::longjmp(status->jump, 1);
}

void setMessage(JpegStatus& status, const char* text);

// A warning that libjpeg would decode past by making pixels up (grey for
// data that never came, guesses after a bad code) is an error here. Other
// warnings (extraneous bytes between markers, an unknown JFIF revision)
// leave every pixel as the file has it, and pass.
extern "C" void onJpegMessage(j_common_ptr info, int level) {
  if (level != -1) return;  // trace messages
  auto* status = reinterpret_cast<JpegStatus*>(info->err);
  switch (info->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_JPEG_EOF:
      status->truncated = true;
      setMessage(*status, translatedText("the data end early"));
      break;
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
      setMessage(*status, translatedText("corrupt data"));
      break;
    default:
      return;
  }
  std::longjmp(status->jump, 1);
}

// Stops a progressive file at kMaxJpegScans scans.
extern "C" void onJpegProgress(j_common_ptr info) {
  if (info->is_decompressor == 0) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxJpegScans) return;
  auto* status = reinterpret_cast<JpegStatus*>(info->err);
  setMessage(*status, fillIn(translated("more than {1} scans"), {std::to_string(kMaxJpegScans)}).c_str());
  std::longjmp(status->jump, 1);
}

JpegContext& contextOf(j_common_ptr info) { return *static_cast<JpegContext*>(info->client_data); }

void setMessage(JpegStatus& status, const char* text) {
  std::strncpy(status.message, text, JMSG_LENGTH_MAX - 1);
  status.message[JMSG_LENGTH_MAX - 1] = '\0';
}

// Refills the buffer; returns the bytes read, 0 at the end or on failure
// (the status says which).
std::size_t refill(JpegContext& context) {
  std::size_t got = 0;
  if (!keepException(context.ioError, [&] { got = context.source->read(context.buffer); })) {
    context.status.ioFailed = true;
    setMessage(context.status, "reading failed");
    return 0;
  }
  if (got == 0) {
    context.status.truncated = true;
    setMessage(context.status, translatedText("the file ends early"));
  }
  context.bytesRead += got;
  return got;
}

extern "C" void onInitSource(j_decompress_ptr) {}
extern "C" void onTermSource(j_decompress_ptr) {}

extern "C" boolean onFillInput(j_decompress_ptr info) {
  JpegContext& context = contextOf(reinterpret_cast<j_common_ptr>(info));
  const std::size_t got = refill(context);
  // A file that ends early is an error here, not the grey rest libjpeg
  // would make up.
  if (got == 0) std::longjmp(context.status.jump, 1);
  info->src->next_input_byte = context.buffer.data();
  info->src->bytes_in_buffer = got;
  return TRUE;
}

extern "C" void onSkipInput(j_decompress_ptr info, long count) {
  jpeg_source_mgr* src = info->src;
  while (count > 0) {
    if (src->bytes_in_buffer == 0) onFillInput(info);
    const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(count), src->bytes_in_buffer);
    src->next_input_byte += step;
    src->bytes_in_buffer -= step;
    count -= static_cast<long>(step);
  }
}

bool flush(JpegContext& context, std::size_t n) {
  const auto bytes = std::span<const std::uint8_t>(context.buffer.data(), n);
  if (keepException(context.ioError, [&] { context.sink->write(bytes); })) return true;
  context.status.ioFailed = true;
  setMessage(context.status, "writing failed");
  return false;
}

extern "C" void onInitDestination(j_compress_ptr info) {
  JpegContext& context = contextOf(reinterpret_cast<j_common_ptr>(info));
  info->dest->next_output_byte = context.buffer.data();
  info->dest->free_in_buffer = context.buffer.size();
}

extern "C" boolean onEmptyOutput(j_compress_ptr info) {
  JpegContext& context = contextOf(reinterpret_cast<j_common_ptr>(info));
  // libjpeg asks for the whole buffer to be written, whatever it says.
  if (!flush(context, context.buffer.size())) std::longjmp(context.status.jump, 1);
  onInitDestination(info);
  return TRUE;
}

extern "C" void onTermDestination(j_compress_ptr info) {
  JpegContext& context = contextOf(reinterpret_cast<j_common_ptr>(info));
  if (!flush(context, context.buffer.size() - info->dest->free_in_buffer)) std::longjmp(context.status.jump, 1);
}

// libjpeg's object, destroyed on every path (also when a constructor below
// throws) once jpeg_create_* has made it.
template <typename Info, void (*destroy)(Info*)>
struct JpegHandle {
  Info info{};
  bool created = false;
  JpegHandle() = default;
  ~JpegHandle() {
    if (created) destroy(&info);
  }
  JpegHandle(const JpegHandle&) = delete;
  JpegHandle& operator=(const JpegHandle&) = delete;
};

[[noreturn]] void raise(JpegContext& context, const std::string& name) {
  if (context.status.ioFailed) std::rethrow_exception(context.ioError);
  fail(name, ImageFormat::Jpeg, context.status.truncated ? CodecFailure::Truncated : CodecFailure::Corrupt,
       context.status.message[0] != '\0' ? context.status.message : translated("unreadable data"));
}

// ---------------------------------------------------------------------------
// Reading.

bool createDecompressGuarded(jpeg_decompress_struct* info, JpegStatus* status) {
  if (setjmp(status->jump)) return false;
  jpeg_create_decompress(info);
  return true;
}

bool readHeaderGuarded(jpeg_decompress_struct* info, JpegStatus* status) {
  if (setjmp(status->jump)) return false;
  jpeg_save_markers(info, kExifMarker, kMaxMarkerBytes);
  jpeg_save_markers(info, kIccMarker, kMaxMarkerBytes);
  jpeg_read_header(info, TRUE);
  return true;
}

bool readIccGuarded(jpeg_decompress_struct* info, JpegStatus* status, JOCTET** icc, unsigned* length) {
  if (setjmp(status->jump)) return false;
  if (!jpeg_read_icc_profile(info, icc, length)) {
    *icc = nullptr;
    *length = 0;
  }
  return true;
}

bool startDecompressGuarded(jpeg_decompress_struct* info, JpegStatus* status) {
  if (setjmp(status->jump)) return false;
  jpeg_start_decompress(info);
  return true;
}

bool readScanlineGuarded(jpeg_decompress_struct* info, JpegStatus* status, JSAMPROW row) {
  if (setjmp(status->jump)) return false;
  while (jpeg_read_scanlines(info, &row, 1) != 1) {
    // Only a suspending source returns no row; this one never suspends.
  }
  return true;
}

class JpegDecoder final : public Decoder {
 public:
  JpegDecoder(ByteSource& source, Colour, const ReadLimits& limits) : name_(source.name()) {
    context_.source = &source;
    info_.err = jpeg_std_error(&context_.status.manager);
    context_.status.manager.error_exit = onJpegError;
    context_.status.manager.emit_message = onJpegMessage;
    if (!createDecompressGuarded(&info_, &context_.status)) raise(context_, name_);
    handle_.created = true;
    info_.client_data = &context_;
    progress_.progress_monitor = onJpegProgress;
    info_.progress = &progress_;
    // libjpeg holds a progressive picture in memory only within the budget
    // (it has no backing store to spill to, so more is an error); the
    // budget is checked with words of its own before it comes to that.
    info_.mem->max_memory_to_use = static_cast<long>(std::min(kMaxPixelBytes, limits.memoryBytes));
    sourceManager_.init_source = onInitSource;
    sourceManager_.fill_input_buffer = onFillInput;
    sourceManager_.skip_input_data = onSkipInput;
    sourceManager_.resync_to_restart = jpeg_resync_to_restart;
    sourceManager_.term_source = onTermSource;
    info_.src = &sourceManager_;

    if (!readHeaderGuarded(&info_, &context_.status)) raise(context_, name_);
    width = static_cast<std::int32_t>(info_.image_width);
    height = static_cast<std::int32_t>(info_.image_height);
    const bool progressive = jpeg_has_multiple_scans(&info_) != 0;
    streams = !progressive;
    checkPictureSize(name_, ImageFormat::Jpeg, info_.image_width, info_.image_height,
                     progressive ? kCoefficientBytes * static_cast<std::uint64_t>(info_.num_components) : 0);
    if (progressive) holdWholeFile(source, limits);

    // The JFIF density, per inch or per centimetre (unit 0 is a ratio only).
    if (info_.saw_JFIF_marker && (info_.density_unit == 1 || info_.density_unit == 2)) {
      resolution = {perMetre(info_.X_density, info_.density_unit == 1), perMetre(info_.Y_density, info_.density_unit == 1)};
    }
    JOCTET* icc = nullptr;
    unsigned iccLength = 0;
    if (!readIccGuarded(&info_, &context_.status, &icc, &iccLength)) raise(context_, name_);
    if (icc != nullptr) {
      iccProfile.assign(icc, icc + iccLength);
      std::free(icc);
    }
    for (jpeg_saved_marker_ptr marker = info_.marker_list; marker != nullptr; marker = marker->next) {
      const std::span<const std::uint8_t> data(marker->data, marker->data_length);
      if (marker->marker != kExifMarker) continue;
      if (exif.empty() && data.size() >= sizeof kExifPrefix && std::memcmp(data.data(), kExifPrefix, sizeof kExifPrefix) == 0) {
        orientation = exifOrientation(data);
        exif.assign(data.begin(), data.end());
      } else if (xmp.empty() && data.size() > kJpegXmpPrefix.size() &&
                 std::memcmp(data.data(), kJpegXmpPrefix.data(), kJpegXmpPrefix.size()) == 0) {
        xmp.assign(data.begin() + static_cast<std::ptrdiff_t>(kJpegXmpPrefix.size()), data.end());
      }
    }

    cmyk_ = info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK;
    info_.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_BGR;
    invertedInks_ = info_.saw_Adobe_marker != 0;
    if (!startDecompressGuarded(&info_, &context_.status)) raise(context_, name_);
    if (cmyk_) row_.resize(static_cast<std::size_t>(width) * kCmykChannels);
  }

  void readRow(std::uint8_t* out) override {
    if (!cmyk_) {
      if (!readScanlineGuarded(&info_, &context_.status, out)) raise(context_, name_);
      return;
    }
    if (!readScanlineGuarded(&info_, &context_.status, row_.data())) raise(context_, name_);
    const std::uint8_t* in = row_.data();
    for (std::int32_t x = 0; x < width; ++x, in += kCmykChannels, out += kBytesPerPixel) {
      const std::uint32_t k = invertedInks_ ? in[3] : 255u - in[3];
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t ink = invertedInks_ ? in[c] : 255u - in[c];
        out[2 - c] = inkProduct(ink, k);
      }
    }
  }

 private:
  std::string name_;
  JpegContext context_;
  JpegHandle<jpeg_decompress_struct, jpeg_destroy_decompress> handle_;
  jpeg_decompress_struct& info_ = handle_.info;
  jpeg_source_mgr sourceManager_{};
  jpeg_progress_mgr progress_{};
  bool cmyk_ = false;
  bool invertedInks_ = false;
  std::vector<std::uint8_t> row_;
  std::optional<WholeFile> file_;

  // libjpeg holds every coefficient of a progressive picture. Each block
  // of each component costs at least one bit of the file (its DC code), so
  // the file must be long enough for the blocks it claims, and their
  // coefficients within the budget. A pipe is read to its end first to
  // learn the length, within the budget too.
  void holdWholeFile(ByteSource& source, const ReadLimits& limits) {
    file_.emplace(source, ImageFormat::Jpeg, limits, context_.bytesRead);
    context_.source = &file_->source();
    const std::uint64_t fileBytes = file_->bytes();
    std::uint64_t blocks = 0;
    std::uint64_t storedBlocks = 0;  // as libjpeg allocates them: whole MCU rows and columns
    for (int c = 0; c < info_.num_components; ++c) {
      const jpeg_component_info& component = info_.comp_info[c];
      const auto roundUp = [](std::uint64_t n, std::uint64_t step) { return (n + step - 1) / step * step; };
      blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
      storedBlocks += roundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor)) *
                      roundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor));
    }
    constexpr std::uint64_t kBlockBits = 1;
    constexpr std::uint64_t kBitsPerByte = 8;
    checkExpansion(name_, ImageFormat::Jpeg, info_.image_width, info_.image_height, blocks * kBlockBits, fileBytes,
                   kBitsPerByte);
    constexpr std::uint64_t kBlockBytes = DCTSIZE2 * sizeof(JCOEF);
    heldBytes = storedBlocks * kBlockBytes + file_->heldBytes();
    checkMemory(name_, ImageFormat::Jpeg, limits, info_.image_width, info_.image_height,
                heldBytes + pictureBytes(info_.image_width, info_.image_height));
  }
};

// ---------------------------------------------------------------------------
// Writing.

bool createCompressGuarded(jpeg_compress_struct* info, JpegStatus* status) {
  if (setjmp(status->jump)) return false;
  jpeg_create_compress(info);
  return true;
}

// The metadata a JPEG file is written with, each in its marker.
struct JpegMetadata {
  const JOCTET* icc = nullptr;
  unsigned iccBytes = 0;
  Resolution resolution;  // written as dots per inch when known
  std::vector<std::uint8_t> exif;  // "Exif\0\0" and the block; empty for none
  std::vector<std::uint8_t> xmp;   // the XMP prefix and the packet; empty for none
};

bool startCompressGuarded(jpeg_compress_struct* info, JpegStatus* status, int quality, const JpegMetadata* metadata) {
  if (setjmp(status->jump)) return false;
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  for (int c = 0; c < info->num_components; ++c) {
    info->comp_info[c].h_samp_factor = 1;
    info->comp_info[c].v_samp_factor = 1;
  }
  if (metadata->resolution.known()) {
    info->density_unit = 1;
    info->X_density = perInch(metadata->resolution.x);
    info->Y_density = perInch(metadata->resolution.y);
  }
  jpeg_start_compress(info, TRUE);
  if (!metadata->exif.empty()) {
    jpeg_write_marker(info, kExifMarker, metadata->exif.data(), static_cast<unsigned>(metadata->exif.size()));
  }
  if (!metadata->xmp.empty()) {
    jpeg_write_marker(info, kExifMarker, metadata->xmp.data(), static_cast<unsigned>(metadata->xmp.size()));
  }
  if (metadata->iccBytes != 0) jpeg_write_icc_profile(info, metadata->icc, metadata->iccBytes);
  return true;
}

bool writeScanlineGuarded(jpeg_compress_struct* info, JpegStatus* status, JSAMPROW row) {
  if (setjmp(status->jump)) return false;
  jpeg_write_scanlines(info, &row, 1);
  return true;
}

bool finishCompressGuarded(jpeg_compress_struct* info, JpegStatus* status) {
  if (setjmp(status->jump)) return false;
  jpeg_finish_compress(info);
  return true;
}

class JpegSink final : public RowSink {
 public:
  JpegSink(ByteSink& sink, std::int32_t width, std::int32_t height, const WriteOptions& options)
      : name_(sink.name()) {
    if (width > kMaxJpegSide || height > kMaxJpegSide) {
      fail(name_, ImageFormat::Jpeg, CodecFailure::TooLarge,
           fillIn(translated("a JPEG picture is at most {1} pixels wide and high"), {std::to_string(kMaxJpegSide)}));
    }
    context_.sink = &sink;
    info_.err = jpeg_std_error(&context_.status.manager);
    context_.status.manager.error_exit = onJpegError;
    context_.status.manager.emit_message = onJpegMessage;
    if (!createCompressGuarded(&info_, &context_.status)) raise(context_, name_);
    handle_.created = true;
    info_.client_data = &context_;
    destination_.init_destination = onInitDestination;
    destination_.empty_output_buffer = onEmptyOutput;
    destination_.term_destination = onTermDestination;
    info_.dest = &destination_;
    info_.image_width = static_cast<JDIMENSION>(width);
    info_.image_height = static_cast<JDIMENSION>(height);
    info_.input_components = kBytesPerPixel;
    info_.in_color_space = JCS_EXT_BGR;
    const std::vector<std::uint8_t>& icc = options.iccProfile;
    JpegMetadata metadata;
    metadata.icc = icc.data();
    metadata.iccBytes = icc.size() <= kMaxIccBytes ? static_cast<unsigned>(icc.size()) : 0;
    // Each in one APP1 marker, its prefix included; a larger one is left out.
    const auto marker = [](std::span<const std::uint8_t> prefix, const std::vector<std::uint8_t>& data) {
      std::vector<std::uint8_t> bytes;
      if (data.empty() || data.size() > kMaxMarkerBytes - 2 - prefix.size()) return bytes;
      bytes.assign(prefix.begin(), prefix.end());
      bytes.insert(bytes.end(), data.begin(), data.end());
      return bytes;
    };
    metadata.resolution = options.resolution;
    metadata.exif = marker(kExifPrefix, options.exif);
    metadata.xmp = marker(std::span(reinterpret_cast<const std::uint8_t*>(kJpegXmpPrefix.data()), kJpegXmpPrefix.size()),
                          options.xmp);
    if (!startCompressGuarded(&info_, &context_.status, options.quality.value_or(kDefaultJpegQuality), &metadata)) {
      raise(context_, name_);
    }
  }
  void writeRow(const std::uint8_t* row) override {
    // libjpeg reads the row without writing to it.
    if (!writeScanlineGuarded(&info_, &context_.status, const_cast<JSAMPROW>(row))) raise(context_, name_);
  }
  void finish() override {
    if (!finishCompressGuarded(&info_, &context_.status)) raise(context_, name_);
  }

 private:
  std::string name_;
  JpegContext context_;
  JpegHandle<jpeg_compress_struct, jpeg_destroy_compress> handle_;
  jpeg_compress_struct& info_ = handle_.info;
  jpeg_destination_mgr destination_{};
};

}  // namespace

std::unique_ptr<Decoder> openJpeg(ByteSource& source, Colour background, const ReadLimits& limits) {
  return std::make_unique<JpegDecoder>(source, background, limits);
}

std::unique_ptr<RowSink> openJpegSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options) {
  return std::make_unique<JpegSink>(sink, width, height, options);
}

}  // namespace strivane::codecs::detail
