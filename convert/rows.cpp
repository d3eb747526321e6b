// Pictures read as rows (PNG, JPEG, TIFF, WebP): each row is read once,
// top row first, and the output is written a row at a time behind it.
//
// A cell row's rows are read into one reused buffer, added up, painted
// over with the cell row's stripes and handed to the writer; a cell row
// taller than the buffer is added up as its rows come, two rows held at a
// time, and then painted and written in pieces. This needs every cell row
// to read and paint the same rows, one cell row after another from the
// top; the few layouts that do not transform the whole picture instead.
// Horizontal stripes go a band of NT rows at a time: the band is added up
// a buffer of rows at a time, then each of its stripes is one row written
// T times. A scale streams the rows of the enlarged picture. Both give the
// same pixels: the engine's band driver paints them (paintCellRows(),
// paintAcrossBands()), this file reads and writes its rows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"
#include "convert/rows.h"

namespace strivane::detail {
namespace {

// True when cell row k reads and paints the same rows, each cell row
// starting where the last one ended and the last ending at the bottom:
// then the rows can be read once, in order.
bool readsAsItPaints(const StripeLayout& layout) {
  if (!layout.banded()) return false;
  std::int64_t next = 0;
  for (std::int64_t k = 0; k < layout.cellRowCount(); ++k) {
    const Span painted = layout.paintedRows(k);
    if (painted.empty()) continue;
    if (painted != layout.sourceRows(k) || painted.begin != next) return false;
    next = painted.end;
  }
  return next == layout.canvas().height;
}

// The rows read and written, and the buffer they pass through: slots of
// one row each.
struct RowBuffer {
  RowBuffer(codecs::RowSource& source, codecs::RowSink& out, std::span<std::uint8_t> bytes)
      : rows(source),
        sink(out),
        rowBytes(static_cast<std::size_t>(source.width()) * codecs::kBytesPerPixel),
        buffer(bytes),
        rowsPerBuffer(static_cast<std::int64_t>(bytes.size() / std::max<std::size_t>(rowBytes, 1))) {}

  std::uint8_t* slot(std::int64_t i) const { return buffer.data() + static_cast<std::size_t>(i) * rowBytes; }

  codecs::RowSource& rows;
  codecs::RowSink& sink;
  const std::size_t rowBytes;
  std::span<std::uint8_t> buffer;
  const std::int64_t rowsPerBuffer;
};

// The rows of vertical cells, read into the buffer, added up, painted over
// in place and written. A cell row taller than the buffer is added up as
// its rows come, two rows held at a time (the painter may read a row until
// the next one is added), and then painted and written a buffer at a time.
class StreamedCellRows final : public ReferenceRows, public CanvasRows {
 public:
  StreamedCellRows(const StripeLayout& layout, const RowBuffer& io) : layout_(layout), io_(io) {}

  void addTo(CellRowPainter& painter, Span rows) override {
    if (!held(rows)) {
      for (std::int64_t y = rows.begin; y < rows.end; ++y) {
        std::uint8_t* const row = io_.slot(y % 2);
        io_.rows.readRow(row);
        painter.addSourceRow(row, codecs::kBytesPerPixel);
      }
      return;
    }
    readHeld(rows);
    rowAddresses_.clear();
    for (std::int64_t y = rows.begin; y < rows.end; ++y) rowAddresses_.push_back(io_.slot(y - rows.begin));
    painter.addSourceRows(rowAddresses_, codecs::kBytesPerPixel);
  }

  void skip(Span rows) override {
    if (held(rows)) {
      readHeld(rows);
      return;
    }
    for (std::int64_t y = rows.begin; y < rows.end; ++y) io_.rows.readRow(io_.slot(0));
  }

  // Painted at the start of the buffer, a buffer of rows at a time (the
  // rows held are painted over where they lie), and written.
  void write(const CellRowPainter& painter, Span rows) override {
    for (std::int64_t top = rows.begin; top < rows.end; top += io_.rowsPerBuffer) {
      const Span piece{top, std::min(top + io_.rowsPerBuffer, rows.end)};
      writeCellRowLines(layout_, painter, piece, [&](std::int64_t y) { return io_.slot(y - piece.begin); },
                        codecs::kBytesPerPixel, false);
      for (std::int64_t y = piece.begin; y < piece.end; ++y) io_.sink.writeRow(io_.slot(y - piece.begin));
    }
  }

