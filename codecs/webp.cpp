// WebP files through libwebp: the whole file and the whole picture are held
// (libwebp decodes and encodes whole pictures), within the memory budget:
// the file as far as its RIFF header says, and the picture, or an
// animation's two canvases (the one shown and the one before it).
//
// Read: lossy and lossless, with or without alpha; of an animation, the
// first frame as libwebp's animation decoder composes it on the canvas.
// The ICC profile and the EXIF orientation come from their chunks.
//
// Written: lossless by default, lossy with a quality; an ICC profile is
// added as its chunk. Lossless uses libwebp's preset 1 (of 0 to 9),
// measured on 4000 x 3000 pictures on the loaded 2-core machine:
//   stripe picture:     preset 0  5.0 s, 1.16 MB; preset 1  3.1 s, 7 KB;
//                       preset 2  4.7 s, 7 KB;    preset 6  4.7 s, 7 KB;
//   photograph-like:    preset 0  8.8 s, 9.8 MB;  preset 1 34 s, 8.9 MB;
//                       preset 6  122 s, 8.2 MB.
// Stripe pictures, this program's output, are both fastest and smallest at
// preset 1; a photograph written unchanged (no transform) would be 4 times
// faster at preset 0, at 10 per cent more bytes.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <tuple>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

constexpr int kLosslessPreset = 1;
constexpr int kRgbaBytes = 4;

[[noreturn]] void raiseStatus(const std::string& name, VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      fail(name, ImageFormat::WebP, CodecFailure::Truncated, translated("the file ends early"));
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      fail(name, ImageFormat::WebP, CodecFailure::Unsupported, translated("a feature libwebp does not decode"));
    case VP8_STATUS_OUT_OF_MEMORY:
      throw EOutOfMemory();
    default:
      fail(name, ImageFormat::WebP, CodecFailure::Corrupt, translated("corrupt data"));
  }
}

// The file as far as its RIFF header says, whatever follows it (a pipe may
// carry more). Grows as the data come, so a length that lies costs what
// arrives; a length past the budget is refused before any is read.
}  // namespace

std::vector<std::uint8_t> readRiff(ByteSource& source, const ReadLimits& limits) {
  constexpr std::size_t kRiffHeaderBytes = 8;  // "RIFF" and the length of the rest
  std::vector<std::uint8_t> bytes(kRiffHeaderBytes);
  bytes.resize(source.read(bytes));
  if (bytes.size() < kRiffHeaderBytes) fail(source.name(), ImageFormat::WebP, CodecFailure::Truncated, translated("the file ends early"));
  const std::uint64_t length = kRiffHeaderBytes + (std::uint64_t{bytes[4]} | std::uint64_t{bytes[5]} << 8 |
                                                   std::uint64_t{bytes[6]} << 16 | std::uint64_t{bytes[7]} << 24);
  if (length > limits.memoryBytes) {
    fail(source.name(), ImageFormat::WebP, CodecFailure::OverBudget,
         fillIn(translated("a file of {1} is read whole, more than the memory budget of {2}"),
                {memoryText(length), memoryText(limits.memoryBytes)}));
  }
  // A source of known length holds at most its length; one of unknown
  // length (a pipe) grows as its data come.
  if (const auto size = source.size()) bytes.reserve(static_cast<std::size_t>(std::min(length, *size)));
  constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 20;
  while (bytes.size() < length) {
    const std::size_t have = bytes.size();
    bytes.resize(static_cast<std::size_t>(std::min(length, have + kChunkBytes)));
    const std::size_t got = source.read(std::span(bytes).subspan(have));
    bytes.resize(have + got);
    if (got == 0) break;  // libwebp finds the file short
  }
  return bytes;
}

