// The GEGL operation strivane:stripes: the stripe engine inside GIMP and
// every GEGL program. Pixels go through as R'G'B'A u8 in the input's own
// colour space (unconverted, as strivane-cli leaves them), alpha laid over
// the background colour; the output is opaque and `scale` times the
// input's size. GEGL asks for a region at a time: each is widened to whole
// cells and gap bands (regions.h), with the input's bounding box as the
// picture, so that any region equals the same part of the whole result.
#ifdef GEGL_PROPERTIES

enum_start(strivane_stripes_mode)
  enum_value(STRIVANE_STRIPES_RGB, "rgb", "RGB")
  enum_value(STRIVANE_STRIPES_CMY, "cmy", "CMY")
enum_end(StrivaneStripesMode)

enum_start(strivane_stripes_orientation)
  enum_value(STRIVANE_STRIPES_VERTICAL, "vertical", "Vertical")
  enum_value(STRIVANE_STRIPES_HORIZONTAL, "horizontal", "Horizontal")
enum_end(StrivaneStripesOrientation)

enum_start(strivane_stripes_edge)
  enum_value(STRIVANE_STRIPES_WHITE, "white", "Count as white")
  enum_value(STRIVANE_STRIPES_INSIDE, "inside", "Average inside")
enum_end(StrivaneStripesEdge)

property_enum(mode, "Mode", StrivaneStripesMode, strivane_stripes_mode, STRIVANE_STRIPES_RGB)
  description("The cell's averages as red, green and blue stripes, or set against white as cyan, magenta and yellow")
property_int(period, "Period", 10)
  description("Height of a row of cells")
  value_range(1, 65535)
  ui_range(1, 100)
property_int(gap, "Gap", 0)
  description("Height of the background bands between rows of cells")
  value_range(0, 65535)
  ui_range(0, 50)
property_int(thickness, "Thickness", 5)
  description("Width of one stripe")
  value_range(1, 65535)
  ui_range(1, 50)
property_color(background, "Background", "white")
  description("The colour of the gap bands, and what alpha is laid over")
property_string(stripes, "Stripes", "")
  description("The stripes of a cell: an order of rgb or cmy (bgr, ymc, ...), or 2 to 4 terms CHANNEL:LOW-HIGH "
              "such as r:000000-ff0000; empty (or not one of these) for the mode's")
property_enum(orientation, "Orientation", StrivaneStripesOrientation, strivane_stripes_orientation,
              STRIVANE_STRIPES_VERTICAL)
  description("Horizontal lays the stripes across: the transform of the transposed picture, transposed back")
property_boolean(linear, "Linear light", FALSE)
  description("Average the cells in linear light")
property_enum(edge, "Edge", StrivaneStripesEdge, strivane_stripes_edge, STRIVANE_STRIPES_WHITE)
  description("Cells cut by the right or bottom edge: count the rest as white, or average the pixels inside")
property_int(scale, "Scale", 1)
  description("The output this many times larger, as if each pixel were K x K")
  value_range(1, 32)
  ui_range(1, 8)

#else

#define GEGL_OP_FILTER
#define GEGL_OP_NAME strivane_stripes
#define GEGL_OP_C_SOURCE strivane_stripes.cpp
// The enumerations' labels go through gettext: the operation has no
// translations of its own, so they stay as written.
#define GETTEXT_PACKAGE "strivane"
#include <glib/gi18n-lib.h>

#include "gegl-op.h"

#include <cstdint>
#include <exception>
#include <vector>

#include "gegl/regions.h"
#include "render/render.h"

