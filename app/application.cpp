#include "app/application.h"

#include <QIcon>
#include <QMessageBox>
#include <new>
#include <optional>
#include <string>

#include "errors/errors.h"

namespace strivane::app {
namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 256};

QIcon applicationIcon() {
  QIcon icon;
  for (int size : kIconSizes) {
    icon.addFile(QStringLiteral(":/strivane/icon-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

QString applicationTitleFor(const QString& path) {
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return name;
  // The first character keeps its case, also when it lies outside the Basic
  // Multilingual Plane and takes two UTF-16 units.
  const qsizetype firstLength = name.front().isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(firstLength) + name.mid(firstLength).toLower();
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  title_ = applicationTitleFor(applicationFilePath());
  setApplicationVersion(QStringLiteral(STRIVANE_VERSION));
  setDesktopFileName(QStringLiteral("strivane"));
  setWindowIcon(applicationIcon());
}

Application& Application::current() { return *static_cast<Application*>(instance()); }

void Application::runCommand(const std::function<void()>& command,
                             const std::function<void()>& refresh) {
  std::optional<std::string> failure;
  try {
    command();
  } catch (const Exception& error) {
    failure = error.message();
  } catch (const std::bad_alloc&) {
    failure = EOutOfMemory().message();
  } catch (const std::exception& error) {
    // Not one of the program's own errors (a thread that could not be
    // started, say): still shown, never allowed to end the program.
    failure = error.what();
  }
  refresh();
  if (failure) showErrorBox(*failure);
}

void Application::showErrorBox(std::string_view message) {
  const std::string text = errorBoxText(message);
  QMessageBox box(QMessageBox::Critical, title_,
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::Ok, activeWindow());
  // A file name may contain markup; it is shown as typed.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace strivane::app
