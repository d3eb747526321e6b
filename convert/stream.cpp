// The streaming path: an uncompressed 24- or 32-bit file goes through one
// reused buffer, a band of cell rows at a time: its rows are fetched with
// positioned reads, painted over in place and appended to the new file, in
// the order the rows are stored (bottom row first in most files).
//
// Rows too wide for two of them to fit the buffer are taken in column
// windows instead, each a whole number of cells wide: the cells of a window
// read and paint only its own columns, so a window is transformed as a
// picture of its own and its rows are written at their place in the file.
// Memory then stays the same however wide the picture claims to be.
//
// Horizontal stripes go a band of NT whole rows at a time, read and added
// up a buffer at a time, then written, each row of a stripe the same.
//
// The window's transform works on a copy of the whole picture; here only the
// rows of the cell rows being worked on are held. The file written is the
// same: its header is what the BMP writer writes for the transformed
// picture, and each row holds what the transform paints there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "convert/convert.h"
#include "convert/internal.h"
#include "convert/rows.h"
#include "errors/errors.h"
#include "file/file.h"
#include "render/streaming.h"

namespace strivane {
namespace {

// The rows of a band are read into, painted in and written from one buffer
// of this size; a cell row taller than it is taken in pieces. Small, since
// the first write to fresh memory is slow on these machines and the buffer
// stays in the cache between reading, painting and writing; large enough
// that the system calls cost little.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

using codecs::BmpPixelArray;

// The columns a BmpCellRows works on: the whole rows, or a window of them.
struct ColumnWindow {
  std::int64_t begin = 0;    // first column
  std::int64_t width = 0;    // columns
  std::size_t rowBytes = 0;  // of one row in the buffer: the pixels, and the filler in the last window
  bool wholeRows = true;     // rowBytes is the row stride: stored rows lie end to end
  std::uint64_t written = 0;  // where the pixel array starts in the new file
};

// Filler after a row's last pixel: rows are padded to 4 bytes.
constexpr std::size_t kMaxRowFiller = 3;

// The widest window, in columns, whose rows (filler included) fit half of a
// buffer of `bufferBytes`, a whole number of cells of `stripesPerCell`
// stripes of `thickness`; 0 when
// not even one cell fits, or the cells are not a plain row of stripes.
// Within such windows the cells never reach across a window's edge, and
// each stripe paints the columns it reads; a stripe wrapping past 2^31
// starts below -T then (NT being small), so it reads and paints nothing,
// in the window as in the whole row.
std::int64_t windowColumns(std::size_t bufferBytes, int bytesPerPixel, std::int32_t thickness, int stripesPerCell) {
  if (thickness <= 0 || bufferBytes / 2 <= kMaxRowFiller) return 0;
  const std::int64_t fitting = static_cast<std::int64_t>((bufferBytes / 2 - kMaxRowFiller) / bytesPerPixel);
  const std::int64_t cellWidth = std::int64_t{stripesPerCell} * thickness;
  return fitting / cellWidth * cellWidth;
}

// The rows of the cell rows, a band of picture rows at a time, in place:
// the rows are read into the buffer, added up, painted over and appended
// to the output, all in the order the rows are stored. The band driver
// visits the cell rows in that order; each band is read when its first
// cell row comes and written when its last one has been painted.
class BmpCellRows final : public ReferenceRows, public CanvasRows {
 public:
  // `layout` is the window's: window.width columns wide.
  BmpCellRows(const StripeLayout& layout, const BmpPixelArray& array, const ColumnWindow& window, int in,
              detail::Destination& out, std::span<std::uint8_t> buffer)
      : layout_(layout), array_(array), window_(window), in_(in), out_(out), buffer_(buffer) {
    bands_ = bandsOfCellRows();
    if (array_.bottomUp) std::reverse(bands_.begin(), bands_.end());
  }

  PaintOrder order() const { return array_.bottomUp ? PaintOrder::BottomUp : PaintOrder::TopDown; }

  void addTo(CellRowPainter& painter, Span rows) override {
    enterCellRow();
    if (!band().tall) {
      addRows(painter, rows, held_, buffer_.data());
      return;
    }
    // The painter may read a row it was given until the next one is added,
    // so the pieces are read into the two halves of the buffer in turn.
    const std::vector<Span> pieces = storedPieces(rows);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      readRows(pieces[i], half(i % 2));
      addRows(painter, pieces[i], pieces[i], half(i % 2));
    }
  }

  // A cell row with no stripe row is painted over whole: only a band
  // shared with others needs its rows read.
  void skip(Span) override { enterCellRow(); }

