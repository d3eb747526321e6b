// Strivane's error classes: every failure a command can meet, each carrying
// the exact message the error box shows (UTF-8).
//
// Errors are thrown in the core and caught once: by the window's application
// handler and by the command-line tool. No command catches one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace strivane {

// The root of the hierarchy. Each error carries the message the user sees
// and, where the message alone would not tell a developer which field or
// limit failed, a reason for reports and logs.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
  // The message, UTF-8 encoded.
  const std::string& message() const { return message_; }
  // Why, in a few English words for developers ("bits per pixel 7"); empty
  // when the message says it all.
  const std::string& reason() const { return reason_; }
  // The message, then the reason in brackets when there is one.
  const char* what() const noexcept override { return described_.empty() ? message_.c_str() : described_.c_str(); }
  void setReason(std::string reason) {
    reason_ = std::move(reason);
    described_ = reason_.empty() ? std::string() : message_ + " [" + reason_ + "]";
  }

 private:
  std::string message_;
  std::string reason_;
  std::string described_;
};

// `error` with its reason set: throw withReason(EOSError(EINVAL), "...").
template <typename Error>
Error withReason(Error error, std::string reason) {
  error.setReason(std::move(reason));
  return error;
}

// A field's text is not an integer: "''abc'' は整数ではありません".
class EConvertError : public Exception {
 public:
  // `text` is the field's whole text, unchanged.
  static EConvertError notAnInteger(std::string_view text);
  using Exception::Exception;
};

// Integer division by zero: "ゼロによる除算".
class EDivByZero : public Exception {
 public:
  EDivByZero();
};

// The graphics layer could not do what a drawing operation needed.
class EOutOfResources : public Exception {
 public:
  // The system's text for `errorCode`, unchanged; "システム リソース不足です"
  // when there is no code (0) or no text for it.
  explicit EOutOfResources(int errorCode = 0);
};

// Memory cannot be allocated: "メモリが足りません".
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory();
};

// The file is not a valid bitmap: "ビットマップ画像が無効です".
class EInvalidGraphic : public Exception {
 public:
  EInvalidGraphic();
};

// Stream failures.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A file cannot be opened for reading:
// "ファイル <full path> は開けません。 <system text> " (ends in a blank).
class EFOpenError : public EStreamError {
 public:
  EFOpenError(std::string_view fullPath, int errorCode);
};

// A file cannot be created: "ファイル "<full path>" を作成できません。<system text>".
class EFCreateError : public EStreamError {
 public:
  EFCreateError(std::string_view fullPath, int errorCode);
};

// A read ended early: "ストリームからの読み取りエラー".
class EReadError : public EStreamError {
 public:
  EReadError();
};

// The system took fewer bytes than were given: "ストリームへの書き込みエラー".
class EWriteError : public EStreamError {
 public:
  EWriteError();
};

// The operating system could not make a picture and reported `errorCode`:
// "システム エラー。コード: <code>。\r\n<system text>".
class EOSError : public Exception {
 public:
  explicit EOSError(int errorCode);
  int errorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

// The operating system's own text for an error number (errno), as the
// current locale words it; empty when it has none.
std::string systemErrorText(int errorCode);

// systemErrorText() trimmed by trimTrailingBlanksAndFullStops(), the form
// the file and system error messages quote.
std::string trimmedSystemErrorText(int errorCode);

// `text` without its trailing characters U+0000..U+0020 and ".".
std::string trimTrailingBlanksAndFullStops(std::string text);

// The one-line text a program prints for an error that ended a command:
// the error box's text for Strivane's own errors (and for running out of
// memory), a plain description for anything else.
std::string errorText(const std::exception& error);

// The text the error box shows for `message`: the message with "." appended
// when it is not empty and the code of its last character is above that of
// "." (U+002E).
std::string errorBoxText(std::string_view message);

}  // namespace strivane
