// Stripe styles: the modes' terms and the stripe SPEC reader.
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>

#include "errors/errors.h"
#include "render/render.h"

namespace strivane {
namespace {

// Turns the text of the style options into the values a stripe transform works with. A stripe SPEC
// is lowercased, tried first as a three-letter preset, and otherwise read as comma-separated
// terms; a StripeMode gets its terms from the same preset table, so modes and presets cannot drift
// apart. The readers for orientation, edge and scale stand alone. Bad text ends in
// std::invalid_argument with a message that quotes it or, for a wrong number of terms, gives the
// count.
constexpr Colour kBlack = 0x000000;
constexpr Colour kWhite = 0xFFFFFF;

// The colour with only `channel` at full strength, or only it at zero.
Colour only(Channel channel) {
  // Red is the lowest byte of a Colour, so 0x0000FF is full red and 0xFF0000 full blue.
  return channel == Channel::Red ? 0x0000FF : channel == Channel::Green ? 0x00FF00 : 0xFF0000;
}
Colour allBut(Channel channel) { return kWhite & ~only(channel); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<Channel> channelNamed(char letter) {
  switch (letter) {
    case 'r':
      return Channel::Red;
    case 'g':
      return Channel::Green;
    case 'b':
      return Channel::Blue;
    default:
      return std::nullopt;
  }
}

// A preset: a permutation of "rgb" (black to the channel's full colour) or
// of "cmy" (cyan for red, magenta for green, yellow for blue: the channel's
// absence to white).
std::optional<std::vector<StripeTerm>> preset(const std::string& name) {
  if (name.size() != 3) return std::nullopt;
  for (const std::string_view letters : {std::string_view("rgb"), std::string_view("cmy")}) {
    // The length check above keeps this from reading past the three letters; a repeated letter, as
    // in "rrg", matches neither set.
    if (!std::is_permutation(name.begin(), name.end(), letters.begin())) continue;
    const bool inks = letters == "cmy";
    std::vector<StripeTerm> terms;
    for (const char letter : name) {
      // A letter's place in its set picks the channel: 'm' is at 1 in "cmy", which gives 'g' and
      // so Green. The lookup cannot come back empty, since the letter is known to be in the set.
      const Channel channel = *channelNamed("rgb"[letters.find(letter)]);
      terms.push_back(inks ? StripeTerm{channel, allBut(channel), kWhite} : StripeTerm{channel, kBlack, only(channel)});
    }
    return terms;
  }
  return std::nullopt;
}

// Takes lowercase digits only, so the caller lowers the text first. "ff8000" gives red 255, green
// 128, blue 0.
std::optional<Colour> hexColour(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : c >= 'a' && c <= 'f'                   ? c - 'a' + 10
                                                               : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  // RRGGBB as written; colours are R + 256 G + 65536 B.
  return makeColour(static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                    static_cast<std::uint8_t>(value));
}

}  // namespace

std::vector<StripeTerm> termsOf(StripeMode mode) { return *preset(mode == StripeMode::Rgb ? "rgb" : "cmy"); }

std::vector<StripeTerm> parseStripeSpec(std::string_view spec) {
  const std::string text = lower(spec);
  if (const auto terms = preset(text)) return *terms;
  std::vector<StripeTerm> terms;
  std::size_t start = 0;
  while (true) {
    // Without a further comma the term runs to the end of the text. An empty SPEC or a trailing
    // comma therefore yields an empty term, which is refused below.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view term = std::string_view(text).substr(start, comma - start);
    // CHANNEL:LOW-HIGH is exactly 15 characters.
    const std::optional<Channel> channel = term.size() == 15 ? channelNamed(term[0]) : std::nullopt;
    // Each part is read only if the one before it held, so the length of 15 is established before
    // any indexing, and a set `high` implies that `channel` and `low` are set too. In
    // "r:000000-0000ff" the low colour starts at 2, the dash is at 8 and the high colour starts at
    // 9.
    const std::optional<Colour> low = channel && term[1] == ':' ? hexColour(term.substr(2, 6)) : std::nullopt;
    const std::optional<Colour> high = low && term[8] == '-' ? hexColour(term.substr(9, 6)) : std::nullopt;
    if (!high) {
      throw std::invalid_argument(fillIn(translated("\"{1}\" is not a preset or a term CHANNEL:RRGGBB-RRGGBB"), {term}));
    }
    terms.push_back({*channel, *low, *high});
    if (comma == text.size()) break;
    start = comma + 1;
  }
  // Counted only after every term has parsed, so a malformed term is reported ahead of a wrong
  // count.
  if (terms.size() < kMinStripeTerms || terms.size() > kMaxStripeTerms) {
    throw std::invalid_argument(fillIn(translated("a stripe SPEC has 2 to 4 terms, not {1}"), {std::to_string(terms.size())}));
  }
  return terms;
}

std::vector<StripeTerm> stripesOption(std::string_view spec) {
  try {
    return parseStripeSpec(spec);
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(std::string("--stripes: ") + error.what());
  }
}

Orientation orientationOption(std::string_view name) {
  if (const auto orientation = valueNamed<Orientation>(kOrientationNames, name)) return *orientation;
  throw std::invalid_argument(fillIn(translated("--orientation takes vertical or horizontal, not \"{1}\""), {name}));
}

Edge edgeOption(std::string_view name) {
  if (const auto edge = valueNamed<Edge>(kEdgeNames, name)) return *edge;
  throw std::invalid_argument(fillIn(translated("--edge takes white or inside, not \"{1}\""), {name}));
}

std::int32_t scaleOption(std::string_view text) {
  std::uint64_t scale = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
  // An overflowing number still counts as digits, because from_chars then leaves `end` after the
  // whole run of them. A minus sign is not accepted for an unsigned value.
  const bool digits = !text.empty() && end == text.data() + text.size() &&
                      (error == std::errc() || error == std::errc::result_out_of_range);
  // On overflow `scale` keeps its initial 0, so the lower bound is tested only when the conversion
  // succeeded.
  if (!digits || (error == std::errc() && scale < 1)) {
    throw std::invalid_argument(fillIn(translated("--scale takes a whole number of 1 or more, not \"{1}\""), {text}));
  }
  // Larger values are clamped rather than refused: 3000000000 becomes INT32_MAX.
  return error == std::errc() && scale <= INT32_MAX ? static_cast<std::int32_t>(scale) : INT32_MAX;
}

}  // namespace strivane
