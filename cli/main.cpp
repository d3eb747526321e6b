// strivane-cli: the stripe transform from the command line.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "errors/errors.h"
#include "file/file.h"

namespace {

// Where the message catalogs are: those STRIVANE_LOCALEDIR names (a build's
// own, for its tests); else those installed beside the tool, in
// share/locale of the prefix it runs from (/usr/bin/strivane-cli:
// /usr/share/locale), wherever that prefix is; else the configured folder.
std::string localeDirectory() {
  const char* named = std::getenv("STRIVANE_LOCALEDIR");
  if (named != nullptr && *named != '\0') return named;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = program.parent_path().parent_path() / "share" / "locale";
    if (std::filesystem::is_directory(beside, error)) return beside.string();
  }
  return STRIVANE_LOCALEDIR;
}

}  // namespace

int main(int argc, char** argv) {
  strivane::cli::openStandardDescriptors();
  strivane::removeUnfinishedSavesOnSignals();
  strivane::setSaveWarningHandler([](const std::string& warning) { strivane::cli::printSaveWarning(stderr, warning); });
  // Messages and the system's error texts in the user's language.
  std::setlocale(LC_ALL, "");
  strivane::openMessageCatalog(localeDirectory());
  const std::vector<std::string> args(argv + 1, argv + argc);
  return strivane::cli::run(args, stdout, stderr);
}
