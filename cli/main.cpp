// strivane-cli: the stripe transform from the command line.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "file/file.h"

int main(int argc, char** argv) {
  strivane::cli::openStandardDescriptors();
  strivane::removeUnfinishedSavesOnSignals();
  strivane::setSaveWarningHandler([](const std::string& warning) { strivane::cli::printSaveWarning(stderr, warning); });
  // The system's error texts in the user's language, as the window shows them.
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  return strivane::cli::run(args, stdout, stderr);
}