namespace {

// The demuxer and its chunk iterator, freed on every path.
struct Demuxer {
  WebPDemuxer* demux = nullptr;
  explicit Demuxer(const WebPData& data) : demux(WebPDemux(&data)) {}
  ~Demuxer() { WebPDemuxDelete(demux); }
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  std::vector<std::uint8_t> chunk(const char fourcc[4]) const {
    std::vector<std::uint8_t> bytes;
    WebPChunkIterator iterator{};
    if (demux != nullptr && WebPDemuxGetChunk(demux, fourcc, 1, &iterator) != 0) {
      bytes.assign(iterator.chunk.bytes, iterator.chunk.bytes + iterator.chunk.size);
      WebPDemuxReleaseChunkIterator(&iterator);
    }
    return bytes;
  }
};

struct AnimationDecoder {
  WebPAnimDecoder* decoder = nullptr;
  AnimationDecoder(const WebPData& data, const WebPAnimDecoderOptions& options)
      : decoder(WebPAnimDecoderNew(&data, &options)) {}
  ~AnimationDecoder() { WebPAnimDecoderDelete(decoder); }
  AnimationDecoder(const AnimationDecoder&) = delete;
  AnimationDecoder& operator=(const AnimationDecoder&) = delete;
};

// The pixels libwebp allocated, freed on every path.
struct DecodedBuffer {
  WebPDecoderConfig config;
  DecodedBuffer() {
    if (WebPInitDecoderConfig(&config) == 0) throw EOutOfMemory();
  }
  ~DecodedBuffer() { WebPFreeDecBuffer(&config.output); }
  DecodedBuffer(const DecodedBuffer&) = delete;
  DecodedBuffer& operator=(const DecodedBuffer&) = delete;
};

// Opening reads the whole file and its headers; the picture is decoded when
// the first row is asked for. libwebp allocates the pixels itself, and only
// once the bitstream's own header agrees with the size the file announced,
// so a small file claiming a large canvas costs nothing until it is read.
class WebPDecoder final : public Decoder {
 public:
  WebPDecoder(ByteSource& source, Colour background, const ReadLimits& limits)
      : name_(source.name()), background_(background) {
    file_ = readRiff(source, limits);
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(file_.data(), file_.size(), &features);
    if (status != VP8_STATUS_OK) raiseStatus(name_, status);
    streams = false;
    const WebPData data{file_.data(), file_.size()};
    const Demuxer demuxer(data);
    iccProfile = demuxer.chunk("ICCP");
    exif = demuxer.chunk("EXIF");
    xmp = demuxer.chunk("XMP ");
    orientation = exifOrientation(exif);
    animated_ = features.has_animation != 0;
    alpha_ = features.has_alpha != 0 || animated_;
    if (animated_) {
      // The canvas the animation decoder allocates.
      if (demuxer.demux == nullptr) fail(name_, ImageFormat::WebP, CodecFailure::Corrupt, translated("a broken animation"));
      width = static_cast<std::int32_t>(WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_WIDTH));
      height = static_cast<std::int32_t>(WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_HEIGHT));
    } else {
      width = features.width;
      height = features.height;
    }
    checkPictureSize(name_, ImageFormat::WebP, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                     alpha_ ? kRgbaBytes : kBytesPerPixel);
    const auto w = static_cast<std::uint64_t>(width);
    const auto h = static_cast<std::uint64_t>(height);
    // An animation decoder keeps two RGBA canvases; a still picture is
    // decoded once, as RGBA where it has alpha.
    const std::uint64_t canvases = animated_ ? 2 : 1;
    heldBytes = file_.size() + timesSaturated(timesSaturated(w, h), canvases * (alpha_ ? kRgbaBytes : kBytesPerPixel));
    checkMemory(name_, ImageFormat::WebP, limits, w, h, heldBytes + pictureBytes(w, h));
  }

  void readRow(std::uint8_t* out) override {
    if (pixels_ == nullptr) animated_ ? decodeFirstFrame() : decodeStill();
    converter_->convert(pixels_ + next_++ * stride_, out, static_cast<std::size_t>(width));
  }

 private:
  void decodeStill() {
    buffer_.emplace();
    WebPDecoderConfig& config = buffer_->config;
    config.output.colorspace = alpha_ ? MODE_RGBA : MODE_BGR;
    const VP8StatusCode status = WebPDecode(file_.data(), file_.size(), &config);
    if (status != VP8_STATUS_OK) raiseStatus(name_, status);
    if (config.output.width != width || config.output.height != height) {
      fail(name_, ImageFormat::WebP, CodecFailure::Corrupt, translated("the picture is not the size its header says"));
    }
    pixels_ = config.output.u.RGBA.rgba;
    stride_ = static_cast<std::size_t>(config.output.u.RGBA.stride);
    converter_.emplace(alpha_ ? Layout::Rgba8 : Layout::Bgr8, Alpha::Straight, background_);
    releaseFile();
  }

  void decodeFirstFrame() {
    WebPAnimDecoderOptions options;
    if (WebPAnimDecoderOptionsInit(&options) == 0) throw EOutOfMemory();
    options.color_mode = MODE_RGBA;  // straight alpha
    options.use_threads = 0;
    const WebPData data{file_.data(), file_.size()};
    animation_.emplace(data, options);
    WebPAnimInfo info{};
    if (animation_->decoder == nullptr || WebPAnimDecoderGetInfo(animation_->decoder, &info) == 0 ||
        info.frame_count == 0 || info.canvas_width != static_cast<std::uint32_t>(width) ||
        info.canvas_height != static_cast<std::uint32_t>(height)) {
      fail(name_, ImageFormat::WebP, CodecFailure::Corrupt, translated("a broken animation"));
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (WebPAnimDecoderGetNext(animation_->decoder, &canvas, &timestamp) == 0) {
      fail(name_, ImageFormat::WebP, CodecFailure::Corrupt, translated("the first frame cannot be decoded"));
    }
    // The canvas stays the animation decoder's, which this keeps.
    pixels_ = canvas;
    stride_ = static_cast<std::size_t>(width) * kRgbaBytes;
    converter_.emplace(Layout::Rgba8, Alpha::Straight, background_);
  }

  // The animation decoder reads the file until it is gone; a still picture
  // needs it no more once decoded.
  void releaseFile() { std::vector<std::uint8_t>().swap(file_); }

  std::string name_;
  Colour background_;
  bool animated_ = false;
  bool alpha_ = false;
  std::vector<std::uint8_t> file_;
  std::optional<DecodedBuffer> buffer_;
  std::optional<AnimationDecoder> animation_;
  const std::uint8_t* pixels_ = nullptr;
  std::size_t stride_ = 0;
  std::optional<RowConverter> converter_;
  std::size_t next_ = 0;
};

