// The extension behind the Python package `strivane`: numpy arrays and
// picture files through the stripe engine. Each function converts its
// arguments, checks their ranges, releases the GIL and calls the engine;
// what the stripes look like is decided in render/ alone.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "errors/errors.h"
#include "python/arguments.h"
#include "python/files.h"
#include "render/render.h"

namespace strivane::python {
namespace {

// Every check runs before the engine starts, so a refused call leaves out unpainted. The array
// arrives as a plain py::array, not an array_t, so pybind11 casts nothing and other element types
// reach checkPictureArray() as they are. It is taken by value: replacing it below changes this
// function's handle, not the caller's array.
py::array stripes(py::array array, const std::string& mode, const IntArg& period, const IntArg& gap,
                  const IntArg& thickness, const ColourArg& background, const std::optional<std::string>& stripeSpec,
                  const std::string& orientation, bool linear, const std::string& edge, const IntArg& scale,
                  const std::string& channelOrder, std::optional<py::array> out) {
  // This has to come before shape(2) and strides(0) are read: on an array with fewer dimensions
  // pybind11 would raise its own index error instead of one naming the argument.
  checkPictureArray(array, "array");
  const StripeMode stripeMode = modeNamed(mode);
  const Fields fields = fieldsOf(period, gap, thickness, background);
  const StripeStyle style = styleOf(stripeSpec, orientation, linear, edge, scale);
  const PixelOrder sourceOrder = orderOf(channelOrder, array.shape(2));
  // Pixels spread out within rows (a view of every other column) and rows
  // laid over one another (a row broadcast down the picture) are gathered
  // once; any other row stride is read in place.
  const bool rowsApart = array.shape(0) <= 1 || std::abs(array.strides(0)) >= array.shape(1) * array.shape(2);
  // Elements are bytes, so shape(1) * shape(2) is a row's length in bytes. A flipped picture 100
  // pixels wide with 3 channels has stride -300, and 300 >= 300 leaves it in place; a row
  // broadcast downwards has stride 0 and is copied. The copy must be made before the overlap test
  // and before data() is taken, since both must see the memory that is really read.
  if (!rowsPacked(array) || !rowsApart) array = py::module_::import("numpy").attr("ascontiguousarray")(array);

  // The products are formed in ssize_t and compared with the 32-bit limit afterwards: 70000 rows
  // at scale 40000 give 2800000000, which is refused below instead of wrapping.
  const py::ssize_t height = array.shape(0) * style.scale;
  const py::ssize_t width = array.shape(1) * style.scale;
  if (height > kInt32Max || width > kInt32Max) {
    throw py::value_error("the result would have more than 2147483647 rows or columns");
  }
  py::array target;
  if (out) {
    // This shares the caller's object and copies no pixels, so what is painted lands in out
    // itself, and the return value is that same Python object.
    target = *out;
    checkPictureArray(target, "out");
    // The number of channels is deliberately not compared with the array's: a 3-channel picture
    // may fill a 4-channel out, and the other way round.
    if (target.shape(0) != height || target.shape(1) != width) {
      throw py::value_error("out must be " + std::to_string(height) + " x " + std::to_string(width) +
                            " x 3 or x 4, not of shape " + shapeText(target));
    }
    // Tested here so that the message names the argument; mutable_data() below would otherwise
    // throw pybind11's own error for a read-only array.
    if (!target.writeable()) throw py::value_error("out is read-only");
    // Unlike the input, out cannot be gathered into a packed copy: the stripes would go into the
    // copy and the caller's array would stay as it was.
    if (!rowsPacked(target)) throw py::value_error("out must have each row's pixels packed, channels in order");
    // The source is still being read while the target is painted, so the two must not overlap.
    // numpy compares just the address ranges by default, so the left and right halves of one
    // picture are refused too, although no byte belongs to both. An input gathered above is tested
    // as its copy.
    if (py::module_::import("numpy").attr("may_share_memory")(array, target).cast<bool>()) {
      throw py::value_error("out shares memory with the array");
    }
  } else {
    // The new array takes the channel count of the input and starts uninitialised, so the engine
    // has to write each of its bytes, gap bands and alpha included.
    target = py::array_t<std::uint8_t>({height, width, array.shape(2)});
  }

  const auto source = rowsOf(array, static_cast<const std::uint8_t*>(array.data()), sourceOrder);
  // The order is worked out again from the target's own channel count, because out may have 4
  // channels where the array has 3, or the reverse.
  const auto painted =
      rowsOf(target, static_cast<std::uint8_t*>(target.mutable_data()), orderOf(channelOrder, target.shape(2)));
  // Issuing a warning uses the Python API, so it is done while the GIL is still held. It also
  // waits until the argument checks have passed, so that a call refused by them does not warn as
  // well.
  warnOf(fields);
  // Nothing inside the lambda may touch a Python object, as the GIL is not held there; it uses the
  // views and converted options prepared above. The handles array and target stay in this frame
  // and keep both pixel buffers alive meanwhile.
  runReleased([&] { stripePixels(stripeMode, fields.converted, source, painted, style); });
  return target;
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
  // The result is dropped: the call is made for its check of the name. There is no array here to
  // take a channel count from, so the three colour channels stand in for one.
  orderOf(channelOrder, kColourChannels);
  const StripeSettings& settings = fields.converted.settings;
  // A SPEC in the style replaces the mode's stripes, so its terms are counted when there are any:
  // mode "rgb" alone gives 3, and with a SPEC of two terms it gives 2. The keys are what the
  // Python side looks up, so renaming one here breaks its reader.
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
    // Just Exception and its descendants are caught below. Anything else leaves this function
    // again, which is how pybind11 learns that it should try the next translator.
    std::rethrow_exception(thrown);
  } catch (const Exception& error) {
    const Subject& subject = error.subject();
    std::string text = error.userText();
    // A field error is reported under the name of the Python argument, since that is what the
    // caller typed. At most one of these two prefixes is added, as a subject has one kind.
    if (subject.kind == Subject::Kind::Field) text = argumentNamed(subject.name) + ": " + text;
    if (subject.kind == Subject::Kind::File) text = escapedName(subject.name) + ": " + text;
    // The first match wins, so the order of these tests matters: a more specific kind has to stay
    // above any kind it derives from, or its own branch would not be reached.
    if (dynamic_cast<const EDivByZero*>(&error) != nullptr) {
      PyErr_SetString(divisionByZeroError, text.c_str());
    } else if (const auto* file = dynamic_cast<const EFileError*>(&error)) {
      // As Python's own: "[Errno 2] No such file or directory: 'name'".
      PyErr_SetObject(PyExc_OSError,
                      py::make_tuple(file->errorCode(), trimmedSystemErrorText(file->errorCode()), file->fullPath()).ptr());
    } else if (const auto* system = dynamic_cast<const EOSError*>(&error)) {
      // ENOMEM becomes MemoryError with the bare text, because an (errno, text) pair has a meaning
      // for OSError alone. For the other codes the pair sets errno and strerror, and Python again
      // chooses the subclass. The temporaries live to the end of the statement, and
      // PyErr_SetObject takes its own reference.
      PyErr_SetObject(system->errorCode() == ENOMEM ? PyExc_MemoryError : PyExc_OSError,
                      system->errorCode() == ENOMEM ? py::str(text).ptr()
                                                    : py::make_tuple(system->errorCode(), text).ptr());
    } else if (dynamic_cast<const EStreamError*>(&error) != nullptr) {
      // No error number is known here, so OSError gets a single string and its errno stays None.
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
  // Each arg_v joins a keyword's name to its default, already turned into a Python object, so one
  // set can serve several module.def() calls.
  py::arg_v period, gap, thickness, background, scale;
};

// Building an arg_v creates Python objects, so this must run with the interpreter up and the GIL
// held, as it does during module initialisation; a static object would be built too early. The
// numbers come from the same conversion the fields' texts go through, so a changed default needs
// no second edit here.
Defaults defaults() {
  const FieldTexts texts;
  const StripeSettings settings = convertFields(texts).settings;
  const py::tuple colour = py::make_tuple(StrToInt(texts.red), StrToInt(texts.green), StrToInt(texts.blue));
  return {py::arg("period") = IntArg{{py::int_(settings.period)}}, py::arg("gap") = IntArg{{py::int_(settings.gap)}},
          py::arg("thickness") = IntArg{{py::int_(settings.thickness)}},
          py::arg("background") = ColourArg{{colour}}, py::arg("scale") = IntArg{{py::int_(StripeStyle().scale)}}};
}

// Much of this text restates the checks in stripes(), such as what is copied, what out must be and
// which errors are raised, so a change there needs one here.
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
}  // namespace strivane::python

// The name must match the built extension's file name, because Python looks for PyInit__strivane
// in it. The body runs at import with the GIL held, and the exception types are created before any
// function that could raise them is bound.
PYBIND11_MODULE(_strivane, module) {
  using namespace strivane::python;
  module.doc() = "Strivane's stripe engine on numpy arrays and picture files.";
  module.attr("__version__") = STRIVANE_VERSION;
  // pybind11 asks the translator registered last first, so Strivane's errors are seen here before
  // the built-in mapping of C++ exceptions. The registration is not local to this module:
  // extensions sharing pybind11's internals go through it too.
  py::register_exception_translator(translateError);
  // The new reference stays in the global for the life of the process, and the module attribute
  // below takes its own through py::handle. The dotted name makes tracebacks show strivane, not
  // the extension. As a UserWarning it obeys the filters set for that class.
  strivaneWarning = PyErr_NewExceptionWithDoc(
      "strivane.StrivaneWarning",
      "The options ask for what is legal but gives what nobody wants: fields that paint no cell\n"
      "(the result is all background), or a background channel outside 0..255, which wraps.",
      PyExc_UserWarning, nullptr);
  module.attr("StrivaneWarning") = py::handle(strivaneWarning);
  // With both bases, code that catches ValueError and code that catches ZeroDivisionError each
  // catch this error.
  const py::tuple divisionBases = py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_ZeroDivisionError));
  // translateError() reads this pointer when it reports a division by zero, so it has to be set
  // before the first call from Python.
  divisionByZeroError = PyErr_NewExceptionWithDoc(
      "strivane.DivisionByZeroError",
      "A period of 0, or a thickness that makes a cell 0 pixels wide: a ValueError naming the\n"
      "argument, and a ZeroDivisionError.",
      divisionBases.ptr(), nullptr);
  module.attr("DivisionByZeroError") = py::handle(divisionByZeroError);

