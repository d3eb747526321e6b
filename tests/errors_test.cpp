/*
 * Pins the exact wording of the error messages, in Japanese around the system's own text, and the
 * rules that shape it. System error text loses its trailing blanks and full stops before a message
 * embeds it, and errorBoxText() then decides from the last character whether to add a full stop. A
 * reason attached to an error shows up in what() but not in message().
 */
#include "errors/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace strivane {
namespace {

// The last character decides: '7' (U+0037) is above '.' (U+002E) and gains a full stop, while ')'
// (U+0029) and a line feed are not. In UTF-8 the Japanese case ends in a byte above 0x7F, which a
// signed char comparison would wrongly rank below '.'.
TEST(ErrorBoxText, AppendsAFullStopAfterCharactersAboveIt) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"abc", "abc."},
      {"ゼロによる除算", "ゼロによる除算."},
      {"ends in a digit 7", "ends in a digit 7."},
      {"already.", "already."},
      {"blank ", "blank "},
      {"bang!", "bang!"},
      {"comma,", "comma,"},
      {"paren)", "paren)"},
      {"slash/", "slash/."},  // '/' is U+002F, just above '.'
      {"line\r\n", "line\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(errorBoxText(c.message), c.shown);
  }
}

TEST(ErrorMessages, CarryTheExactTexts) {
  EXPECT_EQ(EConvertError::notAnInteger("abc").message(), "''abc'' は整数ではありません");
  // An empty input still gets both doubled quotes, hence four in a row.
  EXPECT_EQ(EConvertError::notAnInteger("").message(), "'''' は整数ではありません");
  EXPECT_EQ(EDivByZero().message(), "ゼロによる除算");
  EXPECT_EQ(EOutOfMemory().message(), "メモリが足りません");
  EXPECT_EQ(EOutOfResources().message(), "システム リソース不足です");
  EXPECT_EQ(EInvalidGraphic().message(), "ビットマップ画像が無効です");
  EXPECT_EQ(EReadError().message(), "ストリームからの読み取りエラー");
  EXPECT_EQ(EWriteError().message(), "ストリームへの書き込みエラー");

  // The tests run in the C locale, whose texts have no full stop to trim.
  EXPECT_EQ(EFOpenError("/tmp/x.bmp", ENOENT).message(),
            "ファイル /tmp/x.bmp は開けません。 No such file or directory ");
  EXPECT_EQ(EFCreateError("/tmp/x.bmp", ENOENT).message(),
            "ファイル \"/tmp/x.bmp\" を作成できません。No such file or directory");
  EXPECT_EQ(EOSError(EINVAL).message(), "システム エラー。コード: 22。\r\nInvalid argument");
}

// The open error ends in a blank (U+0020), which is below '.', so errorBoxText() leaves it alone.
TEST(ErrorMessages, OpenErrorNeverGetsAFullStop) {
  const std::string message = EFOpenError("/no/such", ENOENT).message();
  EXPECT_EQ(errorBoxText(message), message);
}

TEST(SystemErrorText, TrimsTrailingBlanksAndFullStops) {
  const struct {
    // A std::string, since a char pointer would lose everything after the NUL in "a\0 .".
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"Permission denied.", "Permission denied"},
      {"Keine Berechtigung. \n", "Keine Berechtigung"},
      {"Ende...\t\r\n", "Ende"},
      {std::string("a\0 .", 4), "a"},
      {"v1.2 failed", "v1.2 failed"},  // a full stop inside stays
      {"許可がありません。", "許可がありません。"},  // an ideographic full stop is not "."
      {" . ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimTrailingBlanksAndFullStops(c.text), c.trimmed);
  }
  EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
}

TEST(ErrorReasons, StayOutOfTheMessage) {
  const EOSError error = withReason(EOSError(EINVAL), "bits per pixel 7");
  EXPECT_EQ(error.message(), "システム エラー。コード: 22。\r\nInvalid argument");
  EXPECT_EQ(error.reason(), "bits per pixel 7");
  EXPECT_EQ(std::string(error.what()), error.message() + " [bits per pixel 7]");
  // With no reason attached, what() is the bare message, without brackets.
  EXPECT_EQ(std::string(EDivByZero().what()), "ゼロによる除算");
}

}  // namespace
}  // namespace strivane