namespace {

using strivane::gegl::Axis;
using strivane::gegl::Range;

struct Settings {
  strivane::StripeMode mode;
  strivane::ConvertedFields fields;
  strivane::StripeStyle style;
};

const Babl* pixelFormat(GeglOperation* operation) {
  return babl_format_with_space("R'G'B'A u8", gegl_operation_get_source_space(operation, "input"));
}

Settings settingsOf(GeglOperation* operation) {
  const GeglProperties* o = GEGL_PROPERTIES(operation);
  Settings settings{o->mode == STRIVANE_STRIPES_CMY ? strivane::StripeMode::Cmy : strivane::StripeMode::Rgb, {}, {}};
  std::uint8_t rgb[3] = {255, 255, 255};
  gegl_color_get_pixel(o->background, babl_format_with_space("R'G'B' u8", babl_format_get_space(pixelFormat(operation))),
                       rgb);
  settings.fields.background = strivane::backgroundColour(rgb[0], rgb[1], rgb[2]);
  settings.fields.settings = {o->period, o->gap, o->thickness};
  if (o->stripes != nullptr && *o->stripes != '\0') {
    try {
      settings.style.terms = strivane::stripesOption(o->stripes);
    } catch (const std::exception&) {
      // Not a SPEC: the mode's stripes, as documented.
    }
  }
  settings.style.orientation = o->orientation == STRIVANE_STRIPES_HORIZONTAL ? strivane::Orientation::Horizontal
                                                                               : strivane::Orientation::Vertical;
  settings.style.linear = o->linear != FALSE;
  settings.style.edge = o->edge == STRIVANE_STRIPES_INSIDE ? strivane::Edge::Inside : strivane::Edge::White;
  settings.style.scale = o->scale;
  return settings;
}

// The axes of the output: across rows of cells the period, along them the
// cell's width; horizontal stripes swap the two.
struct Axes {
  Axis x;
  Axis y;
};

Axes axesOf(const Settings& settings) {
  const std::int64_t stripes =
      settings.style.terms.empty() ? strivane::kStripesPerCell : static_cast<std::int64_t>(settings.style.terms.size());
  const Axis across{settings.fields.settings.period, settings.style.scale};
  const Axis along{stripes * settings.fields.settings.thickness, settings.style.scale};
  if (settings.style.orientation == strivane::Orientation::Horizontal) return {across, along};
  return {along, across};
}

bool isPicture(const GeglRectangle* box) {
  return box != nullptr && !gegl_rectangle_is_infinite_plane(box) && box->width > 0 && box->height > 0;
}

// The source rectangle (input coordinates) whose result holds `output` and
// equals that part of the whole result.
GeglRectangle sourceFor(const Settings& settings, const GeglRectangle& picture, const GeglRectangle& output) {
  const Axes axes = axesOf(settings);
  const Range x = strivane::gegl::sourceRange({output.x - picture.x, std::int64_t{output.x} - picture.x + output.width},
                                              axes.x, picture.width);
  const Range y = strivane::gegl::sourceRange(
      {output.y - picture.y, std::int64_t{output.y} - picture.y + output.height}, axes.y, picture.height);
  return {static_cast<gint>(picture.x + x.begin), static_cast<gint>(picture.y + y.begin),
          static_cast<gint>(x.end - x.begin), static_cast<gint>(y.end - y.begin)};
}

void prepare(GeglOperation* operation) {
  const Babl* format = pixelFormat(operation);
  gegl_operation_set_format(operation, "input", format);
  gegl_operation_set_format(operation, "output", format);
}

// The picture K times larger, from the same top left corner.
GeglRectangle get_bounding_box(GeglOperation* operation) {
  const GeglRectangle* in = gegl_operation_source_get_bounding_box(operation, "input");
  if (in == nullptr) return GeglRectangle{0, 0, 0, 0};
  if (!isPicture(in)) return *in;
  const std::int64_t scale = GEGL_PROPERTIES(operation)->scale;
  const std::int64_t limit = G_MAXINT;
  return {in->x, in->y, static_cast<gint>(std::min(in->width * scale, limit)),
          static_cast<gint>(std::min(in->height * scale, limit))};
}

GeglRectangle get_required_for_output(GeglOperation* operation, const gchar* /*input_pad*/, const GeglRectangle* roi) {
  const GeglRectangle* in = gegl_operation_source_get_bounding_box(operation, "input");
  if (!isPicture(in)) return in != nullptr ? *in : *roi;
  GeglRectangle clipped;
  const GeglRectangle box = get_bounding_box(operation);
  if (!gegl_rectangle_intersect(&clipped, roi, &box)) return GeglRectangle{in->x, in->y, 0, 0};
  return sourceFor(settingsOf(operation), *in, clipped);
}

// A changed source pixel changes the cells that read it.
GeglRectangle get_invalidated_by_change(GeglOperation* operation, const gchar* /*input_pad*/,
                                        const GeglRectangle* region) {
  const GeglRectangle* in = gegl_operation_source_get_bounding_box(operation, "input");
  if (!isPicture(in)) return *region;
  const std::int64_t scale = GEGL_PROPERTIES(operation)->scale;
  const GeglRectangle enlarged{static_cast<gint>(in->x + (region->x - in->x) * scale),
                               static_cast<gint>(in->y + (region->y - in->y) * scale),
                               static_cast<gint>(region->width * scale), static_cast<gint>(region->height * scale)};
  const GeglRectangle source = sourceFor(settingsOf(operation), *in, enlarged);
  return {static_cast<gint>(in->x + (source.x - in->x) * scale), static_cast<gint>(in->y + (source.y - in->y) * scale),
          static_cast<gint>(source.width * scale), static_cast<gint>(source.height * scale)};
}

gboolean process(GeglOperation* operation, GeglBuffer* input, GeglBuffer* output, const GeglRectangle* result,
                 gint /*level*/) {
  const GeglRectangle* in = gegl_operation_source_get_bounding_box(operation, "input");
  const Babl* format = gegl_operation_get_format(operation, "output");
  if (!isPicture(in)) {
    gegl_buffer_copy(input, result, GEGL_ABYSS_NONE, output, result);
    return TRUE;
  }
  // Only the part of `result` inside the picture is painted.
  const GeglRectangle box = get_bounding_box(operation);
  GeglRectangle part;
  if (!gegl_rectangle_intersect(&part, result, &box)) return TRUE;
  try {
    const Settings settings = settingsOf(operation);
    const GeglRectangle source = sourceFor(settings, *in, part);
    const std::int64_t scale = settings.style.scale;
    const std::int32_t width = source.width;
    const std::int32_t height = source.height;
    if (width * scale > G_MAXINT32 / 4 || height * scale > G_MAXINT32) {
      g_warning("strivane:stripes: a region of %d x %d pixels scaled %d times is too large", width, height,
                static_cast<int>(scale));
      return FALSE;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    gegl_buffer_get(input, &source, 1.0, format, pixels.data(), width * 4, GEGL_ABYSS_NONE);
    const auto paintedWidth = static_cast<std::int32_t>(width * scale);
    const auto paintedHeight = static_cast<std::int32_t>(height * scale);
    const std::ptrdiff_t stride = std::ptrdiff_t{paintedWidth} * 4;
    std::vector<std::uint8_t> painted(static_cast<std::size_t>(stride) * paintedHeight);
    strivane::stripePixels(
        settings.mode, settings.fields,
        strivane::PixelRows<const std::uint8_t>{pixels.data(), width, height, std::ptrdiff_t{width} * 4,
                                                strivane::PixelOrder::Rgba},
        strivane::PixelRows<std::uint8_t>{painted.data(), paintedWidth, paintedHeight, stride,
                                          strivane::PixelOrder::Rgba},
        settings.style);
    // The painted part starts at the source rectangle's corner, enlarged.
    const std::int64_t left = in->x + (source.x - in->x) * scale;
    const std::int64_t top = in->y + (source.y - in->y) * scale;
    const std::uint8_t* first = painted.data() + (part.y - top) * stride + (part.x - left) * 4;
    gegl_buffer_set(output, &part, 0, format, first, static_cast<gint>(stride));
    return TRUE;
  } catch (const std::exception& error) {
    g_warning("strivane:stripes: %s", error.what());
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

static void gegl_op_class_init(GeglOpClass* klass) {
  GeglOperationClass* operation_class = GEGL_OPERATION_CLASS(klass);
  GeglOperationFilterClass* filter_class = GEGL_OPERATION_FILTER_CLASS(klass);
  operation_class->prepare = prepare;
  operation_class->get_bounding_box = get_bounding_box;
  operation_class->get_required_for_output = get_required_for_output;
  operation_class->get_invalidated_by_change = get_invalidated_by_change;
  // The engine shares a large region with a second thread itself; GEGL's
  // own threads would each widen their part to whole cells again.
  operation_class->threaded = FALSE;
  filter_class->process = process;
  gegl_operation_class_set_keys(operation_class,
    "name", "strivane:stripes",
    "title", "Strivane stripes",
    "categories", "artistic",
    "description", "Repaints each cell of the picture as stripes of its average red, green and blue, "
                   "as an LCD, CRT or print would",
    nullptr);
}

#endif
