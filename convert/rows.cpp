// Pictures read as rows (PNG, JPEG, TIFF, WebP): each row is read once,
// top row first, and the output is written a row at a time behind it.
//
// A cell row's rows are read into one reused buffer, added up, painted
// over with the cell row's stripes and handed to the writer; a cell row
// taller than the buffer is added up as its rows come, two rows held at a
// time, and then painted and written in pieces. This needs every cell row
// to read and paint the same rows, one cell row after another from the
// top; the few layouts that do not, and horizontal stripes, transform the
// whole picture instead. A scale streams the rows of the enlarged picture. Both give the same pixels: the
// painting is the engine's own (writeCellRowLines()).
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/internal.h"
#include "convert/rows.h"
#include "pair/picture_pair.h"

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

class CellRowStream {
 public:
  CellRowStream(const StripeLayout& layout, codecs::RowSource& rows, codecs::RowSink& sink, std::span<std::uint8_t> buffer)
      : layout_(layout),
        rows_(rows),
        sink_(sink),
        rowBytes_(static_cast<std::size_t>(layout.canvas().width) * codecs::kBytesPerPixel),
        buffer_(buffer),
        rowsPerBuffer_(static_cast<std::int64_t>(buffer.size() / std::max<std::size_t>(rowBytes_, 1))),
        painter_(layout) {}

  void paintAll() {
    for (std::int64_t k = 0; k < layout_.cellRowCount(); ++k) {
      const Span rows = layout_.paintedRows(k);
      if (rows.empty()) continue;
      if (rows.size() <= rowsPerBuffer_) {
        paintHeld(k, rows);
      } else {
        paintTall(k, rows);
      }
    }
  }

 private:
  std::uint8_t* slot(std::int64_t i) { return buffer_.data() + static_cast<std::size_t>(i) * rowBytes_; }

  // Every row of cell row k in the buffer at once.
  void paintHeld(std::int64_t k, Span rows) {
    for (std::int64_t y = rows.begin; y < rows.end; ++y) rows_.readRow(slot(y - rows.begin));
    if (layout_.hasStripeRow(rows)) {
      rowAddresses_.clear();
      for (std::int64_t y = rows.begin; y < rows.end; ++y) rowAddresses_.push_back(slot(y - rows.begin));
      painter_.begin(k);
      painter_.addSourceRows(rowAddresses_, codecs::kBytesPerPixel);
      painter_.finish();
    }
    paintAndWrite(rows);
  }

  // A cell row taller than the buffer: added up two rows at a time (the
  // painter may read a row until the next one is added), then painted and
  // written a buffer at a time.
  void paintTall(std::int64_t k, Span rows) {
    const bool averages = layout_.hasStripeRow(rows);
    if (averages) painter_.begin(k);
    for (std::int64_t y = rows.begin; y < rows.end; ++y) {
      std::uint8_t* const row = slot(y % 2);
      rows_.readRow(row);
      if (averages) painter_.addSourceRow(row, codecs::kBytesPerPixel);
    }
    if (averages) painter_.finish();
    for (std::int64_t top = rows.begin; top < rows.end; top += rowsPerBuffer_) {
      paintAndWrite({top, std::min(top + rowsPerBuffer_, rows.end)});
    }
  }

  // Rows `rows` of the current cell row, painted at the start of the buffer
  // and written.
  void paintAndWrite(Span rows) {
    writeCellRowLines(layout_, painter_, rows, [&](std::int64_t y) { return slot(y - rows.begin); },
                      codecs::kBytesPerPixel, false);
    for (std::int64_t y = rows.begin; y < rows.end; ++y) sink_.writeRow(slot(y - rows.begin));
  }

  const StripeLayout& layout_;
  codecs::RowSource& rows_;
  codecs::RowSink& sink_;
  const std::size_t rowBytes_;
  std::span<std::uint8_t> buffer_;
  const std::int64_t rowsPerBuffer_;
  CellRowPainter painter_;
  std::vector<const std::uint8_t*> rowAddresses_;  // of the rows held, for the painter
};

// The rows of a source enlarged `scale` times, each pixel repeated
// scale x scale: the picture a scaled transform reads, one row at a time,
// never made whole.
class EnlargedRows final : public codecs::RowSource {
 public:
  EnlargedRows(codecs::RowSource& rows, std::int32_t scale)
      : RowSource(rows.format(), rows.width() * scale, rows.height() * scale, rows.streams(),
                  std::vector<std::uint8_t>(rows.iccProfile().begin(), rows.iccProfile().end())),
        rows_(rows),
        scale_(scale),
        source_(static_cast<std::size_t>(rows.width()) * codecs::kBytesPerPixel),
        enlarged_(static_cast<std::size_t>(width()) * codecs::kBytesPerPixel) {}