// ---------------------------------------------------------------------------
// Writing.

std::string encodeErrorText(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return translated("out of memory");
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return translated("a size WebP cannot hold");
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return translated("the file would exceed 4 GiB");
    default:
      return fillIn(translated("the encoder failed (code {1})"), {std::to_string(static_cast<int>(error))});
  }
}

struct WebPPictureHandle {
  WebPPicture picture{};
  WebPPictureHandle() {
    if (WebPPictureInit(&picture) == 0) throw EOutOfMemory();
  }
  ~WebPPictureHandle() { WebPPictureFree(&picture); }
  WebPPictureHandle(const WebPPictureHandle&) = delete;
  WebPPictureHandle& operator=(const WebPPictureHandle&) = delete;
};

struct MemoryWriter {
  WebPMemoryWriter writer{};
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
};

// Lossless at kLosslessPreset, or lossy at the quality given.
WebPConfig encoderConfig(const WriteOptions& options) {
  WebPConfig config;
  if (WebPConfigInit(&config) == 0) throw EOutOfMemory();
  if (options.quality) {
    config.quality = static_cast<float>(*options.quality);
  } else if (WebPConfigLosslessPreset(&config, kLosslessPreset) == 0) {
    throw EOutOfMemory();
  }
  return config;
}

// Writes `encoded`, a WebP file (a still picture, or an `animation`), to
// `sink`, with the ICC profile, EXIF and XMP of `options` added as their
// chunks where there are any.
void writeWithChunks(ByteSink& sink, std::span<const std::uint8_t> encoded, const WriteOptions& options,
                     bool animation = false) {
  if (options.iccProfile.empty() && options.exif.empty() && options.xmp.empty()) {
    sink.write(encoded);
    return;
  }
  struct Mux {
    WebPMux* mux = nullptr;
    WebPData assembled{};
    ~Mux() {
      WebPDataClear(&assembled);
      WebPMuxDelete(mux);
    }
  } mux;
  const WebPData image{encoded.data(), encoded.size()};
  const int copy = 0;  // both outlive the mux
  // An animation comes whole, a still picture as its image.
  mux.mux = animation ? WebPMuxCreate(&image, copy) : WebPMuxNew();
  if (mux.mux == nullptr) throw EOutOfMemory();
  if (!animation && WebPMuxSetImage(mux.mux, &image, copy) != WEBP_MUX_OK) throw EOutOfMemory();
  for (const auto& [fourcc, bytes, what] :
       {std::tuple{"ICCP", &options.iccProfile, translated("the ICC profile")},
        std::tuple{"EXIF", &options.exif, translated("the EXIF block")},
        std::tuple{"XMP ", &options.xmp, translated("the XMP packet")}}) {
    if (bytes->empty()) continue;
    const WebPData chunk{bytes->data(), bytes->size()};
    if (WebPMuxSetChunk(mux.mux, fourcc, &chunk, copy) != WEBP_MUX_OK) {
      fail(sink.name(), ImageFormat::WebP, CodecFailure::Unsupported, fillIn(translated("{1} cannot be added"), {what}));
    }
  }
  if (WebPMuxAssemble(mux.mux, &mux.assembled) != WEBP_MUX_OK) {
    fail(sink.name(), ImageFormat::WebP, CodecFailure::Unsupported, translated("the file cannot be assembled"));
  }
  sink.write(std::span<const std::uint8_t>(mux.assembled.bytes, mux.assembled.size));
}

