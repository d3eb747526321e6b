// AVIF files written through libavif, with the AV1 encoder Debian builds
// it with (libaom). AVIF files are read through libheif (heif.cpp).
//
// Written as avifenc writes them: full-range 4:4:4, speed 6, one thread.
// Without a quality the file is lossless (the colours stored as they are,
// the identity matrix, quantizer 0: `avifenc --lossless`); a quality q
// makes it lossy at quantizer (100 - q) x 63 / 100 rounded, for colours
// taken through BT.601 (`avifenc --min Q --max Q`). The ICC profile, EXIF
// and XMP are kept.
#include <avif/avif.h>

#include <cstring>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

constexpr int kSpeed = 6;
constexpr int kWorstQuantizer = 63;

int quantizerOfQuality(int quality) {
  return ((kMaxQuality - quality) * kWorstQuantizer + kMaxQuality / 2) / kMaxQuality;
}

struct ImageHandle {
  avifImage* image = nullptr;
  ~ImageHandle() {
    if (image != nullptr) avifImageDestroy(image);
  }
};
struct EncoderHandle {
  avifEncoder* encoder = avifEncoderCreate();
  ~EncoderHandle() {
    if (encoder != nullptr) avifEncoderDestroy(encoder);
  }
};
struct Output {
  avifRWData data = AVIF_DATA_EMPTY;
  ~Output() { avifRWDataFree(&data); }
};

class AvifSink final : public RowSink {
 public:
  AvifSink(ByteSink& sink, std::int32_t width, std::int32_t height, const WriteOptions& options)
      : sink_(sink), options_(options) {
    if (width > kMaxAvifSide || height > kMaxAvifSide) {
      fail(sink.name(), ImageFormat::Avif, CodecFailure::TooLarge,
           fillIn(translated("an AVIF picture is at most {1} pixels wide and high"), {std::to_string(kMaxAvifSide)}));
    }
    checkPictureSize(sink.name(), ImageFormat::Avif, static_cast<std::uint64_t>(width),
                     static_cast<std::uint64_t>(height), kBytesPerPixel);
    image_.image = avifImageCreate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 8,
                                   AVIF_PIXEL_FORMAT_YUV444);
    if (image_.image == nullptr) throw EOutOfMemory();
    avifRGBImageSetDefaults(&rgb_, image_.image);
    rgb_.format = AVIF_RGB_FORMAT_BGR;
    rgb_.depth = 8;
    avifRGBImageAllocatePixels(&rgb_);
    if (rgb_.pixels == nullptr) throw EOutOfMemory();
  }
  ~AvifSink() override { avifRGBImageFreePixels(&rgb_); }
  AvifSink(const AvifSink&) = delete;
  AvifSink& operator=(const AvifSink&) = delete;

  void writeRow(const std::uint8_t* row) override {
    std::memcpy(rgb_.pixels + static_cast<std::size_t>(next_++) * rgb_.rowBytes, row,
                static_cast<std::size_t>(rgb_.width) * kBytesPerPixel);
  }

  void finish() override {
    avifImage* image = image_.image;
    const bool lossless = !options_.quality;
    image->yuvRange = AVIF_RANGE_FULL;
    image->matrixCoefficients = lossless ? AVIF_MATRIX_COEFFICIENTS_IDENTITY : AVIF_MATRIX_COEFFICIENTS_BT601;
    if (!options_.iccProfile.empty()) {
      avifImageSetProfileICC(image, options_.iccProfile.data(), options_.iccProfile.size());
    }
    if (!options_.exif.empty()) avifImageSetMetadataExif(image, options_.exif.data(), options_.exif.size());
    if (!options_.xmp.empty()) avifImageSetMetadataXMP(image, options_.xmp.data(), options_.xmp.size());
    check(avifImageRGBToYUV(image, &rgb_));
    EncoderHandle encoder;
    if (encoder.encoder == nullptr) throw EOutOfMemory();
    const int quantizer = lossless ? AVIF_QUANTIZER_LOSSLESS : quantizerOfQuality(*options_.quality);
    encoder.encoder->minQuantizer = quantizer;
    encoder.encoder->maxQuantizer = quantizer;
    encoder.encoder->minQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    encoder.encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    encoder.encoder->speed = kSpeed;
    encoder.encoder->maxThreads = 1;
    Output output;
    check(avifEncoderWrite(encoder.encoder, image, &output.data));
    sink_.write(std::span<const std::uint8_t>(output.data.data, output.data.size));
  }

 private:
  void check(avifResult result) const {
    if (result == AVIF_RESULT_OK) return;
    if (result == AVIF_RESULT_OUT_OF_MEMORY) throw EOutOfMemory();
    fail(sink_.name(), ImageFormat::Avif, CodecFailure::Unsupported, avifResultToString(result));
  }

  ByteSink& sink_;
  WriteOptions options_;
  ImageHandle image_;
  avifRGBImage rgb_{};
  std::int32_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> openAvifSink(ByteSink& sink, std::int32_t width, std::int32_t height,
                                      const WriteOptions& options) {
  return std::make_unique<AvifSink>(sink, width, height, options);
}

}  // namespace strivane::codecs::detail
