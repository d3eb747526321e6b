// Inside the convert module: pictures read as rows, through the codecs.
#pragma once

#include <optional>
#include <string>

#include "codecs/codecs.h"
#include "convert/convert.h"

namespace strivane::detail {

// Reads the picture of `source` (any format the codecs read), transforms it
// unless `mode` is nullopt and writes it to `output` (a file, or
// kStandardStream) as `settings` ask, its ICC profile copied. Streams a
// cell row at a time where the layout allows.
// Throws what the codecs, the fields and the transform throw; `output` is
// then untouched.
void convertRows(codecs::ByteSource& source, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style,
                 const OutputSettings& settings);

}  // namespace strivane::detail
