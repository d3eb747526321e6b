// The Python module's arguments (arguments.h): each converted and checked,
// every refusal naming the argument.
#include "python/arguments.h"

#include <string>

namespace strivane::python {

// Null at start; warnOf() hands it to PyErr_WarnEx as the category, where null would count as
// RuntimeWarning.
PyObject* strivaneWarning = nullptr;

std::string typeName(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

std::int32_t int32Of(py::handle value, const std::string& name) {
  // PyNumber_Index takes int, bool and numpy integers but refuses 2.0 and "2", so nothing is
  // rounded or parsed. It gives a new reference, hence the steal.
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) {
    // The pending Python error goes first: the exception thrown next replaces it with one that
    // names the argument.
    PyErr_Clear();
    throw py::type_error(name + " takes an integer, not " + typeName(value));
  }
  int overflow = 0;
  // A number beyond 64 bits, such as 2**70, sets `overflow` instead of raising, so it gets the
  // same range message as 2**31 does. The result -1 is also a legal value; only together with a
  // pending error does it mean failure.
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow == 0 && number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || number < kInt32Min || number > kInt32Max) {
    throw py::value_error(name + " must be an integer from -2147483648 to 2147483647, not " +
                          std::string(py::repr(value)));
  }
  return static_cast<std::int32_t>(number);
}


namespace {

// The three items of `background`, unchecked.
py::tuple backgroundChannels(const ColourArg& background) {
  // Anything that can be iterated will do: a tuple, a list, an array or a generator, which is used
  // up here. The items may still be of any type; the callers pass each to int32Of().
  const auto channels = py::reinterpret_steal<py::object>(PySequence_Tuple(background.value.ptr()));
  if (!channels) {
    PyErr_Clear();
    throw py::type_error("background takes three integers (red, green, blue), not " + typeName(background.value));
  }
  auto colour = py::reinterpret_borrow<py::tuple>(channels);
  // Both callers index items 0 to 2 without looking at the size again.
  if (colour.size() != kColourChannels) {
    throw py::value_error("background takes three integers (red, green, blue), not " +
                          std::to_string(colour.size()));
  }
  return colour;
}


}  // namespace

Colour colourOf(const ColourArg& background) {
  const py::tuple colour = backgroundChannels(background);
  std::uint8_t bytes[kColourChannels] = {};
  const char* const names[kColourChannels] = {"background red", "background green", "background blue"};
  for (py::ssize_t channel = 0; channel < kColourChannels; ++channel) {
    // int32Of() comes first, so 2**40 is refused with the 32-bit range and 300 with the 0 to 255
    // one. Channels are taken in order, and the first bad one is reported.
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
  // Only the 32-bit range is checked here: a red of 300 or -5, which colourOf() refuses, becomes
  // the text "300" or "-5" and goes on to convertFields().
  fields.texts.red = std::to_string(int32Of(colour[0], "background red"));
  fields.texts.green = std::to_string(int32Of(colour[1], "background green"));
  fields.texts.blue = std::to_string(int32Of(colour[2], "background blue"));
  fields.texts.period = std::to_string(int32Of(period.value, "period"));
  fields.texts.gap = std::to_string(int32Of(gap.value, "gap"));
  fields.texts.thickness = std::to_string(int32Of(thickness.value, "thickness"));
  // Converted last, as it reads all six texts. The texts are kept beside the result because
  // warnOf() and stripesFile() pass on those, not the converted values.
  fields.converted = convertFields(fields.texts);
  return fields;
}

StripeMode modeNamed(const std::string& mode) {
  return named<StripeMode>(mode, "mode", kModeNames);
}

PixelOrder orderOf(const std::string& channelOrder, py::ssize_t channels) {
  constexpr Named<bool> kRedFirst[] = {{"rgb", true}, {"bgr", false}};
  const bool redFirst = named<bool>(channelOrder, "channel_order", kRedFirst);
  // Any count but 4 is taken as 3, so the caller has to have checked the array, as
  // checkPictureArray() does.
  if (channels == kColourAlphaChannels) return redFirst ? PixelOrder::Rgba : PixelOrder::Bgra;
  return redFirst ? PixelOrder::Rgb : PixelOrder::Bgr;
}

StripeStyle styleOf(const std::optional<std::string>& stripes, const std::string& orientation, bool linear,
                    const std::string& edge, const IntArg& scale) {
  StripeStyle style;
  // Without `stripes` the terms stay as StripeStyle sets them; an empty text is not the same as
  // none and still goes to the parser.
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
  // Python writes a tuple of one with a trailing comma: "(5,)", but "(5, 4)".
  return text + (array.ndim() == 1 ? ",)" : ")");
}

void checkPictureArray(const py::array& array, const std::string& name) {
  // Kind 'u' with one byte per item is uint8 alone: bool is kind 'b', int8 is 'i', and uint16 has
  // two bytes.
  if (array.dtype().kind() != 'u' || array.itemsize() != 1) {
    throw py::type_error(name + " must hold uint8 values, not " + std::string(py::str(array.dtype())));
  }
  // The number of axes is tested first, since shape(2) throws an error of its own on an array
  // without a third axis. Sizes of 0 pass.
  if (array.ndim() != 3 || (array.shape(2) != kColourChannels && array.shape(2) != kColourAlphaChannels)) {
    throw py::value_error(name + " must be H x W x 3 or H x W x 4, not of shape " + shapeText(array));
  }
  // rowsOf() and pictureOfArray() narrow both sizes to 32 bits and rely on this check.
  if (array.shape(0) > kInt32Max || array.shape(1) > kInt32Max) {
    throw py::value_error(name + " has more than 2147483647 rows or columns");
  }
}

bool rowsPacked(const py::array& array) {
  // With one column or none there is no next pixel, so that stride says nothing and is ignored.
  // For an RGB array, a[::-1] still counts as packed, as only the row stride turns negative; a[:,
  // ::2] steps 6 bytes per pixel and a[..., ::-1] steps -1 per channel, so neither does.
  return array.strides(2) == 1 && (array.shape(1) <= 1 || array.strides(1) == array.shape(2));
}

std::string argumentNamed(std::string_view field) {
  if (field == "red" || field == "green" || field == "blue") return "background " + std::string(field);
  return std::string(field);
}

void warnOf(const Fields& fields) {
  for (const FieldWarning& warning : fieldWarnings(fields.texts)) {
    // Needs the GIL, so it must run before any release. Level 1 points at the Python line that
    // called the module. A nonzero result means a Python exception is already set; it is passed on
    // as it is, and the remaining warnings are not issued.
    if (PyErr_WarnEx(strivaneWarning, fieldWarningText(warning, argumentNamed).c_str(), 1) != 0) {
      throw py::error_already_set();  // warnings turned into errors
    }
  }
}

}  // namespace strivane::python