  // True when the enlarged rows fit the picture limit (and so an int).
  static bool fits(const codecs::RowSource& rows, std::int32_t scale) {
    const auto k = static_cast<std::uint64_t>(scale);
    return static_cast<std::uint64_t>(rows.width()) * k * static_cast<std::uint64_t>(rows.height()) * k <=
           kMaxPixelBytes / codecs::kBytesPerPixel;
  }

 private:
  void doReadRow(std::uint8_t* out) override {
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

  codecs::RowSource& rows_;
  const std::int32_t scale_;
  std::vector<std::uint8_t> source_;
  std::vector<std::uint8_t> enlarged_;
};

codecs::WriteOptions writeOptionsFor(const codecs::RowSource& rows, const OutputSettings& settings) {
  codecs::WriteOptions options;
  options.format = settings.format.value_or(rows.format());
  options.quality = settings.quality;
  options.tiffCompression = settings.compression;
  options.iccProfile.assign(rows.iccProfile().begin(), rows.iccProfile().end());
  return options;
}

// The rows of `rows` not read yet, written unchanged.
void copyRows(codecs::RowSource& rows, codecs::RowSink& sink, std::span<std::uint8_t> buffer) {
  for (std::int32_t y = rows.rowsRead(); y < rows.height(); ++y) {
    rows.readRow(buffer.data());
    sink.writeRow(buffer.data());
  }
}

}  // namespace

void convertRows(codecs::ByteSource& source, const std::string& output, std::optional<StripeMode> mode,
                 const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style,
                 const OutputSettings& settings) {
  // Transparent pixels read as the background colour, so the colour fields
  // are needed before the file is opened; the file's own errors still come
  // first, as when the window loads a file before it transforms.
  std::optional<ConvertedFields> converted;
  Colour background = backgroundColour(255, 255, 255);
  std::exception_ptr fieldError;
  try {
    if (mode) {
      converted = convertFields(fields);
      background = converted->background;
    } else {
      background = backgroundColour(StrToInt(fields.red), StrToInt(fields.green), StrToInt(fields.blue));
    }
  } catch (...) {
    fieldError = std::current_exception();
  }
  const std::unique_ptr<codecs::RowSource> rows = codecs::openRowSource(source, background);
  if (fieldError) std::rethrow_exception(fieldError);

  const codecs::WriteOptions options = writeOptionsFor(*rows, settings);
  // A scale streams as the rows of the enlarged picture; an enlarged
  // picture past the limit goes the whole way, which refuses it.
  std::optional<EnlargedRows> enlarged;
  if (mode && style.scale > 1 && EnlargedRows::fits(*rows, style.scale)) enlarged.emplace(*rows, style.scale);
  codecs::RowSource& read = enlarged ? static_cast<codecs::RowSource&>(*enlarged) : *rows;
  StripeStyle unscaled = style;
  unscaled.scale = 1;
  const Size size{read.width(), read.height()};
  std::optional<StripeLayout> layout;
  if (mode) layout.emplace(*mode, size, size, size, converted->settings, converted->background, unscaled);
  const bool streams = !mode || (style.orientation == Orientation::Vertical && (style.scale == 1 || enlarged) &&
                                 readsAsItPaints(*layout));

  if (!streams) {
    PicturePair pair;
    loadPicture(pair, codecs::readRemainingRows(*rows));
    transform(pair, *mode, fields, style);
    pair.reference = Picture();  // one picture fewer held while writing
    Destination out(output, std::nullopt);
    codecs::writePicture(pair.displayed, out, options);
    out.commit();
    return;
  }

  const std::size_t rowBytes = static_cast<std::size_t>(size.width) * codecs::kBytesPerPixel;
  const std::span<std::uint8_t> buffer = buffers.band(2 * rowBytes);
  Destination out(output, std::nullopt);
  const std::unique_ptr<codecs::RowSink> sink = codecs::openRowSink(out, size.width, size.height, options);
  if (mode) {
    CellRowStream(*layout, read, *sink, buffer).paintAll();
  } else {
    copyRows(*rows, *sink, buffer);
  }
  sink->finish();
  out.commit();
}

}  // namespace strivane::detail