  void write(const CellRowPainter& painter, Span rows) override {
    if (band().tall) {
      for (const Span& piece : storedPieces(rows)) {
        paintRows(painter, piece, piece, half(0));
        writeRows(piece, half(0));
      }
    } else {
      paintRows(painter, rows, held_, buffer_.data());
      if (--cellRowsLeft_ == 0) writeRows(held_, buffer_.data());
    }
  }

 private:
  struct Band {
    std::int64_t firstCellRow;
    std::int64_t endCellRow;
    bool tall;  // one cell row taller than the buffer
  };

  const Band& band() const { return bands_[next_ - 1]; }
  std::uint8_t* half(std::size_t i) const { return buffer_.data() + i * (buffer_.size() / 2); }

  // The driver has come to its next cell row: the first of a band reads
  // the band's rows (all of them, unless it is one tall cell row).
  void enterCellRow() {
    if (cellRowsLeft_ > 0) return;
    const Band& entered = bands_[next_++];
    cellRowsLeft_ = entered.endCellRow - entered.firstCellRow;
    if (entered.tall) return;
    held_ = {layout_.paintedRows(entered.firstCellRow).begin, layout_.paintedRows(entered.endCellRow - 1).end};
    readRows(held_, buffer_.data());
  }

  std::int64_t rowsPerBuffer() const {
    return static_cast<std::int64_t>(std::max<std::size_t>(1, buffer_.size() / window_.rowBytes));
  }

  // Consecutive cell rows grouped so that each group's rows fit the buffer.
  // Cell rows that paint no row (wholly below the picture) are in none:
  // the driver passes over them.
  std::vector<Band> bandsOfCellRows() const {
    std::vector<Band> bands;
    const std::int64_t perBuffer = rowsPerBuffer();
    const std::int64_t count = layout_.cellRowCount();
    for (std::int64_t k = 0; k < count;) {
      std::int64_t rows = layout_.paintedRows(k).size();
      if (rows == 0) {
        ++k;
        continue;
      }
      if (rows > perBuffer) {
        bands.push_back({k, k + 1, true});
        ++k;
        continue;
      }
      std::int64_t end = k + 1;
      while (end < count) {
        const std::int64_t more = layout_.paintedRows(end).size();
        if (more == 0 || rows + more > perBuffer) break;
        rows += more;
        ++end;
      }
      bands.push_back({k, end, false});
      k = end;
    }
    return bands;
  }

  // `rows` in pieces that fit half the buffer, in the order they are stored.
  std::vector<Span> storedPieces(Span rows) const {
    std::vector<Span> pieces;
    const std::int64_t step = std::max<std::int64_t>(1, rowsPerBuffer() / 2);
    for (std::int64_t top = rows.begin; top < rows.end; top += step) {
      pieces.push_back({top, std::min(top + step, rows.end)});
    }
    if (array_.bottomUp) std::reverse(pieces.begin(), pieces.end());
    return pieces;
  }

  // The bytes of picture row y, the rows `held` being stored from `base` on.
  std::uint8_t* rowIn(Span held, std::uint8_t* base, std::int64_t y) const {
    return base + static_cast<std::size_t>(array_.storedIndex(y) - array_.firstStored(held.begin, held.end)) * window_.rowBytes;
  }

  void addRows(CellRowPainter& painter, Span rows, Span held, std::uint8_t* base) {
    rowAddresses_.clear();
    for (std::int64_t y = rows.begin; y < rows.end; ++y) rowAddresses_.push_back(rowIn(held, base, y));
    painter.addSourceRows(rowAddresses_, array_.bytesPerPixel);
  }

  // Gives rows `rows` of the current cell row their final bytes (see
  // writeCellRowLines()), and zero filler after the last pixel, as the
  // transform leaves a picture whose rows it wrote whole.
  void paintRows(const CellRowPainter& painter, Span rows, Span held, std::uint8_t* base) {
    writeCellRowLines(layout_, painter, rows, [&](std::int64_t y) { return rowIn(held, base, y); },
                      array_.bytesPerPixel, false);
    const std::size_t pixelBytes = static_cast<std::size_t>(window_.width) * array_.bytesPerPixel;
    for (std::int64_t y = rows.begin; y < rows.end; ++y) {
      std::memset(rowIn(held, base, y) + pixelBytes, 0, window_.rowBytes - pixelBytes);
    }
  }

