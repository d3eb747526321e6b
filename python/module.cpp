// The extension behind the Python package `strivane`: numpy arrays and
// picture files through the stripe engine. Each function converts its
// arguments, checks their ranges, releases the GIL and calls the engine;
// what the stripes look like is decided in render/ alone.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bmp/bmp.h"
#include "codecs/codecs.h"
#include "convert/convert.h"
#include "errors/errors.h"
#include "file/file.h"
#include "render/render.h"

namespace py = pybind11;

namespace strivane {

// An argument taken as it comes and checked by the function that receives
// it, so that every refusal says which argument and why; signatures show
// the type it should have.
struct UncheckedArg {
  py::object value;
};
struct IntArg : UncheckedArg {
  static constexpr auto kTypeName = py::detail::const_name("int");
};
struct ColourArg : UncheckedArg {
  static constexpr auto kTypeName = py::detail::const_name("tuple[int, int, int]");
};

}  // namespace strivane

namespace pybind11::detail {

template <typename Arg>
struct type_caster<Arg, enable_if_t<std::is_base_of_v<strivane::UncheckedArg, Arg>>> {
  PYBIND11_TYPE_CASTER(Arg, Arg::kTypeName);
  bool load(handle source, bool) {
    value.value = reinterpret_borrow<object>(source);
    return true;
  }
  static handle cast(const Arg& arg, return_value_policy, handle) { return arg.value.inc_ref(); }
};

}  // namespace pybind11::detail

