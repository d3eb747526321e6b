#include "cli_test_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

#ifndef STRIVANE_CLI
#error "STRIVANE_CLI must name the strivane-cli executable"
#endif

namespace strivane::clitest {
namespace {

void put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

std::string fileText(const std::filesystem::path& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

BmpHeader palettedHeader(std::int32_t width, std::int32_t height, std::vector<Colour> table) {
  BmpHeader header;
  header.width = width;
  header.height = height;
  header.bitCount = 8;
  header.coloursUsed = static_cast<std::uint32_t>(table.size());
  header.colourTable = std::move(table);
  return header;
}

std::size_t rowStride(std::int32_t width, int bitsPerPixel) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

Bytes bmpFile(const BmpHeader& h, const Bytes& pixelArray) {
  const std::int32_t rows = h.height < 0 ? -h.height : h.height;
  const std::uint32_t imageSize = static_cast<std::uint32_t>(rowStride(h.width, h.bitCount) * rows);
  const std::uint32_t offBits = static_cast<std::uint32_t>(14 + h.infoSize + 4 * h.masks.size() +
                                                           4 * h.colourTable.size() + h.bytesBeforePixels);
  Bytes out;
  out.push_back('B');
  out.push_back('M');
  put32(out, offBits + imageSize);
  put32(out, 0);
  put32(out, offBits);
  put32(out, h.infoSize);
  put32(out, static_cast<std::uint32_t>(h.width));
  put32(out, static_cast<std::uint32_t>(h.height));
  put16(out, 1);
  put16(out, h.bitCount);
  put32(out, h.compression);
  put32(out, imageSize);
  put32(out, static_cast<std::uint32_t>(h.xPelsPerMeter));
  put32(out, static_cast<std::uint32_t>(h.yPelsPerMeter));
  put32(out, h.coloursUsed);
  put32(out, h.coloursImportant);
  // The rest of a larger info header: masks, colour space and the like, zero.
  out.resize(14 + h.infoSize, 0);
  for (std::uint32_t mask : h.masks) put32(out, mask);
  for (Colour colour : h.colourTable) {
    out.push_back(blueOf(colour));
    out.push_back(greenOf(colour));
    out.push_back(redOf(colour));
    out.push_back(0);
  }
  out.resize(out.size() + h.bytesBeforePixels, 0x5A);
  out.insert(out.end(), pixelArray.begin(), pixelArray.end());
  return out;
}

Bytes pixelArrayOf(const Rows& rows, int bitsPerPixel, bool topDown) {
  const std::int32_t width = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  const std::size_t stride = rowStride(width, bitsPerPixel);
  Bytes out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<Colour>& row = rows[topDown ? i : rows.size() - 1 - i];
    const std::size_t start = out.size();
    for (Colour colour : row) {
      out.push_back(blueOf(colour));
      out.push_back(greenOf(colour));
      out.push_back(redOf(colour));
      if (bitsPerPixel == 32) out.push_back(0);
    }
    out.resize(start + stride, 0);
  }
  return out;
}

Bytes bmpOf(const Rows& rows, int bitsPerPixel, bool topDown, std::uint32_t coloursImportant) {
  BmpHeader header;
  header.width = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
  header.height = static_cast<std::int32_t>(rows.size()) * (topDown ? -1 : 1);
  header.bitCount = static_cast<std::uint16_t>(bitsPerPixel);
  header.coloursImportant = coloursImportant;
  return bmpFile(header, pixelArrayOf(rows, bitsPerPixel, topDown));
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "strivane-cli-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

RunResult runCli(const std::vector<std::string>& args) {
  const ScratchDirectory capture;
  const std::string outPath = (capture / "stdout").string();
  const std::string errPath = (capture / "stderr").string();

  std::vector<std::string> arguments{STRIVANE_CLI};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The environment without any locale setting, then the C locale.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("LC_", 0) == 0 || variable.rfind("LANG", 0) == 0) continue;
    environment.push_back(variable);
  }
  environment.push_back("LC_ALL=C");
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot run strivane-cli: ") + std::strerror(spawned));

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = fileText(outPath);
  result.err = fileText(errPath);
  return result;
}

}  // namespace strivane::clitest