  std::uint64_t storedBegin(Span rows) const {
    return static_cast<std::uint64_t>(array_.firstStored(rows.begin, rows.end)) * array_.rowStride;
  }
  std::size_t storedSize(Span rows) const { return static_cast<std::size_t>(rows.size()) * array_.rowStride; }
  // Where the window's part of stored row i starts in the pixel array.
  std::uint64_t windowAt(std::int64_t i) const {
    return static_cast<std::uint64_t>(i) * array_.rowStride +
           static_cast<std::uint64_t>(window_.begin) * static_cast<std::uint64_t>(array_.bytesPerPixel);
  }

  // Reads rows `rows` of the picture into the buffer: one run of whole
  // rows, or the window's part of each.
  void readRows(Span rows, std::uint8_t* base) {
    if (window_.wholeRows) {
      array_.read(in_, storedBegin(rows), storedSize(rows), base);
      return;
    }
    const std::int64_t first = array_.firstStored(rows.begin, rows.end);
    for (std::int64_t i = 0; i < rows.size(); ++i) {
      array_.read(in_, windowAt(first + i), window_.rowBytes, base + static_cast<std::size_t>(i) * window_.rowBytes);
    }
  }

  // Whole rows are appended, every row once, in stored order; a window's
  // part of each row is written at its place.
  void writeRows(Span rows, const std::uint8_t* base) {
    if (window_.wholeRows) {
      if (storedBegin(rows) != written_) throw std::logic_error("rows written out of order");
      out_.write(std::span<const std::uint8_t>(base, storedSize(rows)));
      written_ += storedSize(rows);
      return;
    }
    const std::int64_t first = array_.firstStored(rows.begin, rows.end);
    for (std::int64_t i = 0; i < rows.size(); ++i) {
      out_.writeAt(window_.written + windowAt(first + i),
                   std::span<const std::uint8_t>(base + static_cast<std::size_t>(i) * window_.rowBytes, window_.rowBytes));
    }
  }

  const StripeLayout& layout_;
  const BmpPixelArray& array_;
  const ColumnWindow window_;
  int in_;
  detail::Destination& out_;
  std::uint64_t written_ = 0;  // pixel bytes appended so far (whole rows)
  std::span<std::uint8_t> buffer_;
  std::vector<Band> bands_;  // in the order they are painted
  std::size_t next_ = 0;     // the band entered next
  std::int64_t cellRowsLeft_ = 0;  // of the band entered last
  Span held_;                // its rows, in the buffer (unless tall)
  std::vector<const std::uint8_t*> rowAddresses_;
};

// Paints `layout` (of the window's width) through a BmpCellRows.
void paintWindow(const StripeLayout& layout, const BmpPixelArray& array, const ColumnWindow& window, int in,
                 detail::Destination& out, std::span<std::uint8_t> buffer) {
  CellRowPainter painter(layout);
  BmpCellRows rows(layout, array, window, in, out, buffer);
  paintCellRows(layout, painter, rows, rows, Span{0, layout.cellRowCount()}, rows.order());
}

// Horizontal stripes, a band of NT rows at a time in the order the rows are
// stored: the band is read and added up a buffer at a time, then its rows
// are made from its stripes (each of a stripe's rows the same) and
// appended. The buffer holds two rows at least, so a single row is given
// to the painter only last, just before the band is finished.
class BmpBands final : public ReferenceRows, public StripeRows {
 public:
  BmpBands(const BmpPixelArray& array, int in, detail::Destination& out, std::span<std::uint8_t> buffer)
      : array_(array),
        in_(in),
        out_(out),
        buffer_(buffer),
        rowsPerBuffer_(static_cast<std::int64_t>(buffer.size() / array.rowStride)) {}

  PaintOrder order() const { return array_.bottomUp ? PaintOrder::BottomUp : PaintOrder::TopDown; }

  void addTo(CellRowPainter& painter, Span rows) override {
    flush();  // the band before, out of the buffer
    const std::int64_t first = array_.firstStored(rows.begin, rows.end);
    for (std::int64_t i = 0; i < rows.size(); i += rowsPerBuffer_) {
      const std::int64_t held = std::min(rowsPerBuffer_, rows.size() - i);
      array_.read(in_, static_cast<std::uint64_t>(first + i) * array_.rowStride,
                  static_cast<std::size_t>(held) * array_.rowStride, buffer_.data());
      rowAddresses_.clear();
      for (std::int64_t r = 0; r < held; ++r) rowAddresses_.push_back(slot(r));
      painter.addSourceRows(rowAddresses_, array_.bytesPerPixel);
    }
  }

