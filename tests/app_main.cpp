// The window tests' entry point: one Application for the whole run, on Qt's
// offscreen platform unless another platform is asked for.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include "app/application.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform tells of every dialog that it cannot size by its
// hints; nothing a test needs to see.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  defaultHandler = qInstallMessageHandler(quietOffscreen);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  strivane::app::Application application(argc, argv);
  return RUN_ALL_TESTS();
}
