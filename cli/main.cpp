// strivane-cli: the stripe transform from the command line.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "errors/errors.h"
#include "file/file.h"

int main(int argc, char** argv) {
  strivane::cli::openStandardDescriptors();
  strivane::removeUnfinishedSavesOnSignals();
  strivane::setSaveWarningHandler([](const std::string& warning) { strivane::cli::printSaveWarning(stderr, warning); });
  // Messages and the system's error texts in the user's language: the
  // catalogs installed with the tool, or those STRIVANE_LOCALEDIR names (a
  // build's own, for its tests).
  std::setlocale(LC_ALL, "");
  const char* localeDir = std::getenv("STRIVANE_LOCALEDIR");
  strivane::openMessageCatalog(localeDir != nullptr && *localeDir != '\0' ? localeDir : STRIVANE_LOCALEDIR);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return strivane::cli::run(args, stdout, stderr);
}