class WebPSink final : public RowSink {
 public:
  WebPSink(ByteSink& sink, std::int32_t width, std::int32_t height, const WriteOptions& options)
      : sink_(sink), options_(options) {
    if (width > kMaxWebPSide || height > kMaxWebPSide) {
      fail(sink.name(), ImageFormat::WebP, CodecFailure::TooLarge,
           fillIn(translated("a WebP picture is at most {1} pixels wide and high"), {std::to_string(kMaxWebPSide)}));
    }
    // Both sides are at most 16383: 4 bytes a pixel stay far below the limit.
    picture_.picture.use_argb = 1;
    picture_.picture.width = width;
    picture_.picture.height = height;
    if (WebPPictureAlloc(&picture_.picture) == 0) throw EOutOfMemory();
  }

  void writeRow(const std::uint8_t* row) override {
    std::uint32_t* out = picture_.picture.argb + static_cast<std::size_t>(next_++) * static_cast<std::size_t>(picture_.picture.argb_stride);
    for (int x = 0; x < picture_.picture.width; ++x, row += kBytesPerPixel) {
      out[x] = 0xFF000000u | std::uint32_t{row[2]} << 16 | std::uint32_t{row[1]} << 8 | row[0];
    }
  }

  void finish() override {
    const WebPConfig config = encoderConfig(options_);
    MemoryWriter writer;
    picture_.picture.writer = WebPMemoryWrite;
    picture_.picture.custom_ptr = &writer.writer;
    if (WebPEncode(&config, &picture_.picture) == 0) {
      fail(sink_.name(), ImageFormat::WebP, CodecFailure::Unsupported, encodeErrorText(picture_.picture.error_code));
    }
    writeWithChunks(sink_, std::span<const std::uint8_t>(writer.writer.mem, writer.writer.size), options_);
  }

 private:
  ByteSink& sink_;
  WriteOptions options_;
  WebPPictureHandle picture_;
  int next_ = 0;
};

// ---------------------------------------------------------------------------
// Frames.

