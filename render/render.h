// The stripe engine: repaints a picture as a grid of cells, each cell
// three vertical stripes carrying the average red, green and blue of the
// same cell of a reference picture; and the conversion of the texts of the
// fields that set it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/picture.h"

namespace strivane {

// Converts a field's whole text (nothing trimmed) to a signed 32-bit integer.
//
// Accepted: leading spaces (U+0020 only), one optional "+" or "-", then
// either decimal digits (range -2147483648..2147483647; leading zeros are
// decimal) or a hexadecimal prefix "$", "x", "X", "0x" or "0X" followed by
// at most 8 significant hex digits, read as a two's-complement 32-bit value
// and negated modulo 2^32 under "-". Nothing may follow the digits.
//
// Throws EConvertError ("''<text>'' は整数ではありません") for any other text.
std::int32_t StrToInt(std::string_view text);

enum class StripeMode : std::uint8_t {
  Rgb,  // stripes red aR, green aG, blue aB
  Cmy,  // the same averages against white: (aR,255,255), (255,aG,255), (255,255,aB)
};

// The window's modes paint cells this many stripes wide: red, green, blue
// from left to right.
inline constexpr int kStripesPerCell = 3;

// ---------------------------------------------------------------------------
// Stripe styles beyond the window's two modes, for the command line and the
// bindings. The default style is exactly the window's transform.

enum class Channel : std::uint8_t { Red, Green, Blue };

// One stripe of a cell, painted low + (high - low) x a / 255 in each colour
// channel, rounded to nearest with halves to even, where a is the cell's
// average of `channel`.
struct StripeTerm {
  Channel channel = Channel::Red;
  Colour low = 0;   // R + 256 G + 65536 B, each 0..255
  Colour high = 0;
  friend bool operator==(const StripeTerm&, const StripeTerm&) = default;
};

// A cell has 2 to 4 stripes: fewer is no stripe pattern, more leaves no
// channel to add (4 allows one channel twice, as in RGBG layouts).
inline constexpr std::size_t kMinStripeTerms = 2;
inline constexpr std::size_t kMaxStripeTerms = 4;

// The instruction sets the engine's kernels are written for, lowest first:
// plain C++ (what every processor runs), then x86-64's SSE2 (with SSSE3),
// AVX2 and AVX-512BW. Every level gives the same bytes.
enum class SimdLevel : std::uint8_t { Scalar, Sse2, Avx2, Avx512 };
// The highest level this processor and this build run: Scalar on any
// processor but x86-64.
SimdLevel processorSimdLevel();
// The level in use, chosen once per run: the processor's, lowered by the
// environment variable STRIVANE_SIMD (scalar, sse2, avx2 or avx512) when
// it names a lower one; it is never raised past the processor's, and any
// other value is ignored.
SimdLevel simdLevel();
// "scalar", "sse2", "avx2", "avx512"; the level those names give.
std::string_view simdLevelName(SimdLevel level);
std::optional<SimdLevel> simdLevelNamed(std::string_view name);

enum class Orientation : std::uint8_t {
  Vertical,    // stripes side by side, cells in rows (the window's)
  Horizontal,  // the transform of the transposed picture, transposed back
};

enum class Edge : std::uint8_t {
  White,   // cell pixels past the right or bottom edge count as white
  Inside,  // a cell averages its pixels inside the picture only
};

// The names each choice takes, once for every front end (the command
// line, the Python module, the web page); each words its own refusal.
template <typename Value>
struct Named {
  std::string_view name;
  Value value;
};
inline constexpr Named<StripeMode> kModeNames[] = {{"rgb", StripeMode::Rgb}, {"cmy", StripeMode::Cmy}};
inline constexpr Named<Orientation> kOrientationNames[] = {{"vertical", Orientation::Vertical},
                                                           {"horizontal", Orientation::Horizontal}};
inline constexpr Named<Edge> kEdgeNames[] = {{"white", Edge::White}, {"inside", Edge::Inside}};

// The value `name` names in `names`; nullopt for none.
template <typename Value>
std::optional<Value> valueNamed(std::span<const Named<Value>> names, std::string_view name) {
  for (const Named<Value>& named : names) {
    if (named.name == name) return named.value;
  }
  return std::nullopt;
}

struct StripeStyle {
  // The stripes of a cell, left to right (top to bottom when horizontal);
  // empty for the mode's three.
  std::vector<StripeTerm> terms;
  Orientation orientation = Orientation::Vertical;
  bool linear = false;  // average in linear light (see the engine)
  Edge edge = Edge::White;
  std::int32_t scale = 1;  // K >= 1: each source pixel counts as K x K
  bool isDefault() const {
    return terms.empty() && orientation == Orientation::Vertical && !linear && edge == Edge::White && scale == 1;
  }
};

// The terms `mode` paints: rgb is r:000000-ff0000,g:000000-00ff00,
// b:000000-0000ff; cmy is r:00ffff-ffffff,g:ff00ff-ffffff,b:ffff00-ffffff.
std::vector<StripeTerm> termsOf(StripeMode mode);

// Reads a stripe SPEC: a preset (any of the six orders of rgb or of cmy,
// e.g. "bgr", "ymc") or 2 to 4 comma-separated terms CHANNEL:LOW-HIGH,
// CHANNEL one of r, g, b and LOW, HIGH six hex digits RRGGBB. Names and
// digits in any case; no blanks anywhere.
// Throws std::invalid_argument saying what is wrong, in a few words.
std::vector<StripeTerm> parseStripeSpec(std::string_view spec);

// The style options' values as the command line reads them, for every
// front end: each throws std::invalid_argument carrying the command line's
// own words for a bad value ("--edge takes white or inside, not "black"").
std::vector<StripeTerm> stripesOption(std::string_view spec);  // parseStripeSpec()
Orientation orientationOption(std::string_view name);          // vertical | horizontal
Edge edgeOption(std::string_view name);                        // white | inside
// K, a plain decimal number of 1 or more; one past 32 bits is kept at the
// largest (its output passes the pixel limit all the same).
std::int32_t scaleOption(std::string_view text);

// The texts of the six fields a transform reads, unconverted: the order in
// which they are converted decides what a failure leaves behind.
struct FieldTexts {
  std::string red = "255";      // Edit4
  std::string green = "255";    // Edit5
  std::string blue = "255";     // Edit6
  std::string period = "10";    // Edit1
  std::string gap = "0";        // Edit2
  std::string thickness = "5";  // Edit7
};

struct StripeSettings {
  std::int32_t period = 10;    // P: height of a cell row, pitch of the gap bands
  std::int32_t gap = 0;        // Gp: height of each gap band
  std::int32_t thickness = 5;  // T: width of one stripe; a cell is 3T wide
};

// The fields as numbers.
struct ConvertedFields {
  Colour background = 0;
  StripeSettings settings;
};

// Converts the fields in the transform's order: red, green and blue first,
// then `backgroundReady(background)` is called (when given), then period,
// gap and thickness. Every caller converts through here, so a bad text
// fails at the same point whoever runs the transform.
// Throws EConvertError for the first text that is not an integer.
ConvertedFields convertFields(const FieldTexts& fields,
                              const std::function<void(Colour)>& backgroundReady = {});

// Fields the transform takes that give what nobody wants: a negative
// period or thickness, or a gap as tall as the period, paint no cell (the
// output is all background); a background channel outside 0..255 wraps.
// The programs outside the window warn of them (the window paints them as
// it always has).
struct FieldWarning {
  enum class Kind : std::uint8_t {
    NegativePeriod,     // field "period", value
    NegativeThickness,  // field "thickness", value
    GapCoversPeriod,    // field "gap", value, other: the period
    ChannelWraps,       // field "red", "green" or "blue", value, other: the channel's value used
  };
  Kind kind;
  const char* field;
  std::int32_t value;
  std::int32_t other = 0;
};

// The warnings for `fields`, in the order the fields are converted; none
// for a text that is not an integer (converting it fails instead).
std::vector<FieldWarning> fieldWarnings(const FieldTexts& fields);

// The text of `warning` in the user's language (translated()), each field
// named as `nameOf` names it ("--period" on the command line, "period" in
// Python).
std::string fieldWarningText(const FieldWarning& warning, const std::function<std::string(std::string_view)>& nameOf);

// Runs one stripe transform: converts red, green and blue, fills the
// `width` x `height` area of `displayed` with the background colour,
// converts period, gap and thickness, then paints the cells and the gap
// bands. Reads only `reference`; writes only `displayed`.
//
// An empty `displayed` picture is first replaced by a blank 24-bit picture
// of `width` x `height`; an empty `reference` reads as white.
//
// Throws EConvertError for a text that is not an integer (red, green, blue:
// `displayed` unchanged; period, gap, thickness: entirely background),
// EDivByZero for a period of 0, or a thickness of 0 while there is a row of
// cells (entirely background), EOutOfResources when the displayed picture's
// pixels cannot be copied.
//
// A `style` other than the default (the command line's and the bindings')
// chooses the stripes, orientation, linear light, edge rule and scale; a
// scale K makes `displayed` K times larger (EOutOfMemory when it would pass
// the pixel limit). Throws std::invalid_argument for a scale below 1 or
// fewer than 2 or more than 4 stripe terms.
void stripeTransform(StripeMode mode, Picture& displayed, std::int32_t width, std::int32_t height,
                     const Picture& reference, const FieldTexts& fields, const StripeStyle& style = {});

// ---------------------------------------------------------------------------
// Pixels in memory, for bindings and other programs that hold their own.

// How the bytes of one pixel are laid out: 3 bytes, or 4 with alpha last
// (straight, not premultiplied).
enum class PixelOrder : std::uint8_t { Bgr, Rgb, Bgra, Rgba };

// Bytes per pixel of `order`: 3 or 4.
int bytesPerPixel(PixelOrder order);

// `height` rows of `width` pixels; row y starts at data + y x rowStride
// (a stride may be larger than the row, or negative for rows stored bottom
// up). Pixel x of a row starts bytesPerPixel(order) x x bytes in.
template <typename Byte>
struct PixelRows {
  Byte* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::ptrdiff_t rowStride = 0;
  PixelOrder order = PixelOrder::Rgb;
  Byte* row(std::int64_t y) const { return data + y * rowStride; }
};

// Transforms `source` into `target`, a picture of the same size, as the
// transform of a file of these pixels shown at its own size (what
// strivane-cli gives). Alpha in `source` is composited over the background
// first (straight alpha, rounded to nearest), so a transparent area reads
// as background; `target` gets alpha 255. `source` and `target` must not
// overlap. Reads the whole source and writes every target pixel.
// Throws EDivByZero as the transform does, std::invalid_argument when the
// sizes differ or a picture is not addressable (a null pointer, a stride
// shorter than a row).
// With a style other than the default, `target` is `style.scale` times the
// source in each direction and the style decides the stripes.
// The rows go a cell row or a band at a time, with no copy of either
// picture, unless the layout does not fall in bands (a period of 0 or less,
// cells wrapping past 32 bits): then through whole pictures.
void stripePixels(StripeMode mode, const ConvertedFields& fields, const PixelRows<const std::uint8_t>& source,
                  const PixelRows<std::uint8_t>& target, const StripeStyle& style = {});

// ---------------------------------------------------------------------------
// Sizes and ranges of rows, for the engine underneath (streaming.h).

// The background colour R + 256 G + 65536 B, wrapping at 32 bits, with no
// range check on the channels.
Colour backgroundColour(std::int32_t red, std::int32_t green, std::int32_t blue);

// A half-open range of rows or columns.
struct Span {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t size() const { return end > begin ? end - begin : 0; }
  bool empty() const { return end <= begin; }
  friend bool operator==(const Span&, const Span&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
};


}  // namespace strivane
