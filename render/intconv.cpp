#include "render/render.h"

#include <optional>

#include "errors/errors.h"

namespace strivane {
namespace {

// A value above these limits before a digit is added rejects the text; at
// or below them, value x base + digit still fits in 32 bits.
constexpr std::uint32_t kDecimalLimit = 214748364;
constexpr std::uint32_t kHexLimit = 0x0FFFFFFF;  // at most 8 significant hex digits
constexpr std::uint32_t kMaxPositive = 2147483647;
constexpr std::uint32_t kMaxNegativeMagnitude = 2147483648u;

std::optional<int> digitValue(char c, std::uint32_t base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Reads one or more digits of `base` that make up the rest of `digits`.
std::optional<std::uint32_t> accumulate(std::string_view digits, std::uint32_t base) {
  if (digits.empty()) return std::nullopt;
  const std::uint32_t limit = base == 10 ? kDecimalLimit : kHexLimit;
  std::uint32_t value = 0;
  for (char c : digits) {
    const std::optional<int> digit = digitValue(c, base);
    if (!digit || value > limit) return std::nullopt;
    value = value * base + static_cast<std::uint32_t>(*digit);
  }
  return value;
}

std::optional<std::int32_t> parse(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    negative = text[at] == '-';
    ++at;
  }
  std::string_view rest = text.substr(at);

  std::uint32_t base = 10;
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    base = 16;
    rest.remove_prefix(1);
  } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    rest.remove_prefix(2);
  }

  const std::optional<std::uint32_t> value = accumulate(rest, base);
  if (!value) return std::nullopt;

  if (base == 16) {
    // Hexadecimal is a 32-bit pattern: no range check, and "-" negates it
    // modulo 2^32.
    const std::uint32_t bits = negative ? 0u - *value : *value;
    return static_cast<std::int32_t>(bits);
  }
  if (negative) {
    if (*value > kMaxNegativeMagnitude) return std::nullopt;
    return static_cast<std::int32_t>(0u - *value);
  }
  if (*value > kMaxPositive) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
  if (const std::optional<std::int32_t> value = parse(text)) return *value;
  throw EConvertError::notAnInteger(text);
}

}  // namespace strivane
