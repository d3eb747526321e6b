#include "file/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "errors/errors.h"

namespace strivane {
namespace {

// The permissions a newly created file gets: 0666 less the umask. Read from
// /proc so that the process umask is never changed, not even for a moment.
mode_t newFileMode() {
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// ---------------------------------------------------------------------------
// Named new files: ".strivane-<pid>-<random>" in the target's folder.

constexpr std::string_view kNewFilePrefix = ".strivane-";

// Symbolic links followed in a row before giving up, as the kernel does.
constexpr int kMaxLinksFollowed = 40;

// Random letters make a name no other save picks; six of 62 kinds give
// 5.7e10 names.
constexpr int kRandomLetters = 6;

std::string newFileName() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, kRandomLetters> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    // No entropy source: the clock and a counter still differ per call.
    static std::atomic<unsigned> counter{0};
    const unsigned seed = static_cast<unsigned>(::clock()) * 2654435761u + counter++;
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<unsigned char>(seed >> (4 * i));
  }
  std::string name(kNewFilePrefix);
  name += std::to_string(::getpid()) + "-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// The pid in a name newFileName() made; 0 for any other name.
pid_t creatorOf(std::string_view name) {
  if (!name.starts_with(kNewFilePrefix)) return 0;
  name.remove_prefix(kNewFilePrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// A write lock held on a new file for as long as its save runs: its
// creator's end releases it however the creator ended, so a file whose lock
// can be taken belongs to no running save, whatever pid namespace the
// creator ran in.
bool lockNewFile(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Removes the named new files that saves into `folder` left behind when
// their process was killed: the creator's pid names no process, the file is
// the user's own, and no one holds its lock. Each folder (`path`, the file
// it is) is swept once per process; a folder that cannot be listed is left
// alone.
void removeStaleNewFiles(int folder, const std::string& path) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) return;
  static std::mutex mutex;
  static std::set<std::tuple<std::string, dev_t, ino_t>> swept;
  {
    const std::lock_guard lock(mutex);
    if (!swept.insert({path, status.st_dev, status.st_ino}).second) return;
  }
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const pid_t creator = creatorOf(entry->d_name);
    if (creator <= 0 || ::kill(creator, 0) == 0 || errno != ESRCH) continue;
    const FileDescriptor file(::openat(listed, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) continue;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
    if (!lockNewFile(file.get(), F_RDLCK)) continue;
    ::unlinkat(listed, entry->d_name, 0);
  }
  ::closedir(entries);
}

// ---------------------------------------------------------------------------
// The named new files of saves in progress, for the signal handler: a
// fixed table, since a handler may neither lock nor allocate. A slot is
// free, being filled or emptied, or ready (its folder and name valid).

enum SlotState : int { kFree, kBusy, kReady };

// Each save names one new file at a time, and no program runs more saves
// at once than the tool's 1024 jobs; a save that finds no slot still
// works, its file then left for the next run to remove.
constexpr std::size_t kPendingSlots = 1024;
// ".strivane-" and a pid of up to 10 digits, "-", 6 letters, and a NUL.
constexpr std::size_t kMaxNewFileName = 32;

struct PendingFile {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[kMaxNewFileName] = {};
};
PendingFile pendingFiles[kPendingSlots];

int addPending(int folder, const std::string& name) {
  if (name.size() >= kMaxNewFileName) return -1;
  for (std::size_t i = 0; i < kPendingSlots; ++i) {
    int expected = kFree;
    if (!pendingFiles[i].state.compare_exchange_strong(expected, kBusy)) continue;
    pendingFiles[i].folder = folder;
    std::memcpy(pendingFiles[i].name, name.c_str(), name.size() + 1);
    pendingFiles[i].state.store(kReady, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void dropPending(int slot) {
  if (slot < 0) return;
  pendingFiles[slot].state.store(kBusy);
  pendingFiles[slot].folder = -1;
  pendingFiles[slot].state.store(kFree, std::memory_order_release);
}

constexpr int kSignalsThatEnd[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Only async-signal-safe calls: unlinkat, pthread_sigmask, raise.
void removePendingAndEnd(int signal) {
  for (PendingFile& file : pendingFiles) {
    if (file.state.load(std::memory_order_acquire) == kReady) ::unlinkat(file.folder, file.name, 0);
  }
  // SA_RESETHAND has restored the default action: raised again once
  // unblocked, the signal ends the process as it would have.
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal);
}

std::mutex warningMutex;
std::function<void(const std::string&)> warningHandler;

std::string systemText(int errorCode) { return trimmedSystemErrorText(errorCode); }

// The file `path` names once its symbolic links are followed to the end:
// the resolved path of an existing file (or `path` itself where it has
// none, as /proc's links to pipes), the name a dangling link points to.
std::string finalTarget(const std::string& path, const std::string& fullPath) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
  if (::stat(path.c_str(), &status) == 0) {
    std::string resolved = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
    }
    return resolved;
  }
  if (errno == ELOOP) throw EFCreateError(fullPath, ELOOP);
  // Dangling: each link's text read in turn, relative ones from the folder
  // of the link, up to the name that does not exist.
  std::string current = path;
  for (int followed = 0;; ++followed) {
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    if (followed == kMaxLinksFollowed) throw EFCreateError(fullPath, ELOOP);
    std::string link(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1, '\0');
    ssize_t got = 0;
    while ((got = ::readlink(current.c_str(), link.data(), link.size())) == static_cast<ssize_t>(link.size())) {
      link.resize(2 * link.size());  // the link grew since lstat
    }
    if (got <= 0) throw EFCreateError(fullPath, got < 0 ? errno : ENOENT);
    link.resize(static_cast<std::size_t>(got));
    current = link.front() == '/' ? link : folderOf(current) + "/" + link;
  }
}

std::string nameIn(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void setSaveWarningHandler(std::function<void(const std::string&)> handler) {
  const std::lock_guard lock(warningMutex);
  warningHandler = std::move(handler);
}

void removeUnfinishedSavesOnSignals() {
  for (const int signal : kSignalsThatEnd) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removePendingAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignalsThatEnd) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

ReplacingFileWriter::ReplacingFileWriter(const std::string& path, std::uint64_t size)
    : ReplacingFileWriter(path, std::optional<std::uint64_t>(size)) {}

ReplacingFileWriter::ReplacingFileWriter(const std::string& path)
    : ReplacingFileWriter(path, std::optional<std::uint64_t>()) {}

ReplacingFileWriter::ReplacingFileWriter(const std::string& path, std::optional<std::uint64_t> size)
    : fullPath_(fullPathOf(path)),
      target_(finalTarget(path, fullPath_)),
      name_(nameIn(target_)),
      size_(size.value_or(0)),
      sizeKnown_(size.has_value()) {
  struct stat status {};
  const bool exists = ::stat(target_.c_str(), &status) == 0;
  if (exists) {
    if (S_ISDIR(status.st_mode)) throw EFCreateError(fullPath_, EISDIR);
    // A file the user may not write is not replaced behind their back.
    if (::access(target_.c_str(), W_OK) != 0) throw EFCreateError(fullPath_, errno);
  }
  if (!exists || S_ISREG(status.st_mode)) {
    const std::string folder = folderOf(target_);
    folder_ = FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0) throw EFCreateError(fullPath_, errno);
    removeStaleNewFiles(folder_.get(), fullPathOf(folder));
    openNewFile(exists);
  }
  if (fd_.get() >= 0) {
    if (exists) {
      keepAttributesOf(status);
    } else {
      ::fchmod(fd_.get(), newFileMode());  // best effort: the data matter more than the mode
    }
    return;
  }

  // In place: a device or a pipe, or a writable file in a folder that takes
  // no new file (as any editor saves there, only not atomically).
  inPlace_ = true;
  folder_ = FileDescriptor();
  fd_ = FileDescriptor(::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (fd_.get() < 0) throw EFCreateError(fullPath_, errno);
  if (::fstat(fd_.get(), &status) != 0) throw EFCreateError(fullPath_, errno);
  positioned_ = S_ISREG(status.st_mode);
  if (positioned_ && sizeKnown_) reserve(size_);
}

// Room for the whole new file before any old byte changes; existing blocks
// are kept as they are (nothing is truncated until commit).
void ReplacingFileWriter::reserve(std::uint64_t size) {
  if (size == 0) return;
  if (const int error = ::posix_fallocate(fd_.get(), 0, static_cast<off_t>(size)); error != 0) {
    throw withReason(EWriteError(), systemText(error) + " (reserving " + std::to_string(size) + " bytes)");
  }
}

// Leaves fd_ open on the new file, or closed when the folder takes no new
// file but the existing one may be written in place.
void ReplacingFileWriter::openNewFile(bool exists) {
  bool unnamed = true;
#ifdef STRIVANE_TEST_HOOKS
  // Tests reach the named path on file systems that all allow O_TMPFILE.
  if (std::getenv("STRIVANE_TEST_NAMED_NEW_FILES") != nullptr) unnamed = false;
#endif
  int error = 0;
  if (unnamed) {
    fd_ = FileDescriptor(::openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    error = errno;
    // A file system without O_TMPFILE says so, or (older kernels) takes it
    // for opening the folder itself for writing.
    if (fd_.get() < 0 && (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)) unnamed = false;
  }
  while (!unnamed && fd_.get() < 0) {
    temporary_ = newFileName();
    // Known to the handler before it exists: a signal between the two
    // finds no file, never a file it does not know.
    pendingSlot_ = addPending(folder_.get(), temporary_);
    fd_ = FileDescriptor(
        ::openat(folder_.get(), temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    error = errno;
    if (fd_.get() >= 0) break;
    dropPending(std::exchange(pendingSlot_, -1));
    temporary_.clear();
    if (error != EEXIST) break;
  }
  if (fd_.get() >= 0) {
    lockNewFile(fd_.get(), F_WRLCK);
    return;
  }
  if (exists && (error == EACCES || error == EPERM)) return;
  throw EFCreateError(fullPath_, error);
}

// Owner and group first (changing them may clear the set-user-ID bits),
// then the extended attributes (an access ACL sets the permission bits),
// then the permissions themselves.
void ReplacingFileWriter::keepAttributesOf(const struct stat& old) {
  const int fd = fd_.get();
  const auto warn = [&](const std::string& what, int error) {
    warnings_.push_back(fullPath_ + ": " + fillIn(translated("{1} could not be kept ({2})"), {what, systemText(error)}));
  };
  struct stat fresh {};
  if (::fstat(fd, &fresh) == 0 && (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      const int error = errno;
      // The owner only root may give; a group of the user's own they may.
      const bool groupKept = fresh.st_gid == old.st_gid || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
      if (fresh.st_uid != old.st_uid && !groupKept) {
        warn(translated("the owner and group"), error);
      } else if (fresh.st_uid != old.st_uid) {
        warn(translated("the owner"), error);
      } else if (!groupKept) {
        warn(translated("the group"), errno);
      }
    }
  }

  std::vector<char> names(256);
  ssize_t listed = 0;
  while ((listed = ::llistxattr(target_.c_str(), names.data(), names.size())) < 0 && errno == ERANGE) {
    names.resize(2 * names.size());
  }
  if (listed < 0 && errno != ENOTSUP) warn(translated("the extended attributes"), errno);
  std::vector<char> value(256);
  std::vector<char> present(256);
  for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    ssize_t got = 0;
    while ((got = ::lgetxattr(target_.c_str(), name, value.data(), value.size())) < 0 && errno == ERANGE) {
      value.resize(2 * value.size());
    }
    if (got < 0) {
      if (errno != ENODATA) warn(fillIn(translated("the extended attribute {1}"), {name}), errno);
      continue;
    }
    // An attribute the new file already has (a default ACL, a security
    // label) needs no setting, nor the right to set it.
    present.resize(std::max<std::size_t>(present.size(), static_cast<std::size_t>(got)));
    if (::fgetxattr(fd, name, present.data(), present.size()) == got &&
        std::memcmp(present.data(), value.data(), static_cast<std::size_t>(got)) == 0) {
      continue;
    }
    if (::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
      warn(fillIn(translated("the extended attribute {1}"), {name}), errno);
    }
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) warn(translated("the permissions"), errno);
}

ReplacingFileWriter::~ReplacingFileWriter() {
  if (!committed_ && !temporary_.empty()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  dropPending(pendingSlot_);
}

void ReplacingFileWriter::write(std::span<const std::uint8_t> bytes) {
  if (!sizeKnown_) {
    if (holding()) {
      held_.insert(held_.end(), bytes.begin(), bytes.end());
    } else {
      writeAll(fd_.get(), bytes);
    }
    position_ += bytes.size();
    size_ = std::max(size_, position_);
    return;
  }
  if (bytes.size() > size_ - std::min(size_, position_)) throw std::logic_error("written past the file's size");
  writeAll(fd_.get(), bytes);
  position_ += bytes.size();
}

void ReplacingFileWriter::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!positioned_) throw std::logic_error("positioned write on a file that is not regular");
  if (!sizeKnown_) {
    size_ = std::max<std::uint64_t>(size_, offset + bytes.size());
    if (holding()) {
      held_.resize(static_cast<std::size_t>(size_));
      std::copy(bytes.begin(), bytes.end(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
      return;
    }
  } else if (offset > size_ || bytes.size() > size_ - offset) {
    throw std::logic_error("written past the file's size");
  }
  writeAllAt(fd_.get(), bytes, offset);
}

void ReplacingFileWriter::commit() {
  if (holding()) {
    reserve(size_);
    const std::vector<std::uint8_t> held = std::move(held_);
    sizeKnown_ = true;  // held_ written: the file is its size now
    writeAt(0, held);
  }
  if (positioned_) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(size_)) != 0) throw EWriteError::ofSystem(errno);
    if (::fsync(fd_.get()) != 0) throw EWriteError::ofSystem(errno);
  }
  if (inPlace_) {
    if (::close(fd_.release()) != 0) throw EWriteError::ofSystem(errno);
    committed_ = true;
    return;
  }
  const int folder = folder_.get();
  if (temporary_.empty()) {
    // The unnamed file gets a hidden name first and is then renamed over
    // the target: linkat() cannot replace a name, rename() can.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int error = EEXIST; error == EEXIST;) {
      temporary_ = newFileName();
      pendingSlot_ = addPending(folder, temporary_);
      error = ::linkat(AT_FDCWD, self.c_str(), folder, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      if (error == ENOENT && ::linkat(fd_.get(), "", folder, temporary_.c_str(), AT_EMPTY_PATH) == 0) error = 0;
      if (error == 0) break;
      dropPending(std::exchange(pendingSlot_, -1));
      temporary_.clear();
      if (error != EEXIST) throw EFCreateError(fullPath_, error);
    }
  }
  // The file is whole on disk before it takes the target's place.
  if (::close(fd_.release()) != 0) throw EWriteError::ofSystem(errno);
  if (::renameat(folder, temporary_.c_str(), folder, name_.c_str()) != 0) throw EFCreateError(fullPath_, errno);
  committed_ = true;
  dropPending(std::exchange(pendingSlot_, -1));
  // Make the new name itself durable; a failure here loses nothing.
  const FileDescriptor durable(::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (durable.get() >= 0) ::fsync(durable.get());

  const std::lock_guard lock(warningMutex);
  if (warningHandler) {
    for (const std::string& warning : warnings_) warningHandler(warning);
  }
}

}  // namespace strivane
