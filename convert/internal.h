// Inside the convert module: where a conversion reads and writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "file/file.h"
#include "render/render.h"

namespace strivane::detail {

// An input opened for a conversion: a file, or standard input.
struct OpenedInput {
  InputFile file;
  std::string name;  // for messages: the path, or "standard input" in the user's language
};

// Opens `path`, or standard input for kStandardStream (a descriptor of its
// own, so closing it leaves descriptor 0 open).
// Throws EFOpenError.
OpenedInput openInput(const std::string& path);

// The first bytes of `input`, up to codecs::kSignatureBytes: read at offset
// 0 from a regular file, which stays where it stood; read from any other,
// which then stands after them.
// Throws EReadError.
std::vector<std::uint8_t> readHead(const OpenedInput& input);

// The window's transform of a loaded picture: shown at its own size (an
// empty one at none), painted over a copy of itself. The picture itself is
// let go on return, so only the result is held while it is written.
// Throws what stripeTransform() throws.
Picture transformedAsShown(Picture picture, StripeMode mode, const FieldTexts& fields, const StripeStyle& style);

// Where a converted file goes: a new file that replaces `output` once
// complete (ReplacingFileWriter), or standard output for kStandardStream,
// written as it comes.
class Destination final : public codecs::ByteSink {
 public:
  // `size`: the complete file's, when known before it is written.
  // Throws EFCreateError when the file cannot be created.
  Destination(const std::string& output, std::optional<std::uint64_t> size);
  const std::string& name() const override { return name_; }
  void write(std::span<const std::uint8_t> bytes) override;
  bool canWriteAt() const override;
  void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  // Puts a file in place; standard output has had every byte already.
  void commit();

 private:
  std::string name_;
  std::optional<ReplacingFileWriter> file_;
  std::optional<codecs::FileDescriptorSink> standard_;
};

}  // namespace strivane::detail
