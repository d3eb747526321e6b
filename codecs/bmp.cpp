// BMP files as rows: the BMP reader's and writer's pictures given and taken
// a row at a time like the other formats', and the pixel arrays of
// uncompressed files read and written by position (BmpPixelArray), which
// the streamed paths work in.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "bmp/bmp.h"
#include "codecs/internal.h"
#include "file/file.h"

namespace strivane::codecs {
namespace {

// The rows of a file's pixel array, top row first, as blue, green, red:
// fetched by position a buffer of stored rows at a time.
class BmpPixelRows final : public RowSource {
 public:
  BmpPixelRows(const BmpPixelArray& array, int in, std::span<std::uint8_t> buffer)
      : RowSource(ImageFormat::Bmp, array.width, array.height, true, {}),
        array_(array),
        in_(in),
        buffer_(buffer),
        rowsPerBuffer_(std::max<std::int64_t>(1, static_cast<std::int64_t>(buffer.size() / array.rowStride))) {}

 private:
  void doReadRow(std::uint8_t* out) override {
    const std::int64_t y = rowsRead();
    if (y >= heldEnd_) {
      heldBegin_ = y;
      heldEnd_ = std::min<std::int64_t>(y + rowsPerBuffer_, array_.height);
      array_.read(in_, static_cast<std::uint64_t>(array_.firstStored(heldBegin_, heldEnd_)) * array_.rowStride,
                  static_cast<std::size_t>(heldEnd_ - heldBegin_) * array_.rowStride, buffer_.data());
    }
    const std::uint8_t* in =
        buffer_.data() +
        static_cast<std::size_t>(array_.storedIndex(y) - array_.firstStored(heldBegin_, heldEnd_)) * array_.rowStride;
    for (std::int32_t x = 0; x < array_.width; ++x, in += array_.bytesPerPixel, out += kBytesPerPixel) {
      std::memcpy(out, in, kBytesPerPixel);
    }
  }

  const BmpPixelArray& array_;
  int in_;
  std::span<std::uint8_t> buffer_;
  const std::int64_t rowsPerBuffer_;
  std::int64_t heldBegin_ = 0;  // the rows in the buffer
  std::int64_t heldEnd_ = 0;
};

class BmpPixelSink final : public RowSink {
 public:
  BmpPixelSink(const BmpPixelArray& array, std::uint64_t at, ByteSink& out, std::span<std::uint8_t> buffer)
      : array_(array),
        at_(at),
        out_(out),
        buffer_(buffer),
        rowsPerBuffer_(std::max<std::int64_t>(1, static_cast<std::int64_t>(buffer.size() / array.rowStride))) {}

  void writeRow(const std::uint8_t* row) override {
    const std::int64_t slot = array_.bottomUp ? rowsPerBuffer_ - 1 - filled_ : filled_;
    std::uint8_t* out = buffer_.data() + static_cast<std::size_t>(slot) * array_.rowStride;
    std::memset(out, 0, array_.rowStride);
    for (std::int32_t x = 0; x < array_.width; ++x, row += kBytesPerPixel, out += array_.bytesPerPixel) {
      std::memcpy(out, row, kBytesPerPixel);
    }
    ++written_;
    if (++filled_ == rowsPerBuffer_) finish();
  }

  void finish() override {
    if (filled_ == 0) return;
    const std::size_t bytes = static_cast<std::size_t>(filled_) * array_.rowStride;
    if (array_.bottomUp) {
      const std::size_t first = static_cast<std::size_t>(rowsPerBuffer_ - filled_) * array_.rowStride;
      out_.writeAt(at_ + static_cast<std::uint64_t>(array_.height - written_) * array_.rowStride,
                   std::span<const std::uint8_t>(buffer_.data() + first, bytes));
    } else {
      out_.write(std::span<const std::uint8_t>(buffer_.data(), bytes));
    }
    filled_ = 0;
  }

