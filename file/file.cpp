#include "file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "errors/errors.h"

namespace strivane {
namespace {

// The largest single read() or write(); Linux transfers at most about 2 GiB
// per call, and a smaller round figure keeps every call well inside that.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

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

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() { return std::exchange(fd_, -1); }

std::string fullPathOf(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string full(cwd);
  if (full.back() != '/') full += '/';
  return full + (path.starts_with("./") ? path.substr(2) : path);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

InputFile openInputFile(const std::string& path) {
  InputFile file;
  file.fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.fd.get() < 0) throw EFOpenError(fullPathOf(path), errno);
  struct stat status {};
  if (::fstat(file.fd.get(), &status) != 0) throw EFOpenError(fullPathOf(path), errno);
  if (S_ISDIR(status.st_mode)) throw EFOpenError(fullPathOf(path), EISDIR);
  if (S_ISREG(status.st_mode)) {
    file.size = static_cast<std::uint64_t>(status.st_size);
    ::posix_fadvise(file.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return file;
}

std::size_t readSome(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, out + done, std::min(size - done, kMaxTransfer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError();
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t readAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(fd, out + done, std::min(size - done, kMaxTransfer), static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError();
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, kMaxTransfer));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw EWriteError();
    done += static_cast<std::size_t>(put);
  }
}

ReplacingFileWriter::ReplacingFileWriter(const std::string& path)
    : fullPath_(fullPathOf(path)), target_(path) {
  // A symbolic link stays a link: its target is what gets replaced.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  mode_t mode = newFileMode();
  const bool exists = ::stat(target_.c_str(), &status) == 0;
  const auto writeInPlace = [this] {
    fd_ = FileDescriptor(::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (fd_.get() < 0) throw EFCreateError(fullPath_, errno);
  };
  if (exists) {
    if (S_ISDIR(status.st_mode)) throw EFCreateError(fullPath_, EISDIR);
    // A file the user may not write is not replaced behind their back.
    if (::access(target_.c_str(), W_OK) != 0) throw EFCreateError(fullPath_, errno);
    if (!S_ISREG(status.st_mode)) {
      writeInPlace();
      return;
    }
    mode = status.st_mode & 07777;
  }
  std::string pattern = folderOf(target_) + "/.strivane-XXXXXX";
  fd_ = FileDescriptor(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd_.get() < 0) {
    // A writable file in a folder the user may not add to can still be
    // saved over, as any editor would, only not atomically.
    if (exists && (errno == EACCES || errno == EPERM)) {
      writeInPlace();
      return;
    }
    throw EFCreateError(fullPath_, errno);
  }
  temporary_ = pattern;
  ::fchmod(fd_.get(), mode);  // best effort: the data matter more than the mode
}

ReplacingFileWriter::~ReplacingFileWriter() {
  fd_ = FileDescriptor();
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacingFileWriter::write(std::span<const std::uint8_t> bytes) { writeAll(fd_.get(), bytes); }

void ReplacingFileWriter::commit() {
  if (temporary_.empty()) {
    committed_ = true;
    return;
  }
  if (::fsync(fd_.get()) != 0) throw EWriteError();
  if (::close(fd_.release()) != 0) throw EWriteError();
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw EFCreateError(fullPath_, errno);
  committed_ = true;
  // Make the new name itself durable; a failure here loses nothing.
  const FileDescriptor folder(::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace strivane
