// The application object of the window program: its title, version and
// icon, and the one error handler through which every command runs.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <string_view>

namespace strivane::app {

// The application title for the executable at `path`: the name after the
// last "/", cut at its first ".", every character after the first in lower
// case ("/opt/PHOTO.TOOL.BIN" gives "Photo"). Empty when nothing is left.
QString applicationTitleFor(const QString& path);

class Application : public QApplication {
 public:
  // Derives the title from the running executable's path, sets the version
  // 1.0.0.0 and the icon, which every window of the program shows.
  Application(int& argc, char** argv);

  // The title derived at construction: the caption of the error box only.
  const QString& title() const { return title_; }

  // The application's error handler, the one place where errors are caught.
  // Runs `command`, then `refresh` whatever the outcome, so that the window
  // shows what a failed command had already painted; then, if the command
  // failed, shows the error box. Nothing escapes: Qt never sees an
  // exception leave a slot, and the program goes on.
  void runCommand(const std::function<void()>& command, const std::function<void()>& refresh);

  // The error box: modal for the whole application, owned by the active
  // window, caption title(), the stop icon, one OK button, and `message`
  // (UTF-8) as errorBoxText() words it. Returns when the box is dismissed.
  void showErrorBox(std::string_view message);

  // The running Application; requires one to exist.
  static Application& current();

 private:
  QString title_;
};

}  // namespace strivane::app
