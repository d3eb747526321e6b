#include "cli_test_files.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

CliRun::CliRun(const std::vector<std::string>& args, const RunSetup& setup) {
  const std::string outPath = setup.output.empty() ? (capture_ / "stdout").string() : setup.output;
  const std::string errPath = (capture_ / "stderr").string();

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
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(setup.environment.begin(), setup.environment.end(),
                                      [&](const std::string& added) { return added.starts_with(name); });
    if (!replaced) environment.push_back(variable);
  }
  environment.push_back("LC_ALL=C");
  environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // The capture files are made here, writable by all, so that a run as
  // another user can write them too.
  for (const std::string& path : {outPath, errPath}) {
    if (path == setup.output) continue;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot make " + path);
    ::fchmod(fd, 0666);
    ::close(fd);
  }
  if (setup.user) ::chmod(capture_.path().c_str(), 0777);

  // Between fork and exec only async-signal-safe calls.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ > 0) return;
  const auto into = [](const char* path, int flags, int fd) {
    const int opened = ::open(path, flags);
    if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(126);
    if (opened != fd) ::close(opened);
  };
  into(setup.input.c_str(), O_RDONLY, 0);
  into(outPath.c_str(), O_WRONLY, 1);
  into(errPath.c_str(), O_WRONLY, 2);
  for (const int fd : setup.closed) ::close(fd);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (setup.fileSizeLimit) {
    const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (setup.addressSpaceLimit) {
    const rlimit limit{*setup.addressSpaceLimit, *setup.addressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (setup.user) {
    if (::setgroups(setup.groups.size(), setup.groups.data()) != 0 || ::setgid(setup.group) != 0 ||
        ::setuid(*setup.user) != 0) {
      ::_exit(126);
    }
  }
  // Signals the test process ignores or blocks are the tool's defaults.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) ::signal(signal, SIG_DFL);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

CliRun::~CliRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
}

RunResult CliRun::wait() {
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid_, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  pid_ = -1;
  RunResult result;
  result.peakKiB = usage.ru_maxrss;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  if (std::filesystem::exists(capture_ / "stdout")) result.out = fileText(capture_ / "stdout");
  result.err = fileText(capture_ / "stderr");
  return result;
}

RunResult runCli(const std::vector<std::string>& args, const RunSetup& setup) { return CliRun(args, setup).wait(); }

}  // namespace strivane::clitest
