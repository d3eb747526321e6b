// JPEG XL files through libjxl, which decodes and encodes whole pictures:
// the file and the picture are held, within the memory budget.
//
// Read: the first frame (an animation's composed on its canvas), turned
// as the file's orientation says by libjxl itself, reduced to 8 bits, alpha
// over the background. The ICC profile of the colours the pixels come in
// is handed over, but none for plain sRGB, which a picture without a
// profile is taken to be anyway.
//
// The EXIF block and the XMP packet come from the "Exif" and "xml " boxes
// before the first frame, compressed ("brob") or not.
//
// Written: lossless by default; a quality makes the file lossy at the
// distance cjxl takes the same quality for (100 stays lossless, as there).
// libjxl's default effort (7, cjxl's too). EXIF and XMP go in their boxes.
#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

// What libjxl holds beside the picture it hands over, a pixel: its planes
// of 32-bit floats for three colours and alpha.
constexpr std::uint64_t kDecoderBytesPerPixel = 16;
constexpr int kRgbaBytes = 4;

struct DecoderHandle {
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  ~DecoderHandle() { JxlDecoderDestroy(decoder); }
};

bool isPlainSrgb(const JxlColorEncoding& encoding) {
  return encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.white_point == JXL_WHITE_POINT_D65 &&
         encoding.primaries == JXL_PRIMARIES_SRGB && encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

class JxlPictureDecoder final : public Decoder {
 public:
  JxlPictureDecoder(ByteSource& source, Colour background, const ReadLimits& limits) : name_(source.name()) {
    file_ = readAll(source, ImageFormat::Jxl, limits);
    JxlDecoder* decoder = handle_.decoder;
    if (decoder == nullptr) throw EOutOfMemory();
    if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                                               JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(decoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(decoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder, file_.data(), file_.size()) != JXL_DEC_SUCCESS) {
      throw EOutOfMemory();
    }
    // The input is left open: a file that ends early then asks for more
    // rather than failing as corrupt.
    streams = false;
    for (;;) {
      const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
      switch (status) {
        case JXL_DEC_BASIC_INFO:
          readBasicInfo(limits);
          break;
        case JXL_DEC_COLOR_ENCODING:
          readProfile();
          break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
          setOutput();
          break;
        case JXL_DEC_BOX:
          endBox();
          startBox(limits);
          break;
        case JXL_DEC_BOX_NEED_MORE_OUTPUT:
          growBox(limits);
          break;
        case JXL_DEC_FULL_IMAGE:
          // The first frame is all that is read, and the metadata boxes
          // before it.
          endBox();
          converter_.emplace(alpha_ ? Layout::Rgba8 : Layout::Rgb8, Alpha::Straight, background);
          std::vector<std::uint8_t>().swap(file_);
          return;
        case JXL_DEC_NEED_MORE_INPUT:
          fail(name_, ImageFormat::Jxl, CodecFailure::Truncated, translated("the file ends early"));
        case JXL_DEC_SUCCESS:
          fail(name_, ImageFormat::Jxl, CodecFailure::Corrupt, translated("the file holds no frame"));
        default:
          fail(name_, ImageFormat::Jxl, CodecFailure::Corrupt, translated("corrupt data"));
      }
    }
  }

  void readRow(std::uint8_t* out) override {
    converter_->convert(pixels_.data() + next_++ * stride_, out, static_cast<std::size_t>(width));
  }

 private:
  JxlPixelFormat pixelFormat() const {
    return JxlPixelFormat{static_cast<std::uint32_t>(alpha_ ? kRgbaBytes : kBytesPerPixel), JXL_TYPE_UINT8,
                          JXL_NATIVE_ENDIAN, 0};
  }

  void readBasicInfo(const ReadLimits& limits) {
    JxlBasicInfo info{};
    if (JxlDecoderGetBasicInfo(handle_.decoder, &info) != JXL_DEC_SUCCESS) {
      fail(name_, ImageFormat::Jxl, CodecFailure::Corrupt, translated("corrupt headers"));
    }
    alpha_ = info.alpha_bits > 0;
    // Sizes are stored before the orientation, which libjxl applies.
    const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
    const std::uint64_t w = turned ? info.ysize : info.xsize;
    const std::uint64_t h = turned ? info.xsize : info.ysize;
    const int pixelBytes = alpha_ ? kRgbaBytes : kBytesPerPixel;
    checkPictureSize(name_, ImageFormat::Jxl, w, h, static_cast<std::uint64_t>(pixelBytes));
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    heldBytes = file_.size() + timesSaturated(timesSaturated(w, h), kDecoderBytesPerPixel + static_cast<std::uint64_t>(pixelBytes));
    checkMemory(name_, ImageFormat::Jxl, limits, w, h, heldBytes + pictureBytes(w, h));
  }

  void readProfile() {
    const JxlPixelFormat format = pixelFormat();
    JxlColorEncoding encoding{};
    if (JxlDecoderGetColorAsEncodedProfile(handle_.decoder, &format, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
        JXL_DEC_SUCCESS) {
      // Plain sRGB needs no profile; grey pixels come as RGB, which a grey
      // profile would not describe.
      if (isPlainSrgb(encoding) || encoding.color_space == JXL_COLOR_SPACE_GRAY) return;
    }
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(handle_.decoder, &format, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0) {
      return;
    }
    iccProfile.resize(size);
    if (JxlDecoderGetColorAsICCProfile(handle_.decoder, &format, JXL_COLOR_PROFILE_TARGET_DATA, iccProfile.data(),
                                       size) != JXL_DEC_SUCCESS) {
      iccProfile.clear();
    }
  }

  void setOutput() {
    const JxlPixelFormat format = pixelFormat();
    std::size_t size = 0;
    if (JxlDecoderImageOutBufferSize(handle_.decoder, &format, &size) != JXL_DEC_SUCCESS) {
      fail(name_, ImageFormat::Jxl, CodecFailure::Corrupt, translated("corrupt headers"));
    }
    stride_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(format.num_channels);
    if (size != stride_ * static_cast<std::size_t>(height)) {
      fail(name_, ImageFormat::Jxl, CodecFailure::Corrupt, translated("the picture is not the size its header says"));
    }
    pixels_ = LazyBuffer(size);
    if (JxlDecoderSetImageOutBuffer(handle_.decoder, &format, pixels_.data(), size) != JXL_DEC_SUCCESS) {
      fail(name_, ImageFormat::Jxl, CodecFailure::Corrupt, translated("corrupt headers"));
    }
  }

  // Metadata boxes: "Exif" (a 4-byte offset of the TIFF header, then the
  // block) and "xml " (the XMP packet), either possibly compressed in a
  // "brob" box, which libjxl undoes. The first of each is collected into
  // box_ as libjxl hands it over, in a buffer that grows as the box needs,
  // within the budget left beside what the picture will hold; a box that
  // would pass it is left behind.
  enum class BoxKind : std::uint8_t { None, Exif, Xmp };

  void startBox(const ReadLimits& limits) {
    JxlBoxType type{};
    if (JxlDecoderGetBoxType(handle_.decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
    if (std::memcmp(type, "Exif", sizeof type) == 0 && exif.empty()) {
      boxKind_ = BoxKind::Exif;
    } else if (std::memcmp(type, "xml ", sizeof type) == 0 && xmp.empty()) {
      boxKind_ = BoxKind::Xmp;
    } else {
      return;
    }
    std::uint64_t rawSize = 0;
    if (JxlDecoderGetBoxSizeRaw(handle_.decoder, &rawSize) != JXL_DEC_SUCCESS) rawSize = 0;
    // The box as stored is within the file held; one compressed may grow.
    box_.clear();
    boxFilled_ = 0;
    if (!offerBox(std::clamp<std::uint64_t>(rawSize, kFirstBoxBytes, file_.size() + kFirstBoxBytes), limits)) {
      boxKind_ = BoxKind::None;
    }
  }

  // Gives libjxl room for `bytes` of the box past what it holds; false,
  // and nothing given, when the budget has no room for them. What is held
  // beside: the file, and once its size is known the picture's buffers.
  bool offerBox(std::uint64_t bytes, const ReadLimits& limits) {
    const std::uint64_t held =
        std::max<std::uint64_t>(heldBytes, file_.size()) +
        pictureBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    const std::uint64_t room = limits.memoryBytes - std::min(limits.memoryBytes, held);
    if (bytes > room || boxFilled_ > room - bytes) return false;
    box_.resize(static_cast<std::size_t>(boxFilled_ + bytes));
    return JxlDecoderSetBoxBuffer(handle_.decoder, box_.data() + boxFilled_, box_.size() - boxFilled_) ==
           JXL_DEC_SUCCESS;
  }

  // A box libjxl is given no buffer for is skipped; but once it has had
  // one, libjxl waits for more room, and a compressed box can expand
  // without end: one that would pass the budget fails the file.
  void growBox(const ReadLimits& limits) {
    const std::size_t unused = JxlDecoderReleaseBoxBuffer(handle_.decoder);
    boxFilled_ = box_.size() - unused;
    if (boxKind_ == BoxKind::None ||
        !offerBox(std::max<std::uint64_t>(box_.size(), kFirstBoxBytes), limits)) {
      fail(name_, ImageFormat::Jxl, CodecFailure::OverBudget,
           fillIn(translated("a metadata box needs more than the memory budget of {1}"),
                  {memoryText(limits.memoryBytes)}));
    }
  }

  // The box being collected is complete: kept where it is sound.
  void endBox() {
    if (boxKind_ == BoxKind::None) return;
    const std::size_t unused = JxlDecoderReleaseBoxBuffer(handle_.decoder);
    box_.resize(box_.size() - unused);
    if (boxKind_ == BoxKind::Xmp) {
      xmp = std::move(box_);
    } else if (box_.size() >= kExifOffsetBytes) {
      const std::uint64_t offset = std::uint64_t{box_[0]} << 24 | std::uint64_t{box_[1]} << 16 |
                                   std::uint64_t{box_[2]} << 8 | box_[3];
      if (offset <= box_.size() - kExifOffsetBytes) {
        exif.assign(box_.begin() + static_cast<std::ptrdiff_t>(kExifOffsetBytes + offset), box_.end());
      }
    }
    boxKind_ = BoxKind::None;
    std::vector<std::uint8_t>().swap(box_);
  }

  // The bytes before an Exif box's block that give its TIFF header's offset.
  static constexpr std::size_t kExifOffsetBytes = 4;
  // The least a box buffer grows by.
  static constexpr std::uint64_t kFirstBoxBytes = 4096;

  std::string name_;
  bool alpha_ = false;
  std::vector<std::uint8_t> file_;
  BoxKind boxKind_ = BoxKind::None;
  std::vector<std::uint8_t> box_;
  std::uint64_t boxFilled_ = 0;
  DecoderHandle handle_;
  LazyBuffer pixels_;
  std::size_t stride_ = 0;
  std::optional<RowConverter> converter_;
  std::size_t next_ = 0;
};

// ---------------------------------------------------------------------------
// Writing.

struct EncoderHandle {
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  ~EncoderHandle() { JxlEncoderDestroy(encoder); }
};

// The largest distance libjxl takes.
constexpr float kMaxDistance = 25.0f;

// The distance cjxl takes a quality for: 100 is lossless (0), 90 is 1,
// the visually lossless default, and lower qualities give way faster, to
// libjxl's largest distance from quality 8 down.
float distanceOfQuality(int quality) {
  if (quality >= kMaxQuality) return 0.0f;
  if (quality >= 30) return 0.1f + static_cast<float>(kMaxQuality - quality) * 0.09f;
  return std::min(kMaxDistance, 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0) / 6.25));
}

class JxlSink final : public RowSink {
 public:
  JxlSink(ByteSink& sink, std::int32_t width, std::int32_t height, const WriteOptions& options)
      : sink_(sink), width_(width), height_(height), options_(options) {
    checkPictureSize(sink.name(), ImageFormat::Jxl, static_cast<std::uint64_t>(width),
                     static_cast<std::uint64_t>(height), kBytesPerPixel);
    rgb_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel);
  }

  void writeRow(const std::uint8_t* row) override {
    std::uint8_t* out = rgb_.data() + static_cast<std::size_t>(next_++) * static_cast<std::size_t>(width_) * kBytesPerPixel;
    for (std::int32_t x = 0; x < width_; ++x, row += kBytesPerPixel, out += kBytesPerPixel) {
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
    }
  }

  void finish() override {
    EncoderHandle handle;
    JxlEncoder* encoder = handle.encoder;
    if (encoder == nullptr) throw EOutOfMemory();
    const float distance = options_.quality ? distanceOfQuality(*options_.quality) : 0.0f;
    const bool lossless = distance == 0.0f;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(width_);
    info.ysize = static_cast<std::uint32_t>(height_);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    check(JxlEncoderSetBasicInfo(encoder, &info), translated("the picture's size"));
    if (options_.iccProfile.empty()) {
      JxlColorEncoding srgb{};
      JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
      check(JxlEncoderSetColorEncoding(encoder, &srgb), translated("the colour encoding"));
    } else {
      check(JxlEncoderSetICCProfile(encoder, options_.iccProfile.data(), options_.iccProfile.size()),
            translated("the ICC profile"));
    }
    addMetadata(encoder);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (settings == nullptr) throw EOutOfMemory();
    if (lossless) {
      check(JxlEncoderSetFrameLossless(settings, JXL_TRUE), translated("lossless coding"));
    } else {
      check(JxlEncoderSetFrameDistance(settings, distance), translated("the quality"));
    }
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    check(JxlEncoderAddImageFrame(settings, &format, rgb_.data(), rgb_.size()), translated("the picture"));
    JxlEncoderCloseInput(encoder);
    std::vector<std::uint8_t> chunk(std::size_t{1} << 16);
    for (;;) {
      std::uint8_t* next = chunk.data();
      std::size_t room = chunk.size();
      const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
      sink_.write(std::span<const std::uint8_t>(chunk.data(), chunk.size() - room));
      if (status == JXL_ENC_SUCCESS) return;
      if (status != JXL_ENC_NEED_MORE_OUTPUT) check(status, translated("encoding"));
    }
  }

 private:
  // The EXIF block and the XMP packet in their boxes, uncompressed, before
  // the picture; the EXIF block after an offset of 0 to its TIFF header.
  // Without them the file stays a bare codestream.
  void addMetadata(JxlEncoder* encoder) const {
    if (options_.exif.empty() && options_.xmp.empty()) return;
    check(JxlEncoderUseBoxes(encoder), translated("metadata boxes"));
    if (!options_.exif.empty()) {
      std::vector<std::uint8_t> box(4, 0);
      box.insert(box.end(), options_.exif.begin(), options_.exif.end());
      check(JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE), translated("the EXIF block"));
    }
    if (!options_.xmp.empty()) {
      check(JxlEncoderAddBox(encoder, "xml ", options_.xmp.data(), options_.xmp.size(), JXL_FALSE),
            translated("the XMP packet"));
    }
  }

  void check(JxlEncoderStatus status, const std::string& what) const {
    if (status == JXL_ENC_SUCCESS) return;
    fail(sink_.name(), ImageFormat::Jxl, CodecFailure::Unsupported, fillIn(translated("the encoder refused {1}"), {what}));
  }

  ByteSink& sink_;
  std::int32_t width_;
  std::int32_t height_;
  WriteOptions options_;
  std::vector<std::uint8_t> rgb_;  // red, green, blue, as libjxl takes them
  std::int32_t next_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> openJxl(ByteSource& source, Colour background, const ReadLimits& limits) {
  return std::make_unique<JxlPictureDecoder>(source, background, limits);
}

std::unique_ptr<RowSink> openJxlSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                     const WriteOptions& options) {
  return std::make_unique<JxlSink>(sink, width, height, options);
}

}  // namespace strivane::codecs::detail