  using py::arg;
  const Defaults fields = defaults();
  // pybind11 pairs these arguments with the C++ parameters by position, not by name. Swapping gap
  // and thickness would still compile and would silently exchange their values, so the order must
  // follow the signature of stripes(). Those after kw_only() must be named by the caller.
  module.def("stripes", &stripes, kStripesDoc, arg("array"), py::kw_only(), arg("mode") = "rgb",
             fields.period, fields.gap, fields.thickness, fields.background, arg("stripes") = py::none(),
             arg("orientation") = "vertical", arg("linear") = false, arg("edge") = "white", fields.scale,
             arg("channel_order") = "rgb", arg("out") = py::none());

  // None for format, quality, compression and frame arrives as an empty optional, so an option
  // left out can be told from one given as 0 or as text.
  module.def("stripes_file", &stripesFile, R"(Transforms the picture file `input` into `output`.

Exactly `strivane-cli [options] input output`: any format load() reads, the
same streaming of large files a band of cells at a time, the same output
file. mode is "rgb", "cmy" or "none" (load and save only); period, gap,
thickness, background and the style options (stripes, orientation, linear,
edge, scale) as for stripes(); format, quality and compression as for
save() (the format from output's extension; BMP for a name without one).
An animated GIF or WebP file goes frame by frame: into GIF or WebP every
frame with its delay, into another format frame `frame` (from 0; the first
by default).
The GIL is released while it runs.

Raises OSError when a file cannot be read or written (FileNotFoundError,
PermissionError, IsADirectoryError... with errno and filename where a file
cannot be opened or created), ValueError for a file that is not a picture or
a bad argument, DivisionByZeroError naming the argument; `output` is then
left as it was. Issues a StrivaneWarning as stripes() does.)",
             arg("input"), arg("output"), py::kw_only(), arg("mode") = "rgb", fields.period, fields.gap,
             fields.thickness, fields.background, arg("stripes") = py::none(), arg("orientation") = "vertical",
             arg("linear") = false, arg("edge") = "white", fields.scale, arg("format") = py::none(),
             arg("quality") = py::none(), arg("compression") = py::none(), arg("frame") = py::none());

