// Stripe styles: the SPEC reader and the modes' terms.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/render.h"

namespace strivane {
namespace {

TEST(StripeSpec, PresetsAndTerms) {
  const StripeTerm red{Channel::Red, 0x000000, 0x0000FF};
  const StripeTerm green{Channel::Green, 0x000000, 0x00FF00};
  const StripeTerm blue{Channel::Blue, 0x000000, 0xFF0000};
  const StripeTerm cyan{Channel::Red, 0xFFFF00, 0xFFFFFF};
  const StripeTerm magenta{Channel::Green, 0xFF00FF, 0xFFFFFF};
  const StripeTerm yellow{Channel::Blue, 0x00FFFF, 0xFFFFFF};
  const struct {
    std::string spec;
    std::vector<StripeTerm> terms;
  } cases[] = {
      {"rgb", {red, green, blue}},
      {"BGR", {blue, green, red}},
      {"gbr", {green, blue, red}},
      {"cmy", {cyan, magenta, yellow}},
      {"yMc", {yellow, magenta, cyan}},
      {"r:000000-ff0000,g:000000-00ff00,b:000000-0000ff", {red, green, blue}},
      {"R:00FFFF-FFFFFF,G:ff00ff-ffffff", {cyan, magenta}},
      {"g:102030-a0b0c0,r:000000-ffffff,b:ffffff-000000,g:000000-00ff00",
       {{Channel::Green, 0x302010, 0xC0B0A0}, {Channel::Red, 0x000000, 0xFFFFFF},
        {Channel::Blue, 0xFFFFFF, 0x000000}, green}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(parseStripeSpec(c.spec), c.terms);
  }
  EXPECT_EQ(termsOf(StripeMode::Rgb), parseStripeSpec("rgb"));
  EXPECT_EQ(termsOf(StripeMode::Cmy), parseStripeSpec("cmy"));
}

TEST(StripeSpec, Refusals) {
  for (const std::string spec : {"", "rg", "rgbb", "cmk", "rgb,", "r:000000-ff0000", "r:000000-ff0000,",
                                 "r:000000-ff0000, g:000000-00ff00", "x:000000-ff0000,g:000000-00ff00",
                                 "r:00000-ff0000,g:000000-00ff00", "r:000000_ff0000,g:000000-00ff00",
                                 "r=000000-ff0000,g:000000-00ff00", "r:00000g-ff0000,g:000000-00ff00",
                                 "r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,r:000000-ff0000,g:000000-00ff00"}) {
    SCOPED_TRACE(spec);
    EXPECT_THROW(parseStripeSpec(spec), std::invalid_argument);
  }
}

}  // namespace
}  // namespace strivane