// An animation through libwebp's animation decoder, which composes each
// frame on its canvas (the one shown, and the one before it).
class WebPFrames final : public FrameSource {
 public:
  WebPFrames(std::span<const std::uint8_t> file, const std::string& name, Colour background, const WebPAnimInfo& info,
             const Demuxer& demuxer, std::unique_ptr<AnimationDecoder> decoder)
      : FrameSource(ImageFormat::WebP, static_cast<std::int32_t>(info.canvas_width),
                    static_cast<std::int32_t>(info.canvas_height), static_cast<std::int32_t>(info.frame_count),
                    static_cast<int>(info.loop_count), demuxer.chunk("ICCP")),
        name_(name),
        decoder_(std::move(decoder)),
        converter_(Layout::Rgba8, Alpha::Straight, background) {
    (void)file;
    // The frames are not turned: the EXIF block goes on as it is stored.
    setMetadata(exifAsStored(demuxer.chunk("EXIF")), demuxer.chunk("XMP "));
  }

  std::optional<Frame> next() override {
    if (WebPAnimDecoderHasMoreFrames(decoder_->decoder) == 0) return std::nullopt;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (WebPAnimDecoderGetNext(decoder_->decoder, &canvas, &timestamp) == 0) {
      fail(name_, ImageFormat::WebP, CodecFailure::Corrupt, fillIn(translated("frame {1} cannot be decoded"), {std::to_string(index_ + 1)}));
    }
    ++index_;
    PictureFormat format;
    format.width = width();
    format.height = height();
    format.rowOrder = RowOrder::TopDown;
    Picture picture = Picture::blank(format);
    const std::size_t stride = static_cast<std::size_t>(width()) * kRgbaBytes;
    for (std::int32_t y = 0; y < height(); ++y) {
      converter_.convert(canvas + static_cast<std::size_t>(y) * stride, picture.drawableRow(y), static_cast<std::size_t>(width()));
    }
    const int delay = timestamp - shown_;
    shown_ = timestamp;
    return Frame{std::move(picture), delay};
  }

 private:
  std::string name_;
  std::unique_ptr<AnimationDecoder> decoder_;
  RowConverter converter_;
  int shown_ = 0;  // when the last frame ended, in milliseconds
  std::int32_t index_ = 0;
};

// An animation being written through libwebp's animation encoder, which
// keeps each frame encoded until the file is assembled.
class WebPFrameSink final : public FrameSink {
 public:
  WebPFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops, const WriteOptions& options)
      : sink_(sink), options_(options), width_(width), height_(height) {
    if (width > kMaxWebPSide || height > kMaxWebPSide) {
      fail(sink.name(), ImageFormat::WebP, CodecFailure::TooLarge,
           fillIn(translated("a WebP picture is at most {1} pixels wide and high"), {std::to_string(kMaxWebPSide)}));
    }
    config_ = encoderConfig(options);
    WebPAnimEncoderOptions encoderOptions;
    if (WebPAnimEncoderOptionsInit(&encoderOptions) == 0) throw EOutOfMemory();
    encoderOptions.anim_params.loop_count = loops;
    // Made last: nothing after it throws, so the destructor frees it.
    encoder_ = WebPAnimEncoderNew(width, height, &encoderOptions);
    if (encoder_ == nullptr) throw EOutOfMemory();
  }
  ~WebPFrameSink() override { WebPAnimEncoderDelete(encoder_); }
  WebPFrameSink(const WebPFrameSink&) = delete;
  WebPFrameSink& operator=(const WebPFrameSink&) = delete;

  void add(const Picture& frame, int delayMs) override {
    checkFrameSize(sink_.name(), ImageFormat::WebP, frame, width_, height_);
    WebPPictureHandle picture;
    picture.picture.use_argb = 1;
    picture.picture.width = width_;
    picture.picture.height = height_;
    if (WebPPictureAlloc(&picture.picture) == 0) throw EOutOfMemory();
    row_.resize(static_cast<std::size_t>(width_) * kBytesPerPixel);
    for (std::int32_t y = 0; y < height_; ++y) {
      frame.readRowBgr(y, row_.data());
      std::uint32_t* out = picture.picture.argb + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.picture.argb_stride);
      const std::uint8_t* in = row_.data();
      for (std::int32_t x = 0; x < width_; ++x, in += kBytesPerPixel) {
        out[x] = 0xFF000000u | std::uint32_t{in[2]} << 16 | std::uint32_t{in[1]} << 8 | in[0];
      }
    }
    if (WebPAnimEncoderAdd(encoder_, &picture.picture, timestamp_, &config_) == 0) {
      fail(sink_.name(), ImageFormat::WebP, CodecFailure::Unsupported, encodeErrorText(picture.picture.error_code));
    }
    timestamp_ += delayMs;
  }

  void finish() override {
    struct Assembled {
      WebPData data{};
      ~Assembled() { WebPDataClear(&data); }
    } assembled;
    if (WebPAnimEncoderAdd(encoder_, nullptr, timestamp_, nullptr) == 0 ||
        WebPAnimEncoderAssemble(encoder_, &assembled.data) == 0) {
      fail(sink_.name(), ImageFormat::WebP, CodecFailure::Unsupported, translated("the animation cannot be assembled"));
    }
    writeWithChunks(sink_, std::span<const std::uint8_t>(assembled.data.bytes, assembled.data.size), options_, true);
  }

 private:
  ByteSink& sink_;
  WriteOptions options_;
  std::int32_t width_;
  std::int32_t height_;
  WebPAnimEncoder* encoder_ = nullptr;
  WebPConfig config_{};
  int timestamp_ = 0;
  std::vector<std::uint8_t> row_;
};

}  // namespace

