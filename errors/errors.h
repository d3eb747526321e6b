// Strivane's error classes: every failure a command can meet, each carrying
// the exact message the error box shows (UTF-8).
//
// Errors are thrown in the core and caught once: by the window's application
// handler and by the command-line tool. No command catches one.
//
// The window shows message(). Every other program shows userText(), one
// line in English, or in the user's language where Strivane's message
// catalog has one (openMessageCatalog()), after the subject: the field or
// file the failure concerns. In Japanese, the text of each failure the
// window also has is the window's own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace strivane {

// What a failure concerns, for the programs that name it: one of the
// window's fields ("period", "gap", "thickness", "red", "green", "blue"), or
// a file, by the name it was given.
struct Subject {
  enum class Kind : std::uint8_t { None, Field, File };
  Kind kind = Kind::None;
  std::string name;
};

// The root of the hierarchy. Each error carries the message the user sees
// and, where the message alone would not tell a developer which field or
// limit failed, a reason for reports and logs.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
  // What the failure concerns; Kind::None when the thrower did not know.
  const Subject& subject() const { return subject_; }
  // Names what the failure concerns, unless it is named already.
  void setSubject(Subject subject) {
    if (subject_.kind == Subject::Kind::None) subject_ = std::move(subject);
  }
  // The message for programs other than the window: one line, without the
  // subject, in the catalog's language (see the file comment). English
  // texts carry the reason where it tells the user more.
  virtual std::string userText() const;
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
  Subject subject_;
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
  std::string userText() const override;

 private:
  EConvertError(const std::string& message, std::string_view text) : Exception(message), text_(text) {}
  std::string text_;
};

// Integer division by zero: "ゼロによる除算".
class EDivByZero : public Exception {
 public:
  // `divisor`: what came to zero, for messages outside the window ("0").
  explicit EDivByZero(std::string divisor = "0");
  std::string userText() const override;

 private:
  std::string divisor_;
};

// The graphics layer could not do what a drawing operation needed.
class EOutOfResources : public Exception {
 public:
  // The system's text for `errorCode`, unchanged; "システム リソース不足です"
  // when there is no code (0) or no text for it.
  explicit EOutOfResources(int errorCode = 0);
  std::string userText() const override;

 private:
  int errorCode_;
};

// Memory cannot be allocated: "メモリが足りません".
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory();
  std::string userText() const override;
};

// The file is not a valid bitmap: "ビットマップ画像が無効です".
class EInvalidGraphic : public Exception {
 public:
  EInvalidGraphic();
  std::string userText() const override;
};

// Stream failures.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A file cannot be opened for reading:
// "ファイル <full path> は開けません。 <system text> " (ends in a blank).
// A file that cannot be opened or created.
class EFileError : public EStreamError {
 public:
  int errorCode() const { return errorCode_; }
  const std::string& fullPath() const { return fullPath_; }

 protected:
  EFileError(const std::string& message, std::string_view fullPath, int errorCode)
      : EStreamError(message), fullPath_(fullPath), errorCode_(errorCode) {}

 private:
  std::string fullPath_;
  int errorCode_;
};

class EFOpenError : public EFileError {
 public:
  EFOpenError(std::string_view fullPath, int errorCode);
  std::string userText() const override;
};

// A file cannot be created: "ファイル "<full path>" を作成できません。<system text>".
class EFCreateError : public EFileError {
 public:
  EFCreateError(std::string_view fullPath, int errorCode);
  std::string userText() const override;
};

// A read ended early: "ストリームからの読み取りエラー".
class EReadError : public EStreamError {
 public:
  EReadError();
  std::string userText() const override;
};

// The system took fewer bytes than were given: "ストリームへの書き込みエラー".
class EWriteError : public EStreamError {
 public:
  EWriteError();
  // With the system's text for `errorCode` as its reason; "the system took
  // no bytes" when there is no code (0).
  static EWriteError ofSystem(int errorCode);
  std::string userText() const override;
};

// The operating system could not make a picture and reported `errorCode`:
// "システム エラー。コード: <code>。\r\n<system text>".
class EOSError : public Exception {
 public:
  explicit EOSError(int errorCode);
  int errorCode() const { return errorCode_; }
  std::string userText() const override;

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

// ---------------------------------------------------------------------------
// Messages outside the window.

// The domain of Strivane's message catalog (strivane.mo).
inline constexpr const char* kMessageDomain = "strivane";

// Makes the catalogs under `localeDir` (localeDir/LANG/LC_MESSAGES/
// strivane.mo) the ones userText() and translated() read, in UTF-8. Only
// the message category of the program's locale (setlocale) chooses the
// language; a program that never sets one speaks English, and so does a
// program that never calls this, whatever catalogs are installed.
void openMessageCatalog(const std::string& localeDir);

// `english` in the catalog's language, or unchanged. The words of a
// message only: a library's own text is never passed through.
std::string translated(const char* english);

// translated() as a C string that lives as long as the program, taken
// without allocating: for a C library's callbacks, which no exception may
// cross.
const char* translatedText(const char* english) noexcept;

// True when the catalog in use translates Strivane's messages.
bool messagesTranslated();

// `pattern` with each "{1}", "{2}", ... replaced by the argument of that
// number; translations may reorder them.
std::string fillIn(std::string_view pattern, std::initializer_list<std::string_view> arguments);

// `name` fit for a one-line message: control characters and backslashes
// escaped as C does ("new\nline.bmp", "\x1b"), everything else unchanged.
std::string escapedName(std::string_view name);

// The text the error box shows for `message`: the message with "." appended
// when it is not empty and the code of its last character is above that of
// "." (U+002E).
std::string errorBoxText(std::string_view message);

}  // namespace strivane