 private:
  bool held(Span rows) const { return rows.size() <= io_.rowsPerBuffer; }
  void readHeld(Span rows) {
    for (std::int64_t y = rows.begin; y < rows.end; ++y) io_.rows.readRow(io_.slot(y - rows.begin));
  }

  const StripeLayout& layout_;
  const RowBuffer& io_;
  std::vector<const std::uint8_t*> rowAddresses_;  // of the rows held, for the painter
};

// Horizontal stripes, a band at a time: its rows are added up as they come,
// a buffer of them at a time, then its stripes are written. The buffer holds
// two rows at least, so the painter never keeps a single row it was given
// past the reading of the next ones: a lone row comes only last, just
// before the band is finished.
class StreamedBands final : public ReferenceRows, public StripeRows {
 public:
  explicit StreamedBands(const RowBuffer& io) : io_(io) {}

  void addTo(CellRowPainter& painter, Span rows) override {
    for (std::int64_t top = rows.begin; top < rows.end; top += io_.rowsPerBuffer) {
      rowAddresses_.clear();
      for (std::int64_t y = top; y < std::min(top + io_.rowsPerBuffer, rows.end); ++y) {
        io_.rows.readRow(io_.slot(y - top));
        rowAddresses_.push_back(io_.slot(y - top));
      }
      painter.addSourceRows(rowAddresses_, codecs::kBytesPerPixel);
    }
  }

  void write(Span rows, const std::uint8_t* stripe) override {
    for (std::int64_t y = rows.begin; y < rows.end; ++y) io_.sink.writeRow(stripe);
  }

 private:
  const RowBuffer& io_;
  std::vector<const std::uint8_t*> rowAddresses_;
};

// The rows of `rows` not read yet, written unchanged.
void copyRows(codecs::RowSource& rows, codecs::RowSink& sink, std::span<std::uint8_t> buffer) {
  for (std::int32_t y = rows.rowsRead(); y < rows.height(); ++y) {
    rows.readRow(buffer.data());
    sink.writeRow(buffer.data());
  }
}

}  // namespace

EnlargedRows::EnlargedRows(codecs::RowSource& rows, std::int32_t scale)
    : RowSource(rows.format(), rows.width() * scale, rows.height() * scale, rows.streams(),
                std::vector<std::uint8_t>(rows.iccProfile().begin(), rows.iccProfile().end())),
      rows_(rows),
      scale_(scale),
      source_(static_cast<std::size_t>(rows.width()) * codecs::kBytesPerPixel),
      enlarged_(static_cast<std::size_t>(width()) * codecs::kBytesPerPixel) {}

bool EnlargedRows::fits(std::int64_t width, std::int64_t height, std::int32_t scale) {
  const auto k = static_cast<std::uint64_t>(scale);
  return static_cast<std::uint64_t>(width) * k * static_cast<std::uint64_t>(height) * k <=
         kMaxPixelBytes / codecs::kBytesPerPixel;
}

void EnlargedRows::doReadRow(std::uint8_t* out) {
  if (rowsRead() % scale_ == 0) {
    rows_.readRow(source_.data());
    std::uint8_t* to = enlarged_.data();
    for (std::size_t x = 0; x < source_.size(); x += codecs::kBytesPerPixel) {
      for (std::int32_t i = 0; i < scale_; ++i, to += codecs::kBytesPerPixel) {
        std::memcpy(to, &source_[x], codecs::kBytesPerPixel);
      }
    }
  }
  std::memcpy(out, enlarged_.data(), enlarged_.size());
}

RowStream::RowStream(StripeMode mode, Size size, const ConvertedFields& fields, const StripeStyle& style) {
  StripeStyle unscaled = style;
  unscaled.scale = 1;
  if (style.orientation == Orientation::Horizontal) {
    bands_.emplace(mode, size, fields.settings, fields.background, unscaled);
  } else {
    cells_.emplace(mode, size, size, size, fields.settings, fields.background, unscaled);
  }
}

bool RowStream::streams() const { return bands_ ? bands_->banded() : readsAsItPaints(*cells_); }

void RowStream::paint(codecs::RowSource& rows, codecs::RowSink& sink, std::span<std::uint8_t> buffer) const {
  const RowBuffer io(rows, sink, buffer);
  if (bands_) {
    AcrossPainter painter(*bands_);
    StreamedBands streamed(io);
    paintAcrossBands(*bands_, painter, streamed, streamed, codecs::kBytesPerPixel, Span{0, bands_->bandCount()});
  } else {
    CellRowPainter painter(*cells_);
    StreamedCellRows streamed(*cells_, io);
    paintCellRows(*cells_, painter, streamed, streamed, Span{0, cells_->cellRowCount()});
  }
}

codecs::WriteOptions writeOptionsFor(codecs::ImageFormat read, std::span<const std::uint8_t> iccProfile,
                                     const OutputSettings& settings) {
  codecs::WriteOptions options;
  options.format = settings.format.value_or(read);
  options.quality = settings.quality;
  options.tiffCompression = settings.compression;
  options.iccProfile.assign(iccProfile.begin(), iccProfile.end());
  return options;
}

codecs::WriteOptions writeOptionsFor(const codecs::RowSource& rows, const OutputSettings& settings) {
  codecs::WriteOptions options = writeOptionsFor(rows.format(), rows.iccProfile(), settings);
  options.exif.assign(rows.exif().begin(), rows.exif().end());
  options.xmp.assign(rows.xmp().begin(), rows.xmp().end());
  options.resolution = rows.resolution();
  return options;
}

codecs::Resolution resolutionWritten(codecs::Resolution read, bool transformed, int scale) {
  if (!transformed || scale <= 1 || !read.known()) return read;
  const std::uint64_t k = static_cast<std::uint64_t>(scale);
  // Each side below 2^32 times a scale below 2^31: within 64 bits.
  const std::uint64_t x = read.x * k;
  const std::uint64_t y = read.y * k;
  return x <= UINT32_MAX && y <= UINT32_MAX
             ? codecs::Resolution{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)}
             : codecs::Resolution{};
}

