// Inside the engine only: the painter that takes any layout.
#pragma once

#include "render/streaming.h"

namespace strivane::detail {

// Paints `layout` (the vertical, unscaled one) on `canvas` of any format
// by the painter that suits them: banded layouts a cell row at a time, in
// the canvas's own format (paintEncodedBanded()) or as blue, green, red
// rows; any other in the literal order (paintInOrder()). `shown` is the
// size the canvas is shown at.
void paintLayout(const StripeLayout& layout, Picture& canvas, Size shown, const Picture& reference);

// Paints `layout` on `canvas` (of any format) in the transform's literal
// order: background over the `shown` area, each cell row's stripe lines,
// then the gap bands, the drawing clipped and the reading of `reference`
// counted rather than done outside it.
void paintInOrder(const StripeLayout& layout, Picture& canvas, Size shown, const Picture& reference);

// True when `layout` is banded and `canvas` holds its pixels in any format
// but blue, green, red bytes (1, 4, 8 or 16 bits, 32 with bit fields):
// paintEncodedBanded() paints it.
bool paintsEncodedBands(const StripeLayout& layout, const Picture& canvas);

// Paints a banded `layout` on such a canvas, each row written once in the
// canvas's own format, the cell rows shared between two threads; the bytes
// are those paintInOrder() gives.
void paintEncodedBanded(const StripeLayout& layout, Picture& canvas, const Picture& reference);

// The fourth byte of each of `width` 4-byte pixels made opaque (255).
void makeOpaque(std::uint8_t* row, std::int64_t width);

// writeCellRowLines() (streaming.h), with `opaque` 4-byte pixels given an
// alpha of 255 rather than 0.
void writeCellRowLines(const StripeLayout& layout, const CellRowPainter& painter, Span rows,
                       const RowAddress& rowAt, int bytesPerPixel, bool streamingStores, bool opaque);

// Canvases above this many bytes are written with streaming stores: far
// beyond the last-level cache of the machines this runs on (a few MiB), so
// reading each line in before writing it would only evict the reference.
inline constexpr std::size_t kStreamingBytes = std::size_t{32} << 20;

// The transform with a style other than the default (styled.cpp), into
// `displayed` (K times its size when scaled).
// Throws what the transform throws, EOutOfMemory past the pixel limit.
void paintStyled(StripeMode mode, Picture& displayed, Size shown, const Picture& reference,
                 const ConvertedFields& fields, const StripeStyle& style);


// Runs paint(first, end) over the cell rows [0, cellRows) in chunks, each
// cell row once: on this thread and a kept second one for pictures of
// `pixels` large enough to pay for it (the threads claim chunks in turn),
// here alone otherwise. A failure stops the claiming of further chunks; the
// first one is rethrown once both threads are done.
void shareCellRows(std::int64_t cellRows, std::int64_t pixels,
                   const std::function<void(std::int64_t, std::int64_t)>& paint);

// True when shareCellRows() shares the cell rows of a picture of `pixels`
// between two threads (given two cell rows or more).
bool sharesPicturesOf(std::int64_t pixels);

// The format of `picture` at `width` x `height`.
// Throws EOutOfMemory when a picture of that size would pass the pixel limit.
PictureFormat formatOfSize(const Picture& picture, std::int64_t width, std::int64_t height);

// `picture` with each pixel repeated `scale` x `scale` times, in its own
// format (the colour table, masks and resolution kept).
// Throws EOutOfMemory when the result would pass the pixel limit.
Picture enlarged(const Picture& picture, std::int32_t scale);

// `picture` with rows and columns swapped, in its own format.
Picture transposed(const Picture& picture);

}  // namespace strivane::detail
