#include "errors.h"

#include <cstring>
#include <new>
#include <string>

namespace strivane {
namespace {

// The message texts, in one place.
constexpr std::string_view kNotAnIntegerOpen = "''";
constexpr std::string_view kNotAnIntegerClose = "'' は整数ではありません";
constexpr std::string_view kDivByZero = "ゼロによる除算";
constexpr std::string_view kOutOfResources = "システム リソース不足です";
constexpr std::string_view kOutOfMemory = "メモリが足りません";
constexpr std::string_view kInvalidGraphic = "ビットマップ画像が無効です";
constexpr std::string_view kReadError = "ストリームからの読み取りエラー";
constexpr std::string_view kWriteError = "ストリームへの書き込みエラー";

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

std::string outOfResourcesMessage(int errorCode) {
  std::string text = errorCode != 0 ? systemErrorText(errorCode) : std::string();
  return text.empty() ? std::string(kOutOfResources) : text;
}

}  // namespace

EConvertError EConvertError::notAnInteger(std::string_view text) {
  return EConvertError(concat({kNotAnIntegerOpen, text, kNotAnIntegerClose}));
}

EDivByZero::EDivByZero() : Exception(std::string(kDivByZero)) {}

EOutOfResources::EOutOfResources(int errorCode)
    : Exception(outOfResourcesMessage(errorCode)) {}

EOutOfMemory::EOutOfMemory() : Exception(std::string(kOutOfMemory)) {}

EInvalidGraphic::EInvalidGraphic() : Exception(std::string(kInvalidGraphic)) {}

EFOpenError::EFOpenError(std::string_view fullPath, int errorCode)
    : EStreamError(concat({"ファイル ", fullPath, " は開けません。 ",
                           trimmedSystemErrorText(errorCode), " "})) {}

EFCreateError::EFCreateError(std::string_view fullPath, int errorCode)
    : EStreamError(concat({"ファイル \"", fullPath, "\" を作成できません。",
                           trimmedSystemErrorText(errorCode)})) {}

EReadError::EReadError() : EStreamError(std::string(kReadError)) {}

EWriteError::EWriteError() : EStreamError(std::string(kWriteError)) {}

// The third placeholder of the format is always given an empty text.
EOSError::EOSError(int errorCode)
    : Exception(concat({"システム エラー。コード: ", std::to_string(errorCode), "。\r\n",
                        trimmedSystemErrorText(errorCode)})),
      errorCode_(errorCode) {}

namespace {

// strerror_r comes in two forms: the XSI one returns 0 and fills the
// buffer, the GNU one (which glibc gives C++ programs) returns the text,
// which may or may not be in the buffer. Overloads on the result take
// whichever this C library has; both are thread-safe, unlike strerror.
[[maybe_unused]] const char* textOf(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* textOf(const char* result, const char*) { return result; }

}  // namespace

std::string systemErrorText(int errorCode) {
  char buffer[256] = {};
  const char* text = textOf(strerror_r(errorCode, buffer, sizeof buffer), buffer);
  return text != nullptr ? std::string(text) : std::string();
}

std::string trimmedSystemErrorText(int errorCode) { return trimTrailingBlanksAndFullStops(systemErrorText(errorCode)); }

std::string trimTrailingBlanksAndFullStops(std::string text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::string errorText(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return errorBoxText(own->message());
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return errorBoxText(EOutOfMemory().message());
  return error.what();
}

std::string errorBoxText(std::string_view message) {
  std::string text(message);
  // In UTF-8 the last byte of a character above U+007F is a continuation
  // byte (0x80..0xBF), itself above '.', so the last byte decides.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

}  // namespace strivane