  // No constructor is bound, so Python code gets these objects from load_frames() and cannot make
  // one itself. As __iter__ returns the object itself, a second loop goes on where the first
  // stopped instead of starting again. next() returns a plain tuple, so the end can be signalled
  // by an exception alone.
  py::class_<FrameIterator>(module, "_Frames")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &FrameIterator::next)
      .def("__len__", &FrameIterator::count);

  module.def("load_frames", &loadFrames, R"(The frames of the picture file at `path`, one at a time.

An iterator of (array, delay): each array H x W x 3 uint8, red first, the
whole canvas of an animated GIF or WebP file as it is shown (disposal and
blending applied, transparency over `background`), and how long it shows in
milliseconds; any other file gives its one picture with a delay of 0.
len() gives the number of frames. One frame is held at a time.)",
             arg("path"), py::kw_only(), fields.background);

  module.def("load", &load, R"(Reads the picture file at `path` as an H x W x 3 uint8 array, red first.

BMP, PNG, JPEG, TIFF, WebP, GIF, HEIF (HEIC), AVIF and JPEG XL files (the
first frame or page), the format found from the file's first bytes whatever
its name, as the command line reads them: 16-bit channels rounded to 8 bits,
alpha and GIF transparency composited over `background` (red, green, blue,
each 0 to 255), the picture turned as its orientation says. Colours
stay in the file's own encoding; an ICC profile is not applied. A file of
0 bytes gives an empty 0 x 0 x 3 array.

Raises OSError when the file cannot be read, ValueError when it is not a
valid picture of these formats or background is out of range. frame=N
takes frame N (from 0) of an animated GIF or WebP file, composed as it is
shown; IndexError when there is no such frame.)",
             arg("path"), py::kw_only(), fields.background, arg("frame") = py::none());

  // quality has no number as its default because the meaning of leaving it out depends on the
  // format: 95 for JPEG, but lossless for WebP, AVIF and JPEG XL.
  module.def("save", &save, R"(Writes an H x W x 3 uint8 array (red first) as a picture file.

format: "bmp" (24 bits), "png" (8-bit RGB), "jpeg" (4:4:4), "tiff",
    "webp", "gif" (at most 256 colours, undithered), "avif" or "jxl"; by
    default the one `path`'s extension names (.bmp, .png, .jpg, .jpeg, .tif,
    .tiff, .webp, .gif, .avif, .jxl, in any case). HEIF is read, not written.
