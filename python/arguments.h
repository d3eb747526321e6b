// Inside the Python module: its arguments, taken as they come and checked
// by the function that receives them, so that every refusal names the
// argument and says why; shared by the array functions (module.cpp) and
// the file functions (files.cpp).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "render/render.h"

namespace py = pybind11;

namespace strivane::python {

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


}  // namespace strivane::python

namespace pybind11::detail {

template <typename Arg>
struct type_caster<Arg, enable_if_t<std::is_base_of_v<strivane::python::UncheckedArg, Arg>>> {
  PYBIND11_TYPE_CASTER(Arg, Arg::kTypeName);
  bool load(handle source, bool) {
    value.value = reinterpret_borrow<object>(source);
    return true;
  }
  static handle cast(const Arg& arg, return_value_policy, handle) { return arg.value.inc_ref(); }
};

}  // namespace pybind11::detail

namespace strivane::python {

// The last axis of a picture array: red, green and blue, then alpha when
// there is a fourth channel.
constexpr py::ssize_t kColourChannels = 3;
constexpr py::ssize_t kColourAlphaChannels = 4;
// The engine's sizes and fields are signed 32-bit values.
constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();

std::string typeName(py::handle value);

// `value` as an integer (anything with __index__, such as numpy's) in the
// engine's 32-bit range. Throws TypeError or ValueError naming `name`.
std::int32_t int32Of(py::handle value, const std::string& name);

// The six fields, converted by the engine from decimal texts in its own
// order.
struct Fields {
  FieldTexts texts;
  ConvertedFields converted;
};

// `background` as a colour of three bytes: what alpha in a file is
// composited over. Unlike the fields, each channel must be 0 to 255.
Colour colourOf(const ColourArg& background);

// The fields as the window converts them, the background's channels any
// 32-bit values.
Fields fieldsOf(const IntArg& period, const IntArg& gap, const IntArg& thickness, const ColourArg& background);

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


StripeMode modeNamed(const std::string& mode);

// The pixel order of an array with `channels` channels, red or blue first.
PixelOrder orderOf(const std::string& channelOrder, py::ssize_t channels);

StripeStyle styleOf(const std::optional<std::string>& stripes, const std::string& orientation, bool linear,
                    const std::string& edge, const IntArg& scale);

// An array's shape as Python writes it: "(3, 4, 3)".
std::string shapeText(const py::array& array);

// An H x W x 3 or x 4 array of uint8 whose sizes the engine can hold.
void checkPictureArray(const py::array& array, const std::string& name);

// True when each row's pixels lie one after the other, channels in order:
// what the engine reads and writes in place, whatever the row stride.
bool rowsPacked(const py::array& array);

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
extern PyObject* strivaneWarning;

// The name each field has among the arguments.
std::string argumentNamed(std::string_view field);

// Issues a StrivaneWarning for each warning of `fields`, pointing at the
// caller's line.
void warnOf(const Fields& fields);

}  // namespace strivane::python
