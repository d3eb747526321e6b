// Files through descriptors: opening for reading, reading and writing whole
// runs of bytes, and replacing a file only once its new content is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct stat;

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

// Writes all of `bytes` at `offset` without moving the position. Throws as
// writeAll() does.
void writeAllAt(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// Writes a new file in pieces and puts it in place of `path` only when it is
// complete: the data go to a new file in the same folder, which commit()
// flushes to disk and renames over `path`. Until then, and on any failure,
// `path` is untouched and the new file is gone:
// - where the file system allows, the new file has no name until commit()
//   (O_TMPFILE), so nothing of it can outlive the process, even killed;
// - elsewhere it is named ".strivane-<pid>-<random>"; the first save in a
//   folder removes the ones left there by processes that have ended (and
//   hold no lock on them), and removeUnfinishedSavesOnSignals() removes the
//   process's own when a signal ends it.
// A new file gets the permissions 0666 less the umask. A replaced file keeps
// its permissions, and its owner, group and extended attributes (ACLs
// among them) where the user may set and read them; what could not be kept
// goes to the save warning handler once the file is in place.
// A symbolic link at `path` stays and the file it finally points to is
// replaced, or created when the link dangles (in the folder the link names);
// links that loop, or more than 40 of them in a row, are refused.
// An existing `path` that is not a regular file (a device, a pipe) is
// written directly. So is a writable regular file in a folder where no new
// file may be made, in place: the new size is reserved first, so a full
// disk fails before any of the old bytes change, but a failure or an
// interruption while writing leaves it part written.
class ReplacingFileWriter {
 public:
  // `size`: the bytes the complete file holds; commit() sets the file to
  // this size.
  // Throws EFCreateError (the full path of `path` and the system's text)
  // when the file cannot be created, `path` is a folder or not writable or
  // its links loop; EWriteError when the disk has no room for `size` bytes
  // in place of the old file.
  ReplacingFileWriter(const std::string& path, std::uint64_t size);
  // The same for a file whose size is not known before it is written (a
  // compressed picture): the file takes what is written, and commit() ends
  // it after the last byte. Written in place, the bytes are held in memory
  // until commit() so that the room can still be reserved before any old
  // byte changes.
  explicit ReplacingFileWriter(const std::string& path);
  ReplacingFileWriter(const ReplacingFileWriter&) = delete;
  ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;
  ~ReplacingFileWriter();

  // Appends `bytes`. Throws EWriteError when the system takes fewer bytes
  // (a full disk) or fails, std::logic_error past `size`.
  void write(std::span<const std::uint8_t> bytes);

  // True when writeAt() may be used: the file is a regular file.
  bool positioned() const { return positioned_; }

  // Writes `bytes` at `offset` from the start of the file, leaving the
  // position of write() where it is. Requires positioned(). With the size
  // unknown, `offset` may lie past what is written: the gap reads as zero
  // bytes until written.
  // Throws as write() does.
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);

  // Flushes the file and puts it in place. Throws EWriteError when flushing
  // or closing fails, EFCreateError when it cannot be put in place.
  void commit();

 private:
  ReplacingFileWriter(const std::string& path, std::optional<std::uint64_t> size);
  void openNewFile(bool exists);
  bool holding() const { return inPlace_ && positioned_ && !sizeKnown_; }
  void reserve(std::uint64_t size);
  void keepAttributesOf(const struct stat& old);

  std::string fullPath_;  // for messages
  std::string target_;    // the file replaced (symbolic links followed)
  std::string name_;      // target_'s name in its folder
  std::uint64_t size_;              // the complete file's; with !sizeKnown_, the end of what is written
  bool sizeKnown_ = true;
  std::vector<std::uint8_t> held_;  // in place with the size unknown: the file until commit()
  std::uint64_t position_ = 0;      // where write() appends
  FileDescriptor folder_;       // target_'s folder; none when writing in place
  FileDescriptor fd_;
  std::string temporary_;  // the new file's name in folder_; empty while it has none
  int pendingSlot_ = -1;   // where the signal handler finds temporary_
  bool inPlace_ = false;
  bool positioned_ = true;
  bool committed_ = false;
  std::vector<std::string> warnings_;  // what could not be kept
};

// Receives, one at a time and possibly from several threads, what a
// replacing save could not keep of the old file ("<full path>: the owner
// could not be kept (Operation not permitted)"); the save itself succeeded.
// No handler is set at first: the warnings are dropped.
void setSaveWarningHandler(std::function<void(const std::string&)> handler);

// Makes SIGINT, SIGTERM, SIGHUP and SIGXFSZ remove the named new files of
// the saves in progress and then end the process as the signal's default
// action does (the shell sees the usual status). Signals that are ignored
// when it is called stay ignored. For programs that save; call once, early.
void removeUnfinishedSavesOnSignals();

}  // namespace strivane