 private:
  const BmpPixelArray& array_;
  const std::uint64_t at_;
  ByteSink& out_;
  std::span<std::uint8_t> buffer_;
  const std::int64_t rowsPerBuffer_;
  std::int64_t filled_ = 0;   // rows in the buffer
  std::int64_t written_ = 0;  // rows given so far
};

// A BMP file, decoded whole by the BMP reader.
class BmpSource final : public RowSource {
 public:
  explicit BmpSource(Picture picture)
      : RowSource(ImageFormat::Bmp, picture.width(), picture.height(), false, {}),
        picture_(std::move(picture)) {
    setResolution(bmpResolution(picture_.format()));
  }
  Picture takePicture() { return std::move(picture_); }

 private:
  void doReadRow(std::uint8_t* out) override { picture_.readRowBgr(rowsRead(), out); }
  Picture picture_;
};

Picture decodeWholeBmp(ByteSource& source, const ReadLimits& limits) {
  return decodeBmp(detail::readAll(source, ImageFormat::Bmp, limits));
}

// An unnamed file in the temporary folder ($TMPDIR, else /tmp), gone when
// closed; none when the folder takes no file.
FileDescriptor openScratchFile() {
  const char* folder = std::getenv("TMPDIR");
  const std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  FileDescriptor fd(::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return fd;
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string name = path + "/strivane-XXXXXX";
  fd = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() >= 0) ::unlink(name.c_str());
  return fd;
}

// A BMP written from rows: the file the BMP writer writes for the 24-bit
// picture of these rows (bottom row first). To a sink with positioned
// writes the rows go to their place a run at a time as they come. To any other (a pipe)
// the rows go to a scratch file as they come, and follow the headers from
// there, bottom row first, once all are in: memory stays a few rows
// whatever the picture's size. Only where no scratch file can be made is
// the picture held and written when complete.
class BmpSink final : public RowSink {
 public:
  BmpSink(ByteSink& sink, std::int32_t width, std::int32_t height) : sink_(sink) {
    format_.width = width;
    format_.height = height;
    if (width == 0 || height == 0) {
      picture_ = Picture::blank(format_);
      return;
    }
    if (!sink.canWriteAt()) {
      scratch_ = openScratchFile();
      if (scratch_.get() < 0) {
        picture_ = Picture::blank(format_);
        return;
      }
    }
    row_.assign(static_cast<std::size_t>(rowStrideFor(width, 24).value_or(0)), 0);
    if (scratch_.get() >= 0) return;
    const std::vector<std::uint8_t> headers = encodeBmpHeaders(format_);
    sink_.write(headers);
    array_.width = width;
    array_.height = height;
    array_.rowStride = row_.size();
    pending_.resize(std::max(row_.size(), kPositionedRunBytes));
    positioned_.emplace(array_, headers.size(), sink_, pending_);
  }
  void writeRow(const std::uint8_t* row) override {
    const std::size_t bytes = static_cast<std::size_t>(format_.width) * kBytesPerPixel;
    if (row_.empty()) {
      std::memcpy(picture_.drawableRow(next_++), row, bytes);
      return;
    }
    if (positioned_) {
      positioned_->writeRow(row);
      return;
    }
    std::memcpy(row_.data(), row, bytes);  // the filler after it stays zero
    writeScratch(row_);
    ++next_;
  }
  void finish() override {
    if (row_.empty()) {
      sink_.write(encodeBmp(picture_));
      return;
    }
    if (positioned_) {
      positioned_->finish();
      return;
    }
    sink_.write(encodeBmpHeaders(format_));
    // Runs of rows read back from the end, each run's rows turned over.
    const std::size_t stride = row_.size();
    const std::size_t rowsPerRun = std::max<std::size_t>(1, kScratchRunBytes / stride);
    std::vector<std::uint8_t> run(rowsPerRun * stride);
    std::vector<std::uint8_t> turned(run.size());
    for (std::size_t end = static_cast<std::size_t>(format_.height); end > 0;) {
      const std::size_t rows = std::min(rowsPerRun, end);
      const std::size_t first = end - rows;
      if (readAt(scratch_.get(), run.data(), rows * stride, std::uint64_t{first} * stride) != rows * stride) {
        throw EReadError();
      }
      for (std::size_t i = 0; i < rows; ++i) {
        std::memcpy(turned.data() + i * stride, run.data() + (rows - 1 - i) * stride, stride);
      }
      sink_.write(std::span<const std::uint8_t>(turned).first(rows * stride));
      end = first;
    }
  }

