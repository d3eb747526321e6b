// File descriptors, and whole and positioned reads and writes through them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "errors/errors.h"
#include "file/file.h"

namespace strivane {
namespace {

// The largest single read() or write(); Linux transfers at most about 2 GiB
// per call, and a smaller round figure keeps every call well inside that.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, which the destructor and move assignment take as nothing to close, so the
// caller now has to close the result.
int FileDescriptor::release() { return std::exchange(fd_, -1); }

// Works on the text alone: in /home/u, "./a.bmp" becomes "/home/u/a.bmp", while "../a.bmp" keeps
// its dots as "/home/u/../a.bmp". If the current folder cannot be read, the path comes back as
// given.
std::string fullPathOf(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string full(cwd);
  // In the root folder cwd is already "/", and a second slash would give "//a.bmp".
  if (full.back() != '/') full += '/';
  return full + (path.starts_with("./") ? path.substr(2) : path);
}

// "a.bmp" gives ".", "/a.bmp" gives "/" and "/d/a.bmp" gives "/d".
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
  // open() accepts a directory for reading, so it has to be refused here.
  if (S_ISDIR(status.st_mode)) throw EFOpenError(fullPathOf(path), EISDIR);
  // For pipes and devices st_size does not tell how much can be read, so size is left as InputFile
  // sets it.
  if (S_ISREG(status.st_mode)) {
    file.size = static_cast<std::uint64_t>(status.st_size);
    ::posix_fadvise(file.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return file;
}

// Keeps reading through short reads, as from a pipe, so a result below `size` means the input
// ended.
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

// Like readSome(), but pread() leaves the descriptor's own file position unmoved.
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
    // A zero return sets no errno, so code 0 is passed on; retrying it could loop forever.
    if (put <= 0) throw EWriteError::ofSystem(put < 0 ? errno : 0);
    done += static_cast<std::size_t>(put);
  }
}

// On a throw, the pieces already written stay in the file.
void writeAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd, bytes.data() + done, std::min(bytes.size() - done, kMaxTransfer),
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw EWriteError::ofSystem(put < 0 ? errno : 0);
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace strivane
