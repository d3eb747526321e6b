#include "errors.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#if __has_include(<libintl.h>)
#include <libintl.h>
#define STRIVANE_HAS_GETTEXT 1
#endif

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

// `text`, then the error's reason in brackets where the user reads English
// (the reasons are developers' English).
std::string withReasonFor(const Exception& error, std::string text) {
  if (!error.reason().empty() && !messagesTranslated()) text += " (" + error.reason() + ")";
  return text;
}

}  // namespace

// Messages outside the window. Each English text below is a key of the
// message catalog (po/); in Japanese each is the window's text.
std::string Exception::userText() const { return message(); }

EConvertError EConvertError::notAnInteger(std::string_view text) {
  return EConvertError(concat({kNotAnIntegerOpen, text, kNotAnIntegerClose}), text);
}

std::string EConvertError::userText() const { return fillIn(translated("'{1}' is not an integer"), {text_}); }

EDivByZero::EDivByZero(std::string divisor) : Exception(std::string(kDivByZero)), divisor_(std::move(divisor)) {}

std::string EDivByZero::userText() const { return fillIn(translated("{1} divides by zero"), {divisor_}); }

EOutOfResources::EOutOfResources(int errorCode)
    : Exception(outOfResourcesMessage(errorCode)), errorCode_(errorCode) {}

std::string EOutOfResources::userText() const {
  const std::string system = errorCode_ != 0 ? systemErrorText(errorCode_) : std::string();
  if (system.empty()) return withReasonFor(*this, translated("out of system resources"));
  return withReasonFor(*this, messagesTranslated() ? errorBoxText(system) : system);
}

EOutOfMemory::EOutOfMemory() : Exception(std::string(kOutOfMemory)) {}

std::string EOutOfMemory::userText() const { return withReasonFor(*this, translated("out of memory")); }

EInvalidGraphic::EInvalidGraphic() : Exception(std::string(kInvalidGraphic)) {}

std::string EInvalidGraphic::userText() const { return withReasonFor(*this, translated("not a valid bitmap")); }

EFOpenError::EFOpenError(std::string_view fullPath, int errorCode)
    : EFileError(concat({"ファイル ", fullPath, " は開けません。 ", trimmedSystemErrorText(errorCode), " "}), fullPath,
                 errorCode) {}

std::string EFOpenError::userText() const {
  return fillIn(translated("cannot open: {2}"), {escapedName(fullPath()), trimmedSystemErrorText(errorCode())});
}

EFCreateError::EFCreateError(std::string_view fullPath, int errorCode)
    : EFileError(concat({"ファイル \"", fullPath, "\" を作成できません。", trimmedSystemErrorText(errorCode)}), fullPath,
                 errorCode) {}

std::string EFCreateError::userText() const {
  return fillIn(translated("cannot create: {2}"), {escapedName(fullPath()), trimmedSystemErrorText(errorCode())});
}

EReadError::EReadError() : EStreamError(std::string(kReadError)) {}

std::string EReadError::userText() const { return withReasonFor(*this, translated("read error")); }

EWriteError::EWriteError() : EStreamError(std::string(kWriteError)) {}

EWriteError EWriteError::ofSystem(int errorCode) {
  const std::string system = errorCode != 0 ? trimmedSystemErrorText(errorCode) : std::string();
  return withReason(EWriteError(), system.empty() ? "the system took no bytes" : system);
}

std::string EWriteError::userText() const {
  // In English the system's cause says it best: "cannot write: No space
  // left on device".
  if (!reason().empty() && !messagesTranslated()) return "cannot write: " + reason();
  return withReasonFor(*this, translated("write error"));
}

// The third placeholder of the format is always given an empty text.
EOSError::EOSError(int errorCode)
    : Exception(concat({"システム エラー。コード: ", std::to_string(errorCode), "。\r\n",
                        trimmedSystemErrorText(errorCode)})),
      errorCode_(errorCode) {}

std::string EOSError::userText() const {
  // In English a picture too large to hold is plainly out of memory; the
  // window's text names the system error.
  if (errorCode_ == ENOMEM && !messagesTranslated()) return withReasonFor(*this, translated("out of memory"));
  return withReasonFor(*this, fillIn(translated("system error {1}: {2}"),
                                     {std::to_string(errorCode_), trimmedSystemErrorText(errorCode_)}));
}

namespace {

// Set once a program opens the catalog. gettext would otherwise find an
// installed catalog in its default folder (/usr/share/locale) for any
// program of the prefix, the window and the Python module included, which
// speak only English.
std::atomic<bool> catalogOpened{false};

}  // namespace

void openMessageCatalog(const std::string& localeDir) {
#ifdef STRIVANE_HAS_GETTEXT
  bindtextdomain(kMessageDomain, localeDir.c_str());
  bind_textdomain_codeset(kMessageDomain, "UTF-8");
  catalogOpened = true;
#else
  static_cast<void>(localeDir);
#endif
}

std::string translated(const char* english) { return translatedText(english); }

const char* translatedText(const char* english) noexcept {
#ifdef STRIVANE_HAS_GETTEXT
  if (catalogOpened) return dgettext(kMessageDomain, english);
#endif
  return english;
}

bool messagesTranslated() {
  static constexpr const char* kProbe = "out of memory";
  return translated(kProbe) != kProbe;
}

std::string fillIn(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::size_t close = i + 2;
    if (pattern[i] == '{' && close < pattern.size() && pattern[close] == '}' && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9' && static_cast<std::size_t>(pattern[i + 1] - '1') < arguments.size()) {
      out += arguments.begin()[pattern[i + 1] - '1'];
      i = close;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string escapedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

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
