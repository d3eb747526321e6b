/*
 * Runs the command-line tool as a child process for tests and gathers its exit status, peak memory
 * and output. The constructor prepares arguments, environment and capture files, then forks, and
 * the child applies the redirections, limits and user before exec. The parent keeps the child in
 * pid_, which wait() sets to -1 once it has reaped it. The destructor kills and reaps a child that
 * was not waited for.
 */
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

std::string fileText(const std::filesystem::path& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

CliRun::CliRun(const std::vector<std::string>& args, const RunSetup& setup) {
  const std::string outPath = setup.output.empty() ? (capture_ / "stdout").string() : setup.output;
  const std::string errPath = (capture_ / "stderr").string();

  std::vector<std::string> arguments{STRIVANE_CLI};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of arguments, so that vector must not change from here
  // until exec.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The environment without any locale setting, then the C locale.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // The LANG prefix also drops LANGUAGE.
    if (variable.rfind("LC_", 0) == 0 || variable.rfind("LANG", 0) == 0) continue;
    // The name keeps its '=', so an added FOO=2 replaces an inherited FOO=1 but leaves FOOBAR=1
    // alone.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    const bool replaced = std::any_of(setup.environment.begin(), setup.environment.end(),
                                      [&](const std::string& added) { return added.starts_with(name); });
    if (!replaced) environment.push_back(variable);
  }
  const auto sets = [&](const std::string& name) {
    return std::any_of(setup.environment.begin(), setup.environment.end(),
                       [&](const std::string& added) { return added.starts_with(name + "="); });
  };
  if (!sets("LC_ALL")) environment.push_back("LC_ALL=C");
  // The build's message catalogs, for a run in another language.
  if (!sets("STRIVANE_LOCALEDIR")) environment.push_back("STRIVANE_LOCALEDIR=" STRIVANE_BUILD_LOCALEDIR);
  environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // The capture files are made here, writable by all, so that a run as
  // another user can write them too.
  for (const std::string& path : {outPath, errPath}) {
    // A caller's output path is used as it stands and must already exist, since the child opens it
    // without O_CREAT.
    if (path == setup.output || (path == errPath && !setup.terminal.empty())) continue;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot make " + path);
    ::fchmod(fd, 0666);
    ::close(fd);
  }
  if (setup.user) ::chmod(capture_.path().c_str(), 0777);

  // Between fork and exec only async-signal-safe calls.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  // Everything below runs in the child and must end in exec or _exit; a failed redirection exits
  // with 126, a failed exec with 127.
  if (pid_ > 0) return;
  const auto into = [](const char* path, int flags, int fd) {
    const int opened = ::open(path, flags);
    if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(126);
    // If the descriptor was free, open may return fd itself, and closing it would undo the
    // redirection.
    if (opened != fd) ::close(opened);
  };
  into(setup.input.c_str(), O_RDONLY, 0);
  into(outPath.c_str(), O_WRONLY, 1);
  if (setup.terminal.empty()) {
    into(errPath.c_str(), O_WRONLY, 2);
  } else {
    // The first terminal a session leader opens becomes its controlling one.
    if (::setsid() < 0) ::_exit(126);
    into(setup.terminal.c_str(), O_RDWR, 2);
  }
  // Closing comes after the redirections, because an earlier open could take a freed number again.
  for (const int fd : setup.closed) ::close(fd);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // Soft and hard limits are equal, so an unprivileged tool cannot raise its own.
  if (setup.fileSizeLimit) {
    const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (setup.addressSpaceLimit) {
    const rlimit limit{*setup.addressSpaceLimit, *setup.addressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (setup.user) {
    // Groups and gid go first, since setuid gives up the privilege needed to change them.
    if (::setgroups(setup.groups.size(), setup.groups.data()) != 0 || ::setgid(setup.group) != 0 ||
        ::setuid(*setup.user) != 0) {
      ::_exit(126);
    }
  }
  // Signals the test process ignores or blocks are the tool's defaults.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals and the mask survive exec, so they are reset here.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) ::signal(signal, SIG_DFL);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

CliRun::~CliRun() {
  // The check also keeps kill from getting -1, which would signal every process it may.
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
  // Call this once: with pid_ at -1, wait4 would wait for any child.
  while (::wait4(pid_, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  pid_ = -1;
  RunResult result;
  result.peakKiB = usage.ru_maxrss;
  // Exit code 3 gives status 3 and signal 0; death by SIGKILL gives status -1 and signal 9.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  // With output sent elsewhere no stdout capture exists, and result.out stays empty.
  if (std::filesystem::exists(capture_ / "stdout")) result.out = fileText(capture_ / "stdout");
  if (std::filesystem::exists(capture_ / "stderr")) result.err = fileText(capture_ / "stderr");
  return result;
}

RunResult runCli(const std::vector<std::string>& args, const RunSetup& setup) { return CliRun(args, setup).wait(); }

}  // namespace strivane::clitest