FieldsRead readFields(std::optional<StripeMode> mode, const FieldTexts& fields) {
  FieldsRead read;
  read.background = backgroundColour(255, 255, 255);
  try {
    if (mode) {
      read.converted = convertFields(fields);
      read.background = read.converted->background;
    } else {
      read.background = backgroundColour(StrToInt(fields.red), StrToInt(fields.green), StrToInt(fields.blue));
    }
  } catch (...) {
    read.error = std::current_exception();
  }
  return read;
}

void convertRows(codecs::ByteSource& source, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style,
                 const OutputSettings& settings, const codecs::ReadLimits& limits) {
  // Transparent pixels read as the background colour, so the colour fields
  // are needed before the file is opened; the file's own errors still come
  // first, as when the window loads a file before it transforms.
  const FieldsRead read = readFields(mode, fields);
  const std::optional<ConvertedFields>& converted = read.converted;
  const std::unique_ptr<codecs::RowSource> rows = codecs::openRowSource(source, read.background, limits);
  if (read.error) std::rethrow_exception(read.error);

  codecs::WriteOptions options = writeOptionsFor(*rows, settings);
  options.resolution = resolutionWritten(options.resolution, mode.has_value(), style.scale);
  // A scale streams as the rows of the enlarged picture; an enlarged
  // picture past the limit goes the whole way, which refuses it.
  std::optional<EnlargedRows> enlarged;
  if (mode && style.scale > 1 && EnlargedRows::fits(rows->width(), rows->height(), style.scale)) {
    enlarged.emplace(*rows, style.scale);
  }
  codecs::RowSource& input = enlarged ? static_cast<codecs::RowSource&>(*enlarged) : *rows;
  const Size size{input.width(), input.height()};
  std::optional<RowStream> stream;
  if (mode) stream.emplace(*mode, size, *converted, style);
  const bool streams = !mode || ((style.scale == 1 || enlarged) && stream->streams());

  if (!streams) {
    const Picture picture = transformedAsShown(codecs::readRemainingRows(*rows), *mode, fields, style);
    Destination out(output, std::nullopt);
    codecs::writePicture(picture, out, options);
    out.commit();
    return;
  }

  const std::size_t rowBytes = static_cast<std::size_t>(size.width) * codecs::kBytesPerPixel;
  const std::span<std::uint8_t> buffer = buffers.band(2 * rowBytes);
  Destination out(output, std::nullopt);
  const std::unique_ptr<codecs::RowSink> sink = codecs::openRowSink(out, size.width, size.height, options);
  if (stream) {
    stream->paint(input, *sink, buffer);
  } else {
    copyRows(*rows, *sink, buffer);
  }
  sink->finish();
  out.commit();
}

}  // namespace strivane::detail