quality: 1 to 100, for JPEG (95 when not given), WebP, AVIF and JPEG XL
    (lossless when not given, lossy with a quality).
compression: "deflate" (the default) or "none", for TIFF.

The old file at `path`, if any, is replaced only once the new one is
complete. Raises ValueError for an extension that names no format (without
format=), an unknown name, a quality or compression the format does not
take, or a picture the format cannot hold (no pixels, except in BMP; a side
over 16383 in WebP, 65500 in JPEG, 65535 in GIF or 65536 in AVIF), and OSError when the file cannot be
written; no file is written then.)",
             arg("path"), arg("array"), py::kw_only(), arg("format") = py::none(), arg("quality") = py::none(),
             arg("compression") = py::none());

  // delays is bound as a plain object because it may be one number or an iterable of them. With
  // the default of 100 milliseconds, ten frames play for one second.
  module.def("save_frames", &saveFrames, R"(Writes an animation: each frame an H x W x 3 uint8 array (red first).

frames: an iterable of arrays of one size, taken one at a time. delays: how
long each shows, in milliseconds: one number for every frame, or one each.
loops: how many times it plays, 0 for ever. format: "gif" (each frame its
own palette of at most 256 colours, undithered) or "webp", by default the
one `path`'s extension names; quality makes WebP lossy.

The old file at `path` is replaced only once the new one is complete.
Raises ValueError for a format without frames, frames of different sizes
or a bad argument, and OSError when the file cannot be written.)",
             arg("path"), arg("frames"), py::kw_only(), arg("delays") = 100, arg("loops") = 0,
             arg("format") = py::none(), arg("quality") = py::none());

  // The defaults must stay equal to those of stripes(), or chunk edges worked out from this dict
  // would miss the cells that stripes() paints when an option is left out.
  module.def("_cell_geometry", &cellGeometry,
             "The options of stripes() as strivane.dask reads them: a dict of period, gap, thickness,\n"
             "stripes_per_cell, horizontal and scale.",
             py::kw_only(), arg("mode") = "rgb", fields.period, fields.gap, fields.thickness, fields.background,
             arg("stripes") = py::none(), arg("orientation") = "vertical", arg("linear") = false,
             arg("edge") = "white", fields.scale, arg("channel_order") = "rgb");
}