namespace strivane {
namespace {

// The last axis of a picture array: red, green and blue, then alpha when
// there is a fourth channel.
constexpr py::ssize_t kColourChannels = 3;
constexpr py::ssize_t kColourAlphaChannels = 4;
// The engine's sizes and fields are signed 32-bit values.
constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();

// ---------------------------------------------------------------------------
// Arguments.

std::string typeName(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// `value` as an integer (anything with __index__, such as numpy's) in the
// engine's 32-bit range.
std::int32_t int32Of(py::handle value, const std::string& name) {
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) {
    PyErr_Clear();
    throw py::type_error(name + " takes an integer, not " + typeName(value));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow == 0 && number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || number < kInt32Min || number > kInt32Max) {
    throw py::value_error(name + " must be an integer from -2147483648 to 2147483647, not " +
                          std::string(py::repr(value)));
  }
  return static_cast<std::int32_t>(number);
}

// The six fields, converted by the engine from decimal texts in its own
// order.
struct Fields {
  FieldTexts texts;
  ConvertedFields converted;
};

// The three items of `background`, unchecked.
py::tuple backgroundChannels(const ColourArg& background) {
  const auto channels = py::reinterpret_steal<py::object>(PySequence_Tuple(background.value.ptr()));
  if (!channels) {
    PyErr_Clear();
    throw py::type_error("background takes three integers (red, green, blue), not " + typeName(background.value));
  }
  auto colour = py::reinterpret_borrow<py::tuple>(channels);
  if (colour.size() != kColourChannels) {
    throw py::value_error("background takes three integers (red, green, blue), not " +
                          std::to_string(colour.size()));
  }
  return colour;
}

// `background` as a colour of three bytes: what alpha in a file is
// composited over. Unlike the fields, each channel must be 0 to 255.
Colour colourOf(const ColourArg& background) {
  const py::tuple colour = backgroundChannels(background);
  std::uint8_t bytes[kColourChannels] = {};
  const char* const names[kColourChannels] = {"background red", "background green", "background blue"};
  for (py::ssize_t channel = 0; channel < kColourChannels; ++channel) {
    const std::int32_t value = int32Of(colour[channel], names[channel]);
    if (value < 0 || value > 255) {
      throw py::value_error(std::string(names[channel]) + " must be from 0 to 255, not " + std::to_string(value));
    }
    bytes[channel] = static_cast<std::uint8_t>(value);
  }
  return makeColour(bytes[0], bytes[1], bytes[2]);
}

Fields fieldsOf(const IntArg& period, const IntArg& gap, const IntArg& thickness, const ColourArg& background) {
  const py::tuple colour = backgroundChannels(background);
  Fields fields;
  fields.texts.red = std::to_string(int32Of(colour[0], "background red"));
  fields.texts.green = std::to_string(int32Of(colour[1], "background green"));
  fields.texts.blue = std::to_string(int32Of(colour[2], "background blue"));
  fields.texts.period = std::to_string(int32Of(period.value, "period"));
  fields.texts.gap = std::to_string(int32Of(gap.value, "gap"));
  fields.texts.thickness = std::to_string(int32Of(thickness.value, "thickness"));
  fields.converted = convertFields(fields.texts);
  return fields;
}

// The value `text` names among `choices` (pairs of a name and a value).
template <typename Value, typename Choices>
Value named(const std::string& text, const char* what, const Choices& choices) {
  std::string names;
  for (const auto& [name, value] : choices) {
    if (text == name) return value;
    names += names.empty() ? "" : ", ";
    names += "\"" + std::string(name) + "\"";
  }
  throw py::value_error(std::string(what) + " takes " + names + ", not \"" + text + "\"");
}

StripeMode modeNamed(const std::string& mode) {
  return named<StripeMode>(mode, "mode", kModeNames);
}

// The pixel order of an array with `channels` channels, red or blue first.
PixelOrder orderOf(const std::string& channelOrder, py::ssize_t channels) {
  constexpr Named<bool> kRedFirst[] = {{"rgb", true}, {"bgr", false}};
  const bool redFirst = named<bool>(channelOrder, "channel_order", kRedFirst);
  if (channels == kColourAlphaChannels) return redFirst ? PixelOrder::Rgba : PixelOrder::Bgra;
  return redFirst ? PixelOrder::Rgb : PixelOrder::Bgr;
}

StripeStyle styleOf(const std::optional<std::string>& stripes, const std::string& orientation, bool linear,
                    const std::string& edge, const IntArg& scale) {
  StripeStyle style;
  if (stripes) style.terms = parseStripeSpec(*stripes);
  style.orientation = named<Orientation>(orientation, "orientation", kOrientationNames);
  style.linear = linear;
  style.edge = named<Edge>(edge, "edge", kEdgeNames);
  style.scale = int32Of(scale.value, "scale");
  // The result is allocated here at scale times the picture's size.
  if (style.scale < 1) throw py::value_error("scale must be at least 1, not " + std::to_string(style.scale));
  return style;
}

std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    text += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// An H x W x 3 or x 4 array of uint8 whose sizes the engine can hold.
void checkPictureArray(const py::array& array, const std::string& name) {
  if (array.dtype().kind() != 'u' || array.itemsize() != 1) {
    throw py::type_error(name + " must hold uint8 values, not " + std::string(py::str(array.dtype())));
  }
  if (array.ndim() != 3 || (array.shape(2) != kColourChannels && array.shape(2) != kColourAlphaChannels)) {
    throw py::value_error(name + " must be H x W x 3 or H x W x 4, not of shape " + shapeText(array));
  }
  if (array.shape(0) > kInt32Max || array.shape(1) > kInt32Max) {
    throw py::value_error(name + " has more than 2147483647 rows or columns");
  }
}

// True when each row's pixels lie one after the other, channels in order:
// what the engine reads and writes in place, whatever the row stride.
bool rowsPacked(const py::array& array) {
  return array.strides(2) == 1 && (array.shape(1) <= 1 || array.strides(1) == array.shape(2));
}

template <typename Byte>
PixelRows<Byte> rowsOf(const py::array& array, Byte* data, PixelOrder order) {
  return {data, static_cast<std::int32_t>(array.shape(1)), static_cast<std::int32_t>(array.shape(0)),
          array.strides(0), order};
}

// Runs `work` with the GIL released.
template <typename Work>
void runReleased(Work&& work) {
  py::gil_scoped_release release;
  work();
}

// strivane.StrivaneWarning: what the fields ask for that is legal but gives
// what nobody wants (fieldWarnings()).
PyObject* strivaneWarning = nullptr;

// The name each field has among the arguments.
std::string argumentNamed(std::string_view field) {
  if (field == "red" || field == "green" || field == "blue") return "background " + std::string(field);
  return std::string(field);
}

// Issues a StrivaneWarning for each warning of `fields`, pointing at the
// caller's line.
void warnOf(const Fields& fields) {
  for (const FieldWarning& warning : fieldWarnings(fields.texts)) {
    if (PyErr_WarnEx(strivaneWarning, fieldWarningText(warning, argumentNamed).c_str(), 1) != 0) {
      throw py::error_already_set();  // warnings turned into errors
    }
  }
}

// ---------------------------------------------------------------------------
// Picture files: every format the codecs read and write.

// The picture in the file at `path`, its format found from its first
// bytes, alpha composited over `background`. The file is opened once, so a
// pipe serves too. A file of 0 bytes is the empty picture, as the window
// reads it.
Picture readFile(const std::string& path, Colour background) {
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

constexpr const char* kFormatNames = R"("bmp", "png", "jpeg", "tiff", "webp")";

// How save() writes `path`: the format named, else the one its extension
// says; a quality for JPEG and WebP, a compression for TIFF.
codecs::WriteOptions writeOptionsOf(const std::filesystem::path& path, const std::optional<std::string>& format,
                                    const std::optional<IntArg>& quality,
                                    const std::optional<std::string>& compression) {
  codecs::WriteOptions options;
  if (format) {
    const std::optional<codecs::ImageFormat> named = codecs::formatNamed(*format);
    if (!named) throw py::value_error(std::string("format takes ") + kFormatNames + ", not \"" + *format + "\"");
    options.format = *named;
  } else {
    const std::optional<codecs::ImageFormat> fromName = codecs::formatToWrite(path.string());
    if (!fromName) {
      throw py::value_error("the extension of \"" + path.string() + "\" names no picture format; give format=" +
                            kFormatNames);
    }
    options.format = *fromName;
  }
  const std::string formatText(codecs::formatName(options.format));
  if (quality) {
    const std::int32_t value = int32Of(quality->value, "quality");
    if (!codecs::takesQuality(options.format)) {
      throw py::value_error("quality is for JPEG and WebP files, not " + formatText);
    }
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

// ---------------------------------------------------------------------------
// The module's functions.

py::array stripes(py::array array, const std::string& mode, const IntArg& period, const IntArg& gap,
                  const IntArg& thickness, const ColourArg& background, const std::optional<std::string>& stripeSpec,
                  const std::string& orientation, bool linear, const std::string& edge, const IntArg& scale,
                  const std::string& channelOrder, std::optional<py::array> out) {
  checkPictureArray(array, "array");
  const StripeMode stripeMode = modeNamed(mode);
  const Fields fields = fieldsOf(period, gap, thickness, background);
  const StripeStyle style = styleOf(stripeSpec, orientation, linear, edge, scale);
  const PixelOrder sourceOrder = orderOf(channelOrder, array.shape(2));
  // Pixels spread out within rows (a view of every other column) and rows
  // laid over one another (a row broadcast down the picture) are gathered
  // once; any other row stride is read in place.
  const bool rowsApart = array.shape(0) <= 1 || std::abs(array.strides(0)) >= array.shape(1) * array.shape(2);
  if (!rowsPacked(array) || !rowsApart) array = py::module_::import("numpy").attr("ascontiguousarray")(array);

  const py::ssize_t height = array.shape(0) * style.scale;
  const py::ssize_t width = array.shape(1) * style.scale;
  if (height > kInt32Max || width > kInt32Max) {
    throw py::value_error("the result would have more than 2147483647 rows or columns");
  }
  py::array target;
  if (out) {
    target = *out;
    checkPictureArray(target, "out");
    if (target.shape(0) != height || target.shape(1) != width) {
      throw py::value_error("out must be " + std::to_string(height) + " x " + std::to_string(width) +
                            " x 3 or x 4, not of shape " + shapeText(target));
    }
    if (!target.writeable()) throw py::value_error("out is read-only");
    if (!rowsPacked(target)) throw py::value_error("out must have each row's pixels packed, channels in order");
    if (py::module_::import("numpy").attr("may_share_memory")(array, target).cast<bool>()) {
      throw py::value_error("out shares memory with the array");
    }
  } else {
    target = py::array_t<std::uint8_t>({height, width, array.shape(2)});
  }

  const auto source = rowsOf(array, static_cast<const std::uint8_t*>(array.data()), sourceOrder);
  const auto painted =
      rowsOf(target, static_cast<std::uint8_t*>(target.mutable_data()), orderOf(channelOrder, target.shape(2)));
  warnOf(fields);
  runReleased([&] { stripePixels(stripeMode, fields.converted, source, painted, style); });
  return target;
}

void stripesFile(const std::filesystem::path& input, const std::filesystem::path& output, const std::string& mode,
                 const IntArg& period, const IntArg& gap, const IntArg& thickness, const ColourArg& background,
                 const std::optional<std::string>& stripeSpec, const std::string& orientation, bool linear,
                 const std::string& edge, const IntArg& scale, const std::optional<std::string>& format,
                 const std::optional<IntArg>& quality, const std::optional<std::string>& compression) {
  const codecs::WriteOptions written = writeOptionsOf(output, format, quality, compression);
  OutputSettings settings;
  settings.format = written.format;
  settings.quality = written.quality;
  settings.compression = written.tiffCompression;
  // The modes of stripes(), and "none", which only converts the file.
  constexpr Named<std::optional<StripeMode>> kFileModes[] = {
      {kModeNames[0].name, kModeNames[0].value}, {kModeNames[1].name, kModeNames[1].value}, {"none", std::nullopt}};
  const std::optional<StripeMode> stripeMode = named<std::optional<StripeMode>>(mode, "mode", kFileModes);
  const Fields fields = fieldsOf(period, gap, thickness, background);
  const StripeStyle style = styleOf(stripeSpec, orientation, linear, edge, scale);
  if (!stripeMode && !style.isDefault()) throw py::value_error("mode \"none\" transforms nothing: it takes no style option");
  if (stripeMode) warnOf(fields);
  runReleased([&] {
    // One set of buffers per thread, kept from one file to the next.
    thread_local StreamBuffers buffers;
    convertFile(input.string(), output.string(), stripeMode, fields.texts, buffers, style, settings);
  });
}

py::array load(const std::filesystem::path& path, const ColourArg& background) {
  const Colour colour = colourOf(background);
  Picture picture;
  {
    py::gil_scoped_release release;
    picture = readFile(path.string(), colour);
  }
  py::array_t<std::uint8_t> pixels({py::ssize_t{picture.height()}, py::ssize_t{picture.width()}, kColourChannels});
  std::uint8_t* data = pixels.mutable_data();
  const py::ssize_t rowBytes = pixels.strides(0);
  {
    py::gil_scoped_release release;
    for (std::int32_t y = 0; y < picture.height() && picture.width() > 0; ++y) {
      std::uint8_t* row = data + y * rowBytes;
      picture.readRowBgr(y, row);
      // Pictures give blue, green, red.
      for (std::int32_t x = 0; x < picture.width(); ++x) {
        std::swap(row[kColourChannels * x], row[kColourChannels * x + 2]);
      }
    }
  }
  return pixels;
}

void save(const std::filesystem::path& path, const py::array& array, const std::optional<std::string>& format,
          const std::optional<IntArg>& quality, const std::optional<std::string>& compression) {
  checkPictureArray(array, "array");
  if (array.shape(2) != kColourChannels) {
    throw py::value_error("save takes an H x W x 3 array (red, green, blue), not of shape " + shapeText(array));
  }
  const codecs::WriteOptions options = writeOptionsOf(path, format, quality, compression);
  PictureFormat pictureFormat;
  pictureFormat.width = static_cast<std::int32_t>(array.shape(1));
  pictureFormat.height = static_cast<std::int32_t>(array.shape(0));
  const auto* data = static_cast<const std::uint8_t*>(array.data());
  const py::ssize_t rowStep = array.strides(0);
  const py::ssize_t pixelStep = array.strides(1);
  const py::ssize_t channelStep = array.strides(2);
  py::gil_scoped_release release;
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
  writeFile(picture, path.string(), options);
}

// What strivane.dask needs to put chunk edges on cell boundaries: the
// options checked and converted as stripes() converts them.
py::dict cellGeometry(const std::string& mode, const IntArg& period, const IntArg& gap, const IntArg& thickness,
                      const ColourArg& background, const std::optional<std::string>& stripeSpec,
                      const std::string& orientation, bool linear, const std::string& edge, const IntArg& scale,
                      const std::string& channelOrder) {
  const StripeMode stripeMode = modeNamed(mode);
  const Fields fields = fieldsOf(period, gap, thickness, background);
  const StripeStyle style = styleOf(stripeSpec, orientation, linear, edge, scale);
  orderOf(channelOrder, kColourChannels);
  const StripeSettings& settings = fields.converted.settings;
  return py::dict(py::arg("period") = settings.period, py::arg("gap") = settings.gap,
                  py::arg("thickness") = settings.thickness,
                  py::arg("stripes_per_cell") = (style.terms.empty() ? termsOf(stripeMode) : style.terms).size(),
                  py::arg("horizontal") = style.orientation == Orientation::Horizontal,
                  py::arg("scale") = style.scale);
}

// strivane.DivisionByZeroError: a field that divides by zero, a ValueError
// naming its argument, and a ZeroDivisionError as it always was.
PyObject* divisionByZeroError = nullptr;

// Strivane's errors as Python's, each with its English text (userText())
// after what it concerns:
// - a field that divides by zero: DivisionByZeroError;
// - a file that cannot be opened or created: OSError with errno and
//   filename, so FileNotFoundError, PermissionError, IsADirectoryError...;
// - other read and write failures: OSError;
// - memory: MemoryError;
// - anything else (a file that is not a picture, a bad text): ValueError.
void translateError(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const Exception& error) {
    const Subject& subject = error.subject();
    std::string text = error.userText();
    if (subject.kind == Subject::Kind::Field) text = argumentNamed(subject.name) + ": " + text;
    if (subject.kind == Subject::Kind::File) text = escapedName(subject.name) + ": " + text;
    if (dynamic_cast<const EDivByZero*>(&error) != nullptr) {
      PyErr_SetString(divisionByZeroError, text.c_str());
    } else if (const auto* file = dynamic_cast<const EFileError*>(&error)) {
      // As Python's own: "[Errno 2] No such file or directory: 'name'".
      PyErr_SetObject(PyExc_OSError,
                      py::make_tuple(file->errorCode(), trimmedSystemErrorText(file->errorCode()), file->fullPath()).ptr());
    } else if (const auto* system = dynamic_cast<const EOSError*>(&error)) {
      PyErr_SetObject(system->errorCode() == ENOMEM ? PyExc_MemoryError : PyExc_OSError,
                      system->errorCode() == ENOMEM ? py::str(text).ptr()
                                                    : py::make_tuple(system->errorCode(), text).ptr());
    } else if (dynamic_cast<const EStreamError*>(&error) != nullptr) {
      PyErr_SetString(PyExc_OSError, text.c_str());
    } else if (dynamic_cast<const EOutOfMemory*>(&error) != nullptr ||
               dynamic_cast<const EOutOfResources*>(&error) != nullptr) {
      PyErr_SetString(PyExc_MemoryError, text.c_str());
    } else {
      PyErr_SetString(PyExc_ValueError, text.c_str());
    }
  }
}

// The defaults of the options the command line shares: the window's fields
// (FieldTexts) and the default style, as Python values.
struct Defaults {
  py::arg_v period, gap, thickness, background, scale;
};

Defaults defaults() {
  const FieldTexts texts;
  const StripeSettings settings = convertFields(texts).settings;
  const py::tuple colour = py::make_tuple(StrToInt(texts.red), StrToInt(texts.green), StrToInt(texts.blue));
  return {py::arg("period") = IntArg{{py::int_(settings.period)}}, py::arg("gap") = IntArg{{py::int_(settings.gap)}},
          py::arg("thickness") = IntArg{{py::int_(settings.thickness)}},
          py::arg("background") = ColourArg{{colour}}, py::arg("scale") = IntArg{{py::int_(StripeStyle().scale)}}};
}

constexpr const char* kStripesDoc = R"(Repaints a picture as a grid of cells of stripes.

Each cell, `period` rows tall and three stripes of `thickness` columns wide,
becomes a red, a green and a blue stripe carrying the cell's average red,
green and blue (mode="rgb"), or the same averages set against white like
cyan, magenta and yellow inks (mode="cmy"), on the `background` colour.
Gap bands `gap` rows tall, of the background colour, separate the rows of
cells when gap > 0. Cells past the right or bottom edge count the pixels
outside the picture as white. The result is exactly what strivane-cli
gives for the same picture and options.

array: H x W x 3 or H x W x 4 uint8 array, red first unless
    channel_order="bgr". A fourth channel is straight alpha, composited over
    the background before averaging. Any row stride works in place, even
    negative (a slice of a larger picture, a flipped view); pixels spread
    out within a row (a view of every other column) or rows laid over one
    another (a broadcast row) are gathered into a copy first.
period, gap, thickness: as the command line's --period, --gap and
    --thickness; any 32-bit integer, read as the command line reads it.
background: (red, green, blue), as --red, --green and --blue.
stripes: a stripe SPEC replacing the mode's three stripes: a preset such as
    "bgr" or "ymc", or 2 to 4 terms CHANNEL:RRGGBB-RRGGBB separated by
    commas, each stripe painted LOW + (HIGH - LOW) x a / 255 where a is the
    cell's average of CHANNEL.
orientation: "vertical" (stripes side by side, the default) or
    "horizontal" (the transform of the transposed picture, transposed back).
linear: average in linear light.
edge: "white" (pixels past the edge count as white) or "inside" (a cell
    averages its pixels inside the picture only).
scale: K >= 1; the result is K times the picture in each direction, each
    pixel counting as K x K.
channel_order: "rgb" or "bgr", for the array and for out.
out: an array to fill instead of a new one: uint8, the result's size,
    3 or 4 channels (alpha 255), each row's pixels packed, any row stride,
    not sharing memory with the array.

Returns the new array (the array's number of channels), or out.
The GIL is released while the engine runs.

Raises TypeError for an array that is not uint8 or an argument of the wrong
type; ValueError for a wrong shape, an integer outside -2**31 .. 2**31-1, an
unknown name or SPEC, an unusable out, or a style the engine does not paint;
DivisionByZeroError (a ValueError and a ZeroDivisionError) naming the
argument for a period of 0 or a thickness of 0. Issues a StrivaneWarning
when the fields paint no cell or a background channel wraps.)";

}  // namespace
}  // namespace strivane

PYBIND11_MODULE(_strivane, module) {
  using namespace strivane;
  module.doc() = "Strivane's stripe engine on numpy arrays and picture files.";
  module.attr("__version__") = STRIVANE_VERSION;
  py::register_exception_translator(translateError);
  strivaneWarning = PyErr_NewExceptionWithDoc(
      "strivane.StrivaneWarning",
      "The options ask for what is legal but gives what nobody wants: fields that paint no cell\n"
      "(the result is all background), or a background channel outside 0..255, which wraps.",
      PyExc_UserWarning, nullptr);
  module.attr("StrivaneWarning") = py::handle(strivaneWarning);
  const py::tuple divisionBases = py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_ZeroDivisionError));
  divisionByZeroError = PyErr_NewExceptionWithDoc(
      "strivane.DivisionByZeroError",
      "A period of 0, or a thickness that makes a cell 0 pixels wide: a ValueError naming the\n"
      "argument, and a ZeroDivisionError.",
      divisionBases.ptr(), nullptr);
  module.attr("DivisionByZeroError") = py::handle(divisionByZeroError);

