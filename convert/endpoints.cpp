/*
 * Opens what a conversion reads and routes what it writes, so that callers treat named files and
 * the standard streams alike. Whether the input has a size decides how its head is read: by
 * position if it has, in sequence if not. Output goes to exactly one of two writers, picked on
 * construction, and a named file needs commit() after its last write.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "convert/convert.h"
#include "convert/internal.h"
#include "errors/errors.h"

namespace strivane::detail {

OpenedInput openInput(const std::string& path) {
  if (path != kStandardStream) return {openInputFile(path), path};
  OpenedInput input{.file = {}, .name = translated("standard input")};
  input.file.fd = FileDescriptor(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  if (input.file.fd.get() < 0) throw EFOpenError(input.name, errno);
  struct stat status {};
  if (::fstat(input.file.fd.get(), &status) != 0) throw EFOpenError(input.name, errno);
  // A pipe leaves the size empty, which tells readHead() and convertFile() that its bytes can be
  // read only once.
  if (S_ISREG(status.st_mode)) input.file.size = static_cast<std::uint64_t>(status.st_size);
  return input;
}

std::vector<std::uint8_t> readHead(const OpenedInput& input) {
  std::vector<std::uint8_t> head(codecs::kSignatureBytes);
  const int fd = input.file.fd.get();
  // The count read trims the buffer: an empty input gives an empty head, which convertFile() takes
  // as an empty picture.
  head.resize(input.file.size ? readAt(fd, head.data(), head.size(), 0) : readSome(fd, head.data(), head.size()));
  return head;
}

Destination::Destination(const std::string& output, std::optional<std::uint64_t> size) {
  if (output == kStandardStream) {
    name_ = translated("standard output");
    standard_.emplace(STDOUT_FILENO, name_);
  } else if (size) {
    name_ = output;
    file_.emplace(output, *size);
  } else {
    name_ = output;
    file_.emplace(output);
  }
}

void Destination::write(std::span<const std::uint8_t> bytes) {
  if (file_) {
    file_->write(bytes);
  } else {
    standard_->write(bytes);
  }
}

bool Destination::canWriteAt() const { return file_ ? file_->positioned() : standard_->canWriteAt(); }

void Destination::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (file_) {
    file_->writeAt(offset, bytes);
  } else {
    standard_->writeAt(offset, bytes);
  }
}

void Destination::commit() {
  if (file_) file_->commit();
}

}  // namespace strivane::detail
