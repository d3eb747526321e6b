// The integer conversion of field texts.
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace strivane
