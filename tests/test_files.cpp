/*
 * Moves whole files in and out of byte vectors, lists folders, and owns a temporary directory for
 * the length of a scope. Failures surface in different ways: the file helpers and the directory's
 * constructor throw, writeAll stops silently, and asUnprivilegedUser returns its own failures as
 * text, in the same string as the check's report.
 */
#include "tests/test_files.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace strivane::test {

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

void writeAll(int fd, const Bytes& bytes) {
  // A short write moves `done` on: if 4 of 10 bytes go out, the next call starts at byte 4 with 6
  // left.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "strivane-test-XXXXXX").string();
  // mkdtemp replaces the six X's inside `pattern` itself, so the string must be writable and names
  // the real directory only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // A directory left without write or search permission keeps its entries
  // from anyone but root: give them back to the owner first.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string asUnprivilegedUser(const std::filesystem::path& folder, const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  if (::chown(folder.c_str(), kNobody, kNoGroup) != 0) return "cannot hand the folder to nobody";
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "cannot fork";
  if (child == 0) {
    ::close(channel[0]);
    std::string report;
    // setuid comes last: once the user is nobody, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
      report = "cannot become nobody";
    } else {
      try {
        report = check();
      } catch (const std::exception& error) {
        report = std::string("unexpected exception: ") + error.what();
      }
    }
    const ssize_t ignored = ::write(channel[1], report.data(), report.size());
    static_cast<void>(ignored);
    // Skips the exit handlers and destructors the child inherited through fork, such as one that
    // would remove a scratch directory the parent still uses.
    std::_Exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[4096];
  // Ends when the child's exit closes the last write end; draining before waitpid keeps a report
  // larger than the pipe from blocking the child forever.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) report += "the unprivileged check ended abnormally";
  return report;
}

}  // namespace strivane::test
