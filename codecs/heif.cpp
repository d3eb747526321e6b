// HEIF (HEIC) and AVIF files through libheif, with the decoders Debian
// builds it with (libde265 for HEVC, dav1d or libaom for AV1).
//
// Read: the primary picture, with the turns and mirrors its file asks for
// applied by libheif (the rows carry none), reduced to 8 bits, alpha over
// the background. The ICC profile is handed over where the file holds one;
// a file describing its colours by numbers (nclx) gives none. libheif
// decodes whole pictures: the file and the picture are held, within the
// memory budget.
#include <libheif/heif.h>

#include <algorithm>
#include <string_view>

#include "codecs/internal.h"

namespace strivane::codecs::detail {
namespace {

// What libheif holds beside the picture it hands over, a pixel: planes of
// up to 16 bits for each of 3 channels and alpha while decoding.
constexpr std::uint64_t kDecoderBytesPerPixel = 8;
constexpr int kRgbaBytes = 4;

struct Context {
  heif_context* context = heif_context_alloc();
  ~Context() {
    if (context != nullptr) heif_context_free(context);
  }
};
struct Handle {
  heif_image_handle* handle = nullptr;
  ~Handle() {
    if (handle != nullptr) heif_image_handle_release(handle);
  }
};
struct Image {
  heif_image* image = nullptr;
  ~Image() { heif_image_release(image); }
};
struct DecodingOptions {
  heif_decoding_options* options = heif_decoding_options_alloc();
  ~DecodingOptions() { heif_decoding_options_free(options); }
};

class HeifDecoder final : public Decoder {
 public:
  HeifDecoder(ByteSource& source, ImageFormat format, Colour background, const ReadLimits& limits)
      : name_(source.name()), format_(format) {
    file_ = readAll(source, format, limits);
    if (context_.context == nullptr) throw EOutOfMemory();
    check(heif_context_read_from_memory_without_copy(context_.context, file_.data(), file_.size(), nullptr));
    check(heif_context_get_primary_image_handle(context_.context, &handle_.handle));
    const int storedWidth = heif_image_handle_get_width(handle_.handle);
    const int storedHeight = heif_image_handle_get_height(handle_.handle);
    if (storedWidth <= 0 || storedHeight <= 0) fail(name_, format_, CodecFailure::Corrupt, translated("the picture has no pixels"));
    const auto w = static_cast<std::uint64_t>(storedWidth);
    const auto h = static_cast<std::uint64_t>(storedHeight);
    alpha_ = heif_image_handle_has_alpha_channel(handle_.handle) != 0;
    checkPictureSize(name_, format_, w, h, alpha_ ? kRgbaBytes : kBytesPerPixel);
    streams = false;
    heldBytes = file_.size() + timesSaturated(timesSaturated(w, h), kDecoderBytesPerPixel + (alpha_ ? kRgbaBytes : kBytesPerPixel));
    // A turn by a quarter swaps the sides, not the number of pixels.
    checkMemory(name_, format_, limits, w, h, heldBytes + std::max(pictureBytes(w, h), pictureBytes(h, w)));
    iccProfile = profile();
    readMetadata();
    decode(background);
  }

  void readRow(std::uint8_t* out) override {
    converter_->convert(pixels_ + next_++ * stride_, out, static_cast<std::size_t>(width));
  }

 private:
  void check(const heif_error& error) const {
    if (error.code == heif_error_Ok) return;
    if (error.code == heif_error_Memory_allocation_error) throw EOutOfMemory();
    const std::string cause = error.message != nullptr && *error.message != '\0' ? error.message : translated("libheif failed");
    if (error.subcode == heif_suberror_End_of_data) fail(name_, format_, CodecFailure::Truncated, cause);
    if (error.subcode == heif_suberror_Security_limit_exceeded) fail(name_, format_, CodecFailure::TooLarge, cause);
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype ||
        error.code == heif_error_Plugin_loading_error) {
      fail(name_, format_, CodecFailure::Unsupported, cause);
    }
    fail(name_, format_, CodecFailure::Corrupt, cause);
  }

