// Test helpers for files: whole-file reads and writes, a scratch directory,
// and running a check as a user whom permissions bind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace strivane::test {

using Bytes = std::vector<std::uint8_t>;

// Every byte of the file at `path`, read to its end (a FIFO until its
// writer closes it). Throws std::runtime_error when it cannot be opened.
Bytes readFile(const std::filesystem::path& path);

// Makes or empties the file at `path` (or opens the FIFO there) and writes
// `bytes`. Throws std::runtime_error when a step fails.
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// Writes `bytes` to descriptor `fd`, going on after short writes; stops at
// the first failure (its reader gone) and tells nothing of it.
void writeAll(int fd, const Bytes& bytes);

// The names of the entries in `folder`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

// A fresh directory, removed with everything in it at the end of its
// scope, also when a test has left it read-only. Throws std::runtime_error
// when no directory can be made.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> names() const { return namesIn(path_); }

 private:
  std::filesystem::path path_;
};

// The user and group that own nothing: permissions bind them.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// Runs `check` as a user whom permissions bind, and returns what it
// reports ("" when all is well). Permissions do not bind root, and the
// tests run as root in CI: there `check` runs in a child process that
// first becomes nobody, and `folder` is handed to nobody beforehand.
// Anyone else runs it in this process.
std::string asUnprivilegedUser(const std::filesystem::path& folder, const std::function<std::string()>& check);

}  // namespace strivane::test
