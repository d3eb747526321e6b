/*
 * Runs StrToInt over one table of texts, where a row with a number must convert to it and a row
 * without one must throw EConvertError, then checks the message a rejection carries. Decimal texts
 * have to fit the signed 32-bit range. Hexadecimal ones may fill all 32 bits and are then read as
 * signed.
 */
#include "render/render.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "errors/errors.h"

namespace strivane {
namespace {

struct Case {
  std::string text;
  std::optional<std::int32_t> value;  // nullopt: rejected
};

TEST(StrToInt, AcceptsAndRejectsAsTheFieldsExpect) {
  // $FFFFFFFF is a bit pattern, so it reads as -1, and negating $80000000 wraps back to INT32_MIN.
  // The limit is on the value and not on the digits: $000000001 passes, $100000000 needs a 33rd
  // bit.
  const Case cases[] = {
      {"10", 10},
      {"  10", 10},
      {"10 ", std::nullopt},
      {"\t10", std::nullopt},
      {"\xE3\x80\x80" "10", std::nullopt},  // ideographic space
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+7", 7},
      {"-0", 0},
      {"007", 7},
      {"- 5", std::nullopt},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {"1.5", std::nullopt},
      {"1,000", std::nullopt},
      {"\xEF\xBC\x91\xEF\xBC\x90", std::nullopt},  // full-width 10
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"-2147483649", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999", std::nullopt},
      {"00000000000000000042", 42},
      {"$ff", 255},
      {"x1F", 31},
      {"X1f", 31},
      {"0X10", 16},
      {"0x10", 16},
      {"-$1", -1},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"-$80000000", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"$000000001", 1},
      {"$100000000", std::nullopt},
      {"$", std::nullopt},
      {"-$", std::nullopt},
      {"x", std::nullopt},
      {"0x", std::nullopt},
      {"$1G", std::nullopt},
      {"0$1", std::nullopt},
      {"  -$10", -16},
      {"$ 1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: [" + c.text + "]");
    if (c.value) {
      EXPECT_EQ(StrToInt(c.text), *c.value);
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError);
    }
  }
}

// The message keeps the spaces of the text, and an empty text leaves four apostrophes in a row.
TEST(StrToInt, RejectionQuotesTheWholeTextBetweenDoubledApostrophes) {
  struct Quote {
    std::string text;
    std::string message;
  } quotes[] = {
      {"abc", "''abc'' は整数ではありません"},
      {"", "'''' は整数ではありません"},
      {" 10 ", "'' 10 '' は整数ではありません"},
  };
  for (const Quote& q : quotes) {
    SCOPED_TRACE(q.text);
    try {
      StrToInt(q.text);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.message(), q.message);
    }
  }
}

}  // namespace
}  // namespace strivane
