#include "errors/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace strivane {
namespace {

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
  EXPECT_EQ(EConvertError::notAnInteger("").message(), "'''' は整数ではありません");
  EXPECT_EQ(EDivByZero().message(), "ゼロによる除算");
  EXPECT_EQ(EOutOfMemory().message(), "メモリが足りません");
  EXPECT_EQ(EOutOfResources().message(), "システム リソース不足です");
  EXPECT_EQ(EInvalidGraphic().message(), "ビットマップ画像が無効です");
  EXPECT_EQ(EReadError().message(), "ストリームからの読み取りエラー");
  EXPECT_EQ(EWriteError().message(), "ストリームへの書き込みエラー");

  const std::string noFile = trimmedSystemErrorText(ENOENT);
  ASSERT_FALSE(noFile.empty());
  EXPECT_EQ(EFOpenError("/tmp/x.bmp", ENOENT).message(), "ファイル /tmp/x.bmp は開けません。 " + noFile + " ");
  EXPECT_EQ(EFCreateError("/tmp/x.bmp", ENOENT).message(), "ファイル \"/tmp/x.bmp\" を作成できません。" + noFile);
  EXPECT_EQ(EOSError(EINVAL).message(),
            "システム エラー。コード: " + std::to_string(EINVAL) + "。\r\n" + trimmedSystemErrorText(EINVAL));
}

TEST(ErrorMessages, OpenErrorNeverGetsAFullStop) {
  const std::string message = EFOpenError("/no/such", ENOENT).message();
  EXPECT_EQ(errorBoxText(message), message);
}

TEST(SystemErrorText, TrimsTrailingBlanksAndFullStops) {
  for (int code : {ENOENT, EACCES, ENOMEM, EINVAL, ENOSPC}) {
    SCOPED_TRACE(code);
    const std::string text = trimmedSystemErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_GT(static_cast<unsigned char>(text.back()), 0x20);
  }
}

}  // namespace
}  // namespace strivane
