// The Python module's picture files (files.h): read and written through
// the codecs, the GIL released while they work.
#include "python/files.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "bmp/bmp.h"
#include "file/file.h"

namespace strivane::python {
namespace {

// The picture in the file at `path`, its format found from its first
// bytes, alpha composited over `background`. The file is opened once, so a
// pipe serves too. A file of 0 bytes is the empty picture, as the window
// reads it.
Picture readFile(const std::string& path, Colour background) {
  // `source` reads through the descriptor that `file` owns, and `replayed` through `source`: this
  // order of declaration destroys each before what it reads from.
  const InputFile file = openInputFile(path);
  codecs::FileDescriptorSource source(file.fd.get(), path);
  codecs::ReplayingSource replayed(source);
  if (replayed.head().empty()) return Picture();
  return codecs::readPicture(replayed, background).picture;
}

// Writes `picture` at `path` as `options` say, replacing an old file only
// once the new one is complete. A BMP file is written as the window saves
// it; any other is encoded straight into the new file.
void writeFile(const Picture& picture, const std::string& path, const codecs::WriteOptions& options) {
  if (options.format == codecs::ImageFormat::Bmp) {
    writeBmpFile(picture, path);
    return;
  }
  codecs::writePictureFile(picture, path, options);
}

// Quoted in the refusals of writeOptionsOf(), while codecs::canWrite() decides what is accepted: a
// format added there has to be added to this text by hand.
constexpr const char* kFormatNames = R"("bmp", "png", "jpeg", "tiff", "webp", "gif", "avif", "jxl")";

// How save() writes `path`: the format named, else the one its extension
// says; a quality for JPEG, WebP, AVIF and JPEG XL, a compression for TIFF.
codecs::WriteOptions writeOptionsOf(const std::filesystem::path& path, const std::optional<std::string>& format,
                                    const std::optional<IntArg>& quality,
                                    const std::optional<std::string>& compression) {
  // Every caller runs this before it opens or writes the output, so a wrong option leaves an
  // existing file untouched.
  codecs::WriteOptions options;
  if (format) {
    // A format given by name wins over the extension: "a.png" with format="jpeg" is written as
    // JPEG. A name that is known but cannot be written gets the same refusal as an unknown one.
    const std::optional<codecs::ImageFormat> named = codecs::formatNamed(*format);
    if (!named || !codecs::canWrite(*named)) {
      throw py::value_error(std::string("format takes ") + kFormatNames + ", not \"" + *format + "\"");
    }
    options.format = *named;
  } else {
    const std::optional<codecs::ImageFormat> fromName = codecs::formatToWrite(path.string());
    if (!fromName) {
      throw py::value_error("the extension of \"" + path.string() + "\" names no picture format; give format=" +
                            kFormatNames);
    }
    // The message speaks of HEIF, so it fits only while that is the one format formatToWrite() can
    // return and canWrite() refuses.
    if (!codecs::canWrite(*fromName)) {
      throw py::value_error("\"" + path.string() + "\": HEIF files are read, not written; give format=\"avif\"");
    }
    options.format = *fromName;
  }
  const std::string formatText(codecs::formatName(options.format));
  if (quality) {
    // Type first, then format, then range: "high" is a TypeError whatever the format, and 500 for
    // a format without a quality is refused for the format, not for the number.
    const std::int32_t value = int32Of(quality->value, "quality");
    if (!codecs::takesQuality(options.format)) {
      throw py::value_error("quality is for JPEG, WebP, AVIF and JPEG XL files, not " + formatText);
    }
    // The message spells the bounds out, so a change to either constant has to be made there too.
    if (value < codecs::kMinQuality || value > codecs::kMaxQuality) {
      throw py::value_error("quality must be from 1 to 100, not " + std::to_string(value));
    }
    options.quality = value;
  }
  if (compression) {
    if (!codecs::takesCompression(options.format)) {
      throw py::value_error("compression is for TIFF files, not " + formatText);
    }
    options.tiffCompression =
        named<codecs::TiffCompression>(*compression, "compression", codecs::kTiffCompressionNames);
  }
  return options;
}

py::array arrayOf(const Picture& picture) {
  // Allocated while the GIL is held, as it makes a Python object. Rows come first in the shape: a
  // picture 4 wide and 3 high gives (3, 4, 3).
  py::array_t<std::uint8_t> pixels({py::ssize_t{picture.height()}, py::ssize_t{picture.width()}, kColourChannels});
  // The pointer and the row stride are taken before the release, so that the loop touches plain
  // memory and makes no Python call.
  std::uint8_t* data = pixels.mutable_data();
  const py::ssize_t rowBytes = pixels.strides(0);
  {
    py::gil_scoped_release release;
    for (std::int32_t y = 0; y < picture.height() && picture.width() > 0; ++y) {
      std::uint8_t* row = data + y * rowBytes;
      // The row is read straight into the array, which has the same three bytes per pixel, and put
      // in order there: the swap turns 10, 20, 30 into 30, 20, 10 and leaves green alone. For x =
      // 2 it exchanges bytes 6 and 8.
      picture.readRowBgr(y, row);
      // Pictures give blue, green, red.
      for (std::int32_t x = 0; x < picture.width(); ++x) {
        std::swap(row[kColourChannels * x], row[kColourChannels * x + 2]);
      }
    }
  }
  return pixels;
}

}  // namespace

// Leaves either `single_` or `frames_` filled, and next() tells the two cases apart by `frames_`.
// Nothing here calls Python, as both users construct it with the GIL released.
FileFrames::FileFrames(const std::string& path, Colour background) {
  const InputFile file = openInputFile(path);
  codecs::FileDescriptorSource source(file.fd.get(), path);
  codecs::ReplayingSource replayed(source);
  const std::optional<codecs::ImageFormat> format = codecs::detectFormat(replayed.head());
  // Also taken when the format is not recognised: an empty file then becomes one empty picture,
  // and any other goes to readPicture() to be read or refused.
  if (!format || !codecs::holdsFrames(*format)) {
    single_ = replayed.head().empty() ? Picture() : codecs::readPicture(replayed, background).picture;
    count_ = 1;
    return;
  }
  // The whole file goes into a member, since `file` and the sources over it end with this
  // constructor while next() is called later.
  bytes_ = codecs::readWholeFile(replayed, *format);
  frames_ = codecs::openFrameSource(bytes_, path, *format, background);
  count_ = frames_->frameCount();
}

std::optional<codecs::FrameSource::Frame> FileFrames::next() {
  if (!frames_) {
    if (!single_) return std::nullopt;
    codecs::FrameSource::Frame frame{std::move(*single_), 0};
    // Moving the picture out leaves the optional still engaged; without the reset the next call
    // would return a second, moved-from frame instead of the end.
    single_.reset();
    return frame;
  }
  return frames_->next();
}

FrameIterator::FrameIterator(const std::filesystem::path& path, const ColourArg& background) {
  // Reads Python objects and may raise, so it comes before the release; opening the file then
  // needs only the path and the colour.
  const Colour colour = colourOf(background);
  py::gil_scoped_release release;
  frames_.emplace(path.string(), colour);
}

py::tuple FrameIterator::next() {
  std::optional<codecs::FrameSource::Frame> frame;
  {
    // Only the decoding runs without the GIL: the block ends before arrayOf() and make_tuple(),
    // which create Python objects.
    py::gil_scoped_release release;
    frame = frames_->next();
  }
  // This is how Python's iterator protocol ends a for loop.
  if (!frame) throw py::stop_iteration();
  return py::make_tuple(arrayOf(frame->picture), frame->delayMs);
}

void stripesFile(const std::filesystem::path& input, const std::filesystem::path& output, const std::string& mode,
                 const IntArg& period, const IntArg& gap, const IntArg& thickness, const ColourArg& background,
                 const std::optional<std::string>& stripeSpec, const std::string& orientation, bool linear,
                 const std::string& edge, const IntArg& scale, const std::optional<std::string>& format,
                 const std::optional<IntArg>& quality, const std::optional<std::string>& compression,
                 const std::optional<IntArg>& frame) {
  // All arguments are checked in this function with the GIL held, before convertFile() is called
  // with either path.
  const codecs::WriteOptions written = writeOptionsOf(output, format, quality, compression);
  OutputSettings settings;
  if (frame) {
    const std::int32_t index = int32Of(frame->value, "frame");
    // Python counts frames from 0 and the settings from 1, so frame=0 is stored as 1. The largest
    // 32-bit value is refused because adding 1 would overflow. Without `frame` the setting keeps
    // its default.
    if (index < 0 || index == std::numeric_limits<std::int32_t>::max()) {
      throw py::value_error("frame counts from 0, not " + std::to_string(index));
    }
    settings.frame = index + 1;
  }
  settings.format = written.format;
  settings.quality = written.quality;
  settings.compression = written.tiffCompression;
  // The modes of stripes(), and "none", which only converts the file.
  constexpr Named<std::optional<StripeMode>> kFileModes[] = {
      {kModeNames[0].name, kModeNames[0].value}, {kModeNames[1].name, kModeNames[1].value}, {"none", std::nullopt}};
  // An empty optional stands for "none". The table above takes the first two entries of kModeNames
  // by index, so a further mode would have to be added there as well.
  const std::optional<StripeMode> stripeMode = named<std::optional<StripeMode>>(mode, "mode", kFileModes);
  // Converted whatever the mode, so a period that is not an integer is refused with "none" too.
  const Fields fields = fieldsOf(period, gap, thickness, background);
  const StripeStyle style = styleOf(stripeSpec, orientation, linear, edge, scale);
  if (!stripeMode && !style.isDefault()) throw py::value_error("mode \"none\" transforms nothing: it takes no style option");
  // Has to precede runReleased(), as issuing a warning needs the GIL. A warning that Python turns
  // into an error ends the call before any file is converted.
  if (stripeMode) warnOf(fields);
  runReleased([&] {
    // One set of buffers per thread, kept from one file to the next.
    thread_local StreamBuffers buffers;
    convertFile(input.string(), output.string(), stripeMode, fields.texts, buffers, style, settings);
  });
}

py::array load(const std::filesystem::path& path, const ColourArg& background, const std::optional<IntArg>& frame) {
  const Colour colour = colourOf(background);
  Picture picture;
  // Without `frame` the picture comes from readFile(); with it, even frame=0, the file goes
  // through FileFrames and its count is checked.
  if (!frame) {
    {
      py::gil_scoped_release release;
      picture = readFile(path.string(), colour);
    }
    return arrayOf(picture);
  }
  const std::int32_t wanted = int32Of(frame->value, "frame");
  {
    py::gil_scoped_release release;
    FileFrames frames(path.string(), colour);
    // Negative numbers do not count from the end as Python's indices do. Throwing without the GIL
    // works because py::index_error only carries text; the GIL is taken back as the block unwinds,
    // before pybind11 raises the Python error.
    if (wanted < 0 || wanted >= frames.count()) {
      throw py::index_error("frame " + std::to_string(wanted) + " of " + path.string() + ", which holds " +
                            std::to_string(frames.count()) + (frames.count() == 1 ? " frame" : " frames") +
                            " (counted from 0)");
    }
    // Frames can only be had in order, so wanted = 2 steps through frames 0, 1 and 2 and keeps the
    // last. The source may end before the count it gave, hence the check on each.
    for (std::int32_t i = 0; i <= wanted; ++i) {
      std::optional<codecs::FrameSource::Frame> next = frames.next();
      if (!next) throw py::value_error(path.string() + ": frame " + std::to_string(i) + " is missing");
      picture = std::move(next->picture);
    }
  }
  return arrayOf(picture);
}


py::object loadFrames(const std::filesystem::path& path, const ColourArg& background) {
  // The file is opened here and not at the first step, so a path that cannot be read fails in this
  // call. The Python object takes over the iterator.
  return py::cast(FrameIterator(path, background));
}

// An H x W x 3 array (red first) as a Picture. `what` names it in errors.
Picture pictureOfArray(const py::array& array, const char* what) {
  // Makes the narrowing of the sizes and the reads of three axes below valid.
  checkPictureArray(array, what);
  if (array.shape(2) != kColourChannels) {
    throw py::value_error(std::string(what) + " must be an H x W x 3 array (red, green, blue), not of shape " +
                          shapeText(array));
  }
  PictureFormat pictureFormat;
  pictureFormat.width = static_cast<std::int32_t>(array.shape(1));
  pictureFormat.height = static_cast<std::int32_t>(array.shape(0));
  const auto* data = static_cast<const std::uint8_t*>(array.data());
  // Strides are in bytes and may be negative or leave gaps, so slices and flipped arrays are read
  // where they lie. For a[:, ::-1] with three channels pixelStep is -3, and the pixel at x = 2
  // starts 6 bytes before data().
  const py::ssize_t rowStep = array.strides(0);
  const py::ssize_t pixelStep = array.strides(1);
  const py::ssize_t channelStep = array.strides(2);
  py::gil_scoped_release release;  // the copy reads only the array's memory
  Picture picture = Picture::blank(pictureFormat);
  for (std::int32_t y = 0; y < pictureFormat.height && pictureFormat.width > 0; ++y) {
    std::uint8_t* row = picture.drawableRow(y);
    for (std::int32_t x = 0; x < pictureFormat.width; ++x) {
      const std::uint8_t* pixel = data + y * rowStep + x * pixelStep;
      // Pictures hold blue, green, red.
      row[kColourChannels * x] = pixel[2 * channelStep];
      row[kColourChannels * x + 1] = pixel[channelStep];
      row[kColourChannels * x + 2] = pixel[0];
    }
  }
  return picture;
}

void save(const std::filesystem::path& path, const py::array& array, const std::optional<std::string>& format,
          const std::optional<IntArg>& quality, const std::optional<std::string>& compression) {
  checkPictureArray(array, "array");
  if (array.shape(2) != kColourChannels) {
    throw py::value_error("save takes an H x W x 3 array (red, green, blue), not of shape " + shapeText(array));
  }
  // Comes before the copy of the array, so a wrong option costs no work.
  const codecs::WriteOptions options = writeOptionsOf(path, format, quality, compression);
  const Picture picture = pictureOfArray(array, "array");
  // `picture` is a copy of its own, so the encoding uses no Python object and other threads may
  // run meanwhile.
  py::gil_scoped_release release;
  writeFile(picture, path.string(), options);
}

void saveFrames(const std::filesystem::path& path, const py::iterable& frames, const py::object& delays,
                const IntArg& loops, const std::optional<std::string>& format, const std::optional<IntArg>& quality) {
  const codecs::WriteOptions options = writeOptionsOf(path, format, quality, std::nullopt);
  if (!codecs::holdsFrames(options.format)) {
    throw py::value_error("save_frames writes GIF or WebP, not " + std::string(codecs::formatName(options.format)));
  }
  const std::int32_t loopCount = int32Of(loops.value, "loops");
  if (loopCount < 0) throw py::value_error("loops must be 0 (for ever) or more, not " + std::to_string(loopCount));
  // One delay for every frame, or one each.
  std::optional<int> everyDelay;
  py::iterator delayOf;
  // One integer serves all the frames; anything else is iterated alongside them, and py::iter()
  // raises if it cannot be.
  if (py::isinstance<py::int_>(delays)) {
    everyDelay = delays.cast<int>();
  } else {
    delayOf = py::iter(delays);
  }
  // Declared before `out`, which writes into it and so has to be destroyed first. Each error
  // thrown below leaves the function before commit().
  codecs::ReplacingFileSink sink(path.string());
  std::unique_ptr<codecs::FrameSink> out;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t index = 0;
  for (const py::handle item : frames) {
    // Copied while the GIL is held and before the iterator moves on, so a generator may fill the
    // same array again for its next frame.
    const Picture picture = pictureOfArray(py::reinterpret_borrow<py::array>(item), "each frame");
    int delay = 0;
    if (everyDelay) {
      delay = *everyDelay;
    } else {
      // Too few delays are noticed only when the frame without one arrives; values left over after
      // the last frame are ignored.
      if (delayOf == py::iterator::sentinel()) throw py::value_error("delays has fewer values than there are frames");
      delay = py::cast<int>(*delayOf);
      ++delayOf;
    }
    if (delay < 0) throw py::value_error("a delay must be 0 ms or more, not " + std::to_string(delay));
    // The encoder needs the size, which is known only from the first frame; the later ones have to
    // match it.
    if (!out) {
      width = picture.width();
      height = picture.height();
      out = codecs::openFrameSink(sink, width, height, loopCount, options);
    } else if (picture.width() != width || picture.height() != height) {
      throw py::value_error("frame " + std::to_string(index) + " is " + std::to_string(picture.height()) + " x " +
                            std::to_string(picture.width()) + ", not " + std::to_string(height) + " x " +
                            std::to_string(width) + " as frame 0 is");
    }
    // Lasts to the end of this pass only: stepping `frames` and `delayOf` runs Python code and
    // needs the GIL back.
    py::gil_scoped_release release;
    out->add(picture, delay);
    ++index;
  }
  // With no frames the encoder was never opened; leaving here also skips the commit.
  if (!out) throw py::value_error("save_frames needs at least one frame");
  py::gil_scoped_release release;
  // Must precede commit(), as the encoder may still write to the sink while finishing.
  out->finish();
  sink.commit();
}

}  // namespace strivane::python
