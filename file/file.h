// Files through descriptors: opening for reading, reading and writing whole
// runs of bytes, and replacing a file only once its new content is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace strivane {

// An open file descriptor, closed when it goes out of scope; -1 holds none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release();

 private:
  int fd_ = -1;
};

// `path` as a full path, for messages: relative paths are put after the
// working folder (a leading "./" dropped); nothing else is resolved.
std::string fullPathOf(const std::string& path);

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);

// A file opened for reading, with its size when it is a regular file.
struct InputFile {
  FileDescriptor fd;
  std::optional<std::uint64_t> size;  // nullopt for pipes, devices, sockets
};

// Opens `path` read-only.
// Throws EFOpenError (the full path and the system's text) when it cannot be
// opened or is a folder.
InputFile openInputFile(const std::string& path);

// Reads up to `size` bytes from the descriptor's position; fewer only at the
// end of the data. Throws EReadError when the system reports a failure.
std::size_t readSome(int fd, std::uint8_t* out, std::size_t size);

// Reads up to `size` bytes at `offset` without moving the position; fewer
// only at the end of the file. Throws EReadError on a failure.
std::size_t readAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset);

// Writes all of `bytes`. Throws EWriteError when the system takes none (a
// full disk) or fails.
void writeAll(int fd, std::span<const std::uint8_t> bytes);

// Writes a new file in pieces and puts it in place of `path` only when it is
// complete: the data go to a new file in the same folder, which commit()
// flushes to disk and renames over `path`. Until then, and on any failure,
// `path` is untouched; the new file is removed unless commit() succeeded.
// A new file gets the permissions 0666 less the umask, a replaced file keeps
// its own. A symbolic link at `path` stays and its target is replaced. An
// existing `path` that is not a regular file (a device, a pipe), or a
// writable file in a folder where no new file may be made, is written
// directly instead.
class ReplacingFileWriter {
 public:
  // Throws EFCreateError (the full path of `path` and the system's text)
  // when the file cannot be created, or `path` is a folder or not writable.
  explicit ReplacingFileWriter(const std::string& path);
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;
  ~ReplacingFileWriter();

  // Appends `bytes`. Throws EWriteError when the system takes fewer bytes
  // (a full disk) or fails.
  void write(std::span<const std::uint8_t> bytes);

  // Flushes the file and puts it in place. Throws EWriteError when flushing
  // fails, EFCreateError when it cannot be put in place.
  void commit();

 private:
  std::string fullPath_;   // for messages
  std::string target_;     // the file replaced (a symbolic link resolved)
  std::string temporary_;  // empty when writing `target_` directly
  FileDescriptor fd_;
  bool committed_ = false;
};

}  // namespace strivane