  using py::arg;
  const Defaults fields = defaults();
  module.def("stripes", &stripes, kStripesDoc, arg("array"), py::kw_only(), arg("mode") = "rgb",
             fields.period, fields.gap, fields.thickness, fields.background, arg("stripes") = py::none(),
             arg("orientation") = "vertical", arg("linear") = false, arg("edge") = "white", fields.scale,
             arg("channel_order") = "rgb", arg("out") = py::none());

  module.def("stripes_file", &stripesFile, R"(Transforms the picture file `input` into `output`.

Exactly `strivane-cli [options] input output`: any format load() reads, the
same streaming of large files a band of cells at a time, the same output
file. mode is "rgb", "cmy" or "none" (load and save only); period, gap,
thickness, background and the style options (stripes, orientation, linear,
edge, scale) as for stripes(); format, quality and compression as for
save() (the format from output's extension; BMP for a name without one).
The GIL is released while it runs.

Raises OSError when a file cannot be read or written (FileNotFoundError,
PermissionError, IsADirectoryError... with errno and filename where a file
cannot be opened or created), ValueError for a file that is not a picture or
a bad argument, DivisionByZeroError naming the argument; `output` is then
left as it was. Issues a StrivaneWarning as stripes() does.)",
             arg("input"), arg("output"), py::kw_only(), arg("mode") = "rgb", fields.period, fields.gap,
             fields.thickness, fields.background, arg("stripes") = py::none(), arg("orientation") = "vertical",
             arg("linear") = false, arg("edge") = "white", fields.scale, arg("format") = py::none(),
             arg("quality") = py::none(), arg("compression") = py::none());