 private:
  // Rows gathered before each write to the scratch file, and read back.
  static constexpr std::size_t kScratchRunBytes = std::size_t{1} << 20;
  // Rows gathered before each positioned write.
  static constexpr std::size_t kPositionedRunBytes = std::size_t{1} << 18;

  void writeScratch(std::span<const std::uint8_t> row) {
    pending_.insert(pending_.end(), row.begin(), row.end());
    if (pending_.size() >= kScratchRunBytes || next_ + 1 == format_.height) {
      writeAll(scratch_.get(), pending_);
      pending_.clear();
    }
  }

  ByteSink& sink_;
  PictureFormat format_;
  Picture picture_;                // when held
  std::vector<std::uint8_t> row_;  // when streamed: one stored row
  FileDescriptor scratch_;         // the rows, top row first, for a sink without positioned writes
  std::vector<std::uint8_t> pending_;  // rows not yet written, to either file
  BmpPixelArray array_;                // the positioned rows
  std::optional<BmpPixelSink> positioned_;
  std::int32_t next_ = 0;
};

}  // namespace

BmpPixelArray BmpPixelArray::of(const BmpFileInfo& info) {
  const PictureFormat& format = info.format;
  BmpPixelArray array;
  array.width = format.width;
  array.height = format.height;
  array.bytesPerPixel = format.bitsPerPixel / 8;
  // The reader has checked the stride and the size of the pixel rows.
  array.rowStride = static_cast<std::size_t>(rowStrideFor(format.width, format.bitsPerPixel).value_or(0));
  array.bottomUp = format.rowOrder == RowOrder::BottomUp;
  array.offset = info.pixelOffset;
  array.present = std::min(info.pixelBytesInFile, info.pixelBytes);
  return array;
}

void BmpPixelArray::read(int in, std::uint64_t at, std::size_t size, std::uint8_t* out) const {
  std::size_t got = 0;
  if (at < present) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, present - at));
    got = readAt(in, out, wanted, offset + at);
  }
  std::memset(out + got, 0, size - got);
}

std::unique_ptr<RowSource> openBmpPixelRows(const BmpPixelArray& array, int in, std::span<std::uint8_t> buffer) {
  return std::make_unique<BmpPixelRows>(array, in, buffer);
}

std::unique_ptr<RowSink> openBmpPixelSink(const BmpPixelArray& array, std::uint64_t at, ByteSink& out,
                                          std::span<std::uint8_t> buffer) {
  return std::make_unique<BmpPixelSink>(array, at, out, buffer);
}

Resolution bmpResolution(const PictureFormat& format) {
  if (format.xPelsPerMeter <= 0 || format.yPelsPerMeter <= 0) return {};
  return {static_cast<std::uint32_t>(format.xPelsPerMeter), static_cast<std::uint32_t>(format.yPelsPerMeter)};
}

std::unique_ptr<RowSource> detail::openBmp(ByteSource& source, const ReadLimits& limits) {
  return std::make_unique<BmpSource>(decodeWholeBmp(source, limits));
}

Picture detail::takeBmpPicture(RowSource& rows) { return dynamic_cast<BmpSource&>(rows).takePicture(); }

std::unique_ptr<RowSink> detail::openBmpSink(ByteSink& sink, std::int32_t width, std::int32_t height) {
  return std::make_unique<BmpSink>(sink, width, height);
}

}  // namespace strivane::codecs