  std::vector<std::uint8_t> profile() const {
    std::vector<std::uint8_t> bytes;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle_.handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return bytes;
    bytes.resize(heif_image_handle_get_raw_color_profile_size(handle_.handle));
    if (bytes.empty()) return bytes;
    check(heif_image_handle_get_raw_color_profile(handle_.handle, bytes.data()));
    return bytes;
  }

  // The first EXIF block (after the offset of its TIFF header that HEIF
  // puts first) and the first XMP packet.
  void readMetadata() {
    const auto block = [&](const char* type, const char* contentType) {
      std::vector<std::uint8_t> bytes;
      heif_item_id ids[16];
      const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle_.handle, type, ids, 16);
      for (int i = 0; i < count && bytes.empty(); ++i) {
        const char* content = heif_image_handle_get_metadata_content_type(handle_.handle, ids[i]);
        if (contentType != nullptr && (content == nullptr || std::string_view(content) != contentType)) continue;
        bytes.resize(heif_image_handle_get_metadata_size(handle_.handle, ids[i]));
        if (bytes.empty() || heif_image_handle_get_metadata(handle_.handle, ids[i], bytes.data()).code != heif_error_Ok) {
          bytes.clear();
        }
      }
      return bytes;
    };
    const std::vector<std::uint8_t> stored = block("Exif", nullptr);
    constexpr std::size_t kOffsetBytes = 4;
    if (stored.size() > kOffsetBytes) {
      const std::uint64_t offset = std::uint64_t{stored[0]} << 24 | std::uint64_t{stored[1]} << 16 |
                                   std::uint64_t{stored[2]} << 8 | stored[3];
      if (offset < stored.size() - kOffsetBytes) {
        exif.assign(stored.begin() + static_cast<std::ptrdiff_t>(kOffsetBytes + offset), stored.end());
      }
    }
    xmp = block("mime", "application/rdf+xml");
  }

  void decode(Colour background) {
    DecodingOptions options;
    if (options.options == nullptr) throw EOutOfMemory();
    options.options->convert_hdr_to_8bit = 1;
    check(heif_decode_image(handle_.handle, &image_.image, heif_colorspace_RGB,
                            alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.options));
    width = heif_image_get_width(image_.image, heif_channel_interleaved);
    height = heif_image_get_height(image_.image, heif_channel_interleaved);
    int stride = 0;
    pixels_ = heif_image_get_plane_readonly(image_.image, heif_channel_interleaved, &stride);
    if (pixels_ == nullptr || width <= 0 || height <= 0 || stride < width * (alpha_ ? kRgbaBytes : kBytesPerPixel)) {
      fail(name_, format_, CodecFailure::Corrupt, translated("the decoder gave no picture"));
    }
    stride_ = static_cast<std::size_t>(stride);
    converter_.emplace(alpha_ ? Layout::Rgba8 : Layout::Rgb8, Alpha::Straight, background);
    // The picture is decoded: the file is needed no more.
    heif_image_handle_release(handle_.handle);
    handle_.handle = nullptr;
    heif_context_free(context_.context);
    context_.context = nullptr;
    std::vector<std::uint8_t>().swap(file_);
  }

  std::string name_;
  ImageFormat format_;
  bool alpha_ = false;
  std::vector<std::uint8_t> file_;
  Context context_;
  Handle handle_;
  Image image_;
  const std::uint8_t* pixels_ = nullptr;
  std::size_t stride_ = 0;
  std::optional<RowConverter> converter_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> openHeif(ByteSource& source, ImageFormat format, Colour background,
                                  const ReadLimits& limits) {
  return std::make_unique<HeifDecoder>(source, format, background, limits);
}

}  // namespace strivane::codecs::detail