  module.def("load", &load, R"(Reads the picture file at `path` as an H x W x 3 uint8 array, red first.

BMP, PNG, JPEG, TIFF and WebP files, the format found from the file's first
bytes whatever its name, as the command line reads them: 16-bit channels
rounded to 8 bits, alpha composited over `background` (red, green, blue,
each 0 to 255), the picture turned as its orientation tag says. Colours
stay in the file's own encoding; an ICC profile is not applied. A file of
0 bytes gives an empty 0 x 0 x 3 array.

Raises OSError when the file cannot be read, ValueError when it is not a
valid picture of these formats or background is out of range.)",
             arg("path"), py::kw_only(), fields.background);

  module.def("save", &save, R"(Writes an H x W x 3 uint8 array (red first) as a picture file.

format: "bmp" (24 bits), "png" (8-bit RGB), "jpeg" (4:4:4), "tiff" or
    "webp"; by default the one `path`'s extension names (.bmp, .png, .jpg,
    .jpeg, .tif, .tiff, .webp, in any case).
quality: 1 to 100, for JPEG (95 when not given) and WebP (lossless when not
    given, lossy with a quality).
compression: "deflate" (the default) or "none", for TIFF.

The old file at `path`, if any, is replaced only once the new one is
complete. Raises ValueError for an extension that names no format (without
format=), an unknown name, a quality or compression the format does not
take, or a picture the format cannot hold (no pixels, except in BMP; a side
over 16383 in WebP or 65500 in JPEG), and OSError when the file cannot be
written; no file is written then.)",
             arg("path"), arg("array"), py::kw_only(), arg("format") = py::none(), arg("quality") = py::none(),
             arg("compression") = py::none());

  module.def("_cell_geometry", &cellGeometry,
             "The options of stripes() as strivane.dask reads them: a dict of period, gap, thickness,\n"
             "stripes_per_cell, horizontal and scale.",
             py::kw_only(), arg("mode") = "rgb", fields.period, fields.gap, fields.thickness, fields.background,
             arg("stripes") = py::none(), arg("orientation") = "vertical", arg("linear") = false,
             arg("edge") = "white", fields.scale, arg("channel_order") = "rgb");
}