std::unique_ptr<Decoder> openWebP(ByteSource& source, Colour background, const ReadLimits& limits) {
  return std::make_unique<WebPDecoder>(source, background, limits);
}

std::unique_ptr<FrameSource> openWebPFrames(std::span<const std::uint8_t> file, const std::string& name,
                                            Colour background, const ReadLimits& limits) {
  if (file.size() > limits.memoryBytes) {
    fail(name, ImageFormat::WebP, CodecFailure::OverBudget,
         fillIn(translated("a file of {1} is read whole, more than the memory budget of {2}"),
                {memoryText(file.size()), memoryText(limits.memoryBytes)}));
  }
  const WebPData data{file.data(), file.size()};
  const Demuxer demuxer(data);
  if (demuxer.demux == nullptr) fail(name, ImageFormat::WebP, CodecFailure::Corrupt, translated("a broken animation"));
  const auto w = std::uint64_t{WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_WIDTH)};
  const auto h = std::uint64_t{WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_HEIGHT)};
  const auto frames = std::uint64_t{WebPDemuxGetI(demuxer.demux, WEBP_FF_FRAME_COUNT)};
  checkPictureSize(name, ImageFormat::WebP, w, h, kRgbaBytes);
  checkFrameWork(name, ImageFormat::WebP, frames, w, h);
  // The decoder's two canvases, the frame handed on and the one made.
  checkMemory(name, ImageFormat::WebP, limits, w, h,
              file.size() + timesSaturated(timesSaturated(w, h), 2 * kRgbaBytes) + 2 * pictureBytes(w, h));
  WebPAnimDecoderOptions options;
  if (WebPAnimDecoderOptionsInit(&options) == 0) throw EOutOfMemory();
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  auto decoder = std::make_unique<AnimationDecoder>(data, options);
  WebPAnimInfo info{};
  if (decoder->decoder == nullptr || WebPAnimDecoderGetInfo(decoder->decoder, &info) == 0 || info.frame_count == 0 ||
      info.canvas_width != w || info.canvas_height != h) {
    fail(name, ImageFormat::WebP, CodecFailure::Corrupt, translated("a broken animation"));
  }
  return std::make_unique<WebPFrames>(file, name, background, info, demuxer, std::move(decoder));
}

std::unique_ptr<FrameSink> openWebPFrameSink(ByteSink& sink, std::int32_t width, std::int32_t height, int loops,
                                             const WriteOptions& options) {
  return std::make_unique<WebPFrameSink>(sink, width, height, loops, options);
}

std::unique_ptr<RowSink> openWebPSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options) {
  return std::make_unique<WebPSink>(sink, width, height, options);
}

}  // namespace strivane::codecs::detail
