// Inside the engine only: the painter that takes any layout.
#pragma once

#include "render/render.h"

namespace strivane::detail {

// Paints `layout` on `canvas` (of any format) in the transform's literal
// order: background over the `shown` area, each cell row's stripe lines,
// then the gap bands, the drawing clipped and the reading of `reference`
// counted rather than done outside it.
void paintInOrder(const StripeLayout& layout, Picture& canvas, Size shown, const Picture& reference);

}  // namespace strivane::detail