  // The stripes come in stored order: each row is appended, filler zero.
  void write(Span rows, const std::uint8_t* stripe) override {
    const std::size_t pixelBytes = static_cast<std::size_t>(array_.width) * array_.bytesPerPixel;
    for (std::int64_t y = rows.begin; y < rows.end; ++y) {
      std::memcpy(slot(filled_), stripe, pixelBytes);
      std::memset(slot(filled_) + pixelBytes, 0, array_.rowStride - pixelBytes);
      if (++filled_ == rowsPerBuffer_) flush();
    }
  }

  void flush() {
    out_.write(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(filled_) * array_.rowStride));
    filled_ = 0;
  }

 private:
  std::uint8_t* slot(std::int64_t r) { return buffer_.data() + static_cast<std::size_t>(r) * array_.rowStride; }

  const BmpPixelArray& array_;
  int in_;
  detail::Destination& out_;
  std::span<std::uint8_t> buffer_;
  const std::int64_t rowsPerBuffer_;
  std::int64_t filled_ = 0;  // rows made in the buffer, not yet appended
  std::vector<const std::uint8_t*> rowAddresses_;
};

// True when `output` takes positioned writes: a regular file, or a new one.
bool positionedOutput(const std::string& output) {
  struct stat status {};
  if (output == kStandardStream) return fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
  return stat(output.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

// A scale: the rows of the enlarged picture, read by position and widened
// as they come, streamed as the formats read as rows are; the output is the
// enlarged picture in the file's format.
Streaming convertScaled(const BmpPixelArray& array, const PictureFormat& format, int in, const std::string& output,
                        StripeMode mode, const ConvertedFields& converted, StreamBuffers& buffers,
                        const StripeStyle& style) {
  const std::int64_t k = style.scale;
  BmpPixelArray enlarged = array;
  enlarged.width = static_cast<std::int32_t>(std::min<std::int64_t>(array.width * k, INT32_MAX));
  enlarged.height = static_cast<std::int32_t>(std::min<std::int64_t>(array.height * k, INT32_MAX));
  const std::optional<std::uint64_t> stride = rowStrideFor(enlarged.width, format.bitsPerPixel);
  // Past the pixel limit the whole-picture path refuses the picture; rows
  // written bottom row first go at their place, which a pipe cannot take.
  if (!detail::EnlargedRows::fits(array.width, array.height, style.scale) || !stride ||
      *stride > kMaxPixelBytes / static_cast<std::uint64_t>(enlarged.height) ||
      (array.bottomUp && !positionedOutput(output))) {
    return Streaming::NotStreamable;
  }
  enlarged.rowStride = static_cast<std::size_t>(*stride);
  const Size size{enlarged.width, enlarged.height};
  const detail::RowStream stream(mode, size, converted, style);
  if (!stream.streams()) return Streaming::NotStreamable;

  PictureFormat written = format;
  written.width = enlarged.width;
  written.height = enlarged.height;
  written.coloursImportant = 0;
  const std::vector<std::uint8_t> headers = encodeBmpHeaders(written);
  detail::Destination out(output, headers.size() + enlarged.rowStride * static_cast<std::uint64_t>(enlarged.height));
  out.write(headers);
  // The buffer in three: rows read, two enlarged rows or more for the
  // painter, rows written; what the usual size leaves over goes half to
  // the painter.
  const std::size_t painted = 2 * static_cast<std::size_t>(enlarged.width) * codecs::kBytesPerPixel;
  const std::size_t least = array.rowStride + painted + enlarged.rowStride;
  const std::span<std::uint8_t> buffer = buffers.band(least);
  const std::size_t spare = buffer.size() - least;
  const std::span<std::uint8_t> reading = buffer.first(array.rowStride + spare / 4);
  const std::span<std::uint8_t> painting = buffer.subspan(reading.size(), painted + spare / 2);
  const std::span<std::uint8_t> writing = buffer.subspan(reading.size() + painting.size());
  const std::unique_ptr<codecs::RowSource> source = codecs::openBmpPixelRows(array, in, reading);
  detail::EnlargedRows rows(*source, style.scale);
  const std::unique_ptr<codecs::RowSink> sink = codecs::openBmpPixelSink(enlarged, headers.size(), out, writing);
  stream.paint(rows, *sink, painting);
  sink->finish();
  out.commit();
  return Streaming::Done;
}

}  // namespace

StreamBuffers::StreamBuffers() : StreamBuffers(kBandBytes) {}
StreamBuffers::StreamBuffers(std::size_t bandBytes) : bandBytes_(bandBytes) {}

std::size_t StreamBuffers::usualBytes() const { return bandBytes_; }
std::size_t StreamBuffers::heldBytes() const { return band_.size(); }
StreamBuffers::~StreamBuffers() = default;

std::span<std::uint8_t> StreamBuffers::band(std::size_t bytes) {
  const std::size_t size = std::max(bandBytes_, bytes);
  if (band_.size() < size) band_.assign(size, 0);
  return band_;
}

Streaming convertStreaming(const InputFile& input, const std::string& output, StripeMode mode,
                           const FieldTexts& fields, StreamBuffers& buffers, const StripeStyle& style) {
  // Rows are fetched by position, which only a regular file allows.
  if (!input.size || style.scale < 1) return Streaming::NotStreamable;
  BmpFileInfo info;
  try {
    info = inspectBmp(input);
  } catch (const Exception&) {
    return Streaming::NotStreamable;  // the whole-picture path says why
  }
  const PictureFormat& format = info.format;
  if (!info.streamable || format.width <= 0 || format.height <= 0 || info.pixelBytes > kMaxPixelBytes) {
    return Streaming::NotStreamable;
  }

  const BmpPixelArray array = BmpPixelArray::of(info);

  // The file loads; what fails from here on is the transform's.
  const ConvertedFields converted = convertFields(fields);
  // The transform draws on every row, which sets the colours-important
  // count to 0; nothing else of the format changes.
  PictureFormat written = format;
  written.coloursImportant = 0;
  const std::vector<std::uint8_t> headers = encodeBmpHeaders(written);

  if (style.scale > 1) {
    return convertScaled(array, format, input.fd.get(), output, mode, converted, buffers, style);
  }
  if (style.orientation == Orientation::Horizontal) {
    // Bands of whole rows, in stored order, through a buffer of two rows
    // at least.
    const AcrossLayout across(mode, Size{format.width, format.height}, converted.settings, converted.background,
                              style);
    if (!across.banded()) return Streaming::NotStreamable;
    detail::Destination out(output, headers.size() + info.pixelBytes);
    out.write(headers);
    AcrossPainter painter(across);
    BmpBands bands(array, input.fd.get(), out, buffers.band(2 * array.rowStride));
    paintAcrossBands(across, painter, bands, bands, array.bytesPerPixel, Span{0, across.bandCount()}, bands.order());
    bands.flush();
    out.commit();
    return Streaming::Done;
  }
  const auto layoutOf = [&](std::int64_t width) {
    const Size size{static_cast<std::int32_t>(width), format.height};
    return StripeLayout(mode, size, size, size, converted.settings, converted.background, style);
  };
  // Rows too wide for two to fit the usual buffer go in windows where the
  // cells allow. Every window's layout is the whole picture's but for the
  // width, which changes neither its errors nor its bands.
  const std::int64_t columns = 2 * array.rowStride > buffers.usualBytes()
                                   ? windowColumns(buffers.usualBytes(), array.bytesPerPixel, converted.settings.thickness,
                                                   style.terms.empty() ? kStripesPerCell : static_cast<int>(style.terms.size()))
                                   : 0;
  std::optional<StripeLayout> layout = layoutOf(columns > 0 ? std::min<std::int64_t>(columns, array.width) : array.width);
  if (!layout->banded()) return Streaming::NotStreamable;

  detail::Destination out(output, headers.size() + info.pixelBytes);
  out.write(headers);
  if (columns > 0 && out.canWriteAt()) {
    for (std::int64_t begin = 0; begin < array.width; begin += columns) {
      ColumnWindow window;
      window.begin = begin;
      window.width = std::min<std::int64_t>(columns, array.width - begin);
      window.rowBytes = static_cast<std::size_t>(window.width) * array.bytesPerPixel;
      if (begin + window.width == array.width) {
        window.rowBytes = array.rowStride - static_cast<std::size_t>(begin) * array.bytesPerPixel;
      }
      window.wholeRows = false;
      window.written = headers.size();
      if (window.width != layout->canvas().width) layout = layoutOf(window.width);
      paintWindow(*layout, array, window, input.fd.get(), out, buffers.band(0));
    }
  } else {
    // Whole rows: a file that takes no positioned writes (a pipe, a device)
    // gets them in order, through a buffer of two rows at least.
    if (layout->canvas().width != array.width) layout = layoutOf(array.width);
    ColumnWindow whole;
    whole.width = array.width;
    whole.rowBytes = array.rowStride;
    paintWindow(*layout, array, whole, input.fd.get(), out, buffers.band(2 * array.rowStride));
  }
  out.commit();
  return Streaming::Done;
}

}  // namespace strivane
