// Inside the engine only: averaging in linear light with integers, so that
// every implementation gets the same bytes.
#pragma once

#include <array>
#include <cstdint>

namespace strivane::detail {

// What a read outside the picture adds in linear light: white, L(255).
inline constexpr std::uint32_t kLinearWhite = 65535;

// L(v) = round(65535 x s(v / 255)) for v = 0..255, s being the sRGB
// decoding function (x <= 0.04045: x / 12.92; else ((x + 0.055) / 1.055)^2.4).
const std::array<std::uint16_t, 256>& linearTable();

// The v whose L(v) is nearest to `mean` (0..65535), the smaller v on a tie.
std::uint8_t fromLinear(std::uint32_t mean);

}  // namespace strivane::detail
