#include "render/memory_rows.h"

#include <algorithm>
#include <utility>

#include "render/cell_kernels.h"
#include "render/painters.h"
#include "render/row_decoder.h"

namespace strivane::detail {

bool holdsBgr(const Picture& picture) {
  return picture.bitsPerPixel() == 24 || (picture.bitsPerPixel() == 32 && !picture.format().masks);
}

std::vector<std::uint8_t*> rowsToOverwrite(Picture& canvas) {
  canvas.prepareToOverwrite();
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(canvas.height()));
  for (std::int32_t y = 0; y < canvas.height(); ++y) rows[y] = canvas.drawableRow(y);
  return rows;
}

namespace {

// Decoded reference rows held at once: a pass of rows, fewer where rows
// are this wide, and never fewer than two.
constexpr std::size_t kDecodedBytes = std::size_t{1} << 20;

}  // namespace

PictureRows::PictureRows(const Picture& picture, const RowDecoder* decoder)
    : picture_(picture),
      decoder_(decoder),
      direct_(holdsBgr(picture)),
      bytesPerPixel_(picture.bitsPerPixel() == 32 && direct_ ? 4 : kBgrPixelBytes),
      rowBytes_(kBgrPixelBytes * static_cast<std::size_t>(std::max(picture.width(), 0))),
      rowsPerPass_(std::clamp<std::size_t>(kDecodedBytes / std::max<std::size_t>(rowBytes_, 1), 2, kRowsPerPass)) {}

void PictureRows::decodeRow(std::int64_t y, std::uint8_t* out) const {
  const auto row = static_cast<std::int32_t>(y);
  if (decoder_ != nullptr) {
    decoder_->decode(picture_.row(row), picture_.width(), out);
  } else {
    picture_.readRowBgr(row, out);
  }
}

void PictureRows::addTo(CellRowPainter& painter, Span rows) {
  pointers_.clear();
  if (direct_) {
    // Rows as they lie stay readable: the painter takes them all at once.
    for (std::int64_t y = rows.begin; y < rows.end; ++y) pointers_.push_back(picture_.row(static_cast<std::int32_t>(y)));
    painter.addSourceRows(pointers_, bytesPerPixel_);
    return;
  }
  const auto count = static_cast<std::size_t>(rows.size());
  if (decoder_ != nullptr && decoder_->sums() && painter.takesColumnSums(count)) {
    // Summed as they are decoded, never written out as bytes.
    for (std::int64_t y = rows.begin; y < rows.end; ++y) pointers_.push_back(picture_.row(static_cast<std::int32_t>(y)));
    decoder_->sum(pointers_.data(), count, picture_.width(), painter.columnSumsToSet(count).data());
    return;
  }
  // A pass of rows decoded, then added together. A single row the painter
  // keeps comes only last, and stays until the cell row is finished.
  const auto pass = static_cast<std::int64_t>(rowsPerPass_);
  converted_.resize(rowsPerPass_ * rowBytes_);
  for (std::int64_t top = rows.begin; top < rows.end; top += pass) {
    pointers_.clear();
    for (std::int64_t y = top; y < std::min(rows.end, top + pass); ++y) {
      std::uint8_t* row = converted_.data() + static_cast<std::size_t>(y - top) * rowBytes_;
      decodeRow(y, row);
      pointers_.push_back(row);
    }
    painter.addSourceRows(pointers_, kBgrPixelBytes);
  }
}

// The painter fetches each row ahead of where it reads, within the row: a
// row of a one-row cell row 2 KiB ahead, the rows of a taller one, read
// side by side, 512 bytes. Nothing fetches a row's start: rows lie bottom
// up as often as top down, so fetching on past the end of the row before
// does not reach it. Here the first pass's rows get their starts fetched.
void PictureRows::fetchAhead(Span rows) {
  if (!direct_) return;
  const std::size_t ahead = std::min<std::size_t>(rows.size() == 1 ? 2048 : 512, picture_.rowStride());
  const auto passEnd = std::min(rows.end, rows.begin + static_cast<std::int64_t>(kRowsPerPass));
  for (std::int64_t y = rows.begin; y < passEnd; ++y) {
    const std::uint8_t* start = picture_.row(static_cast<std::int32_t>(y));
#if defined(__GNUC__)
    for (std::size_t at = 0; at < ahead; at += 64) __builtin_prefetch(start + at);
#else
    static_cast<void>(start);
#endif
  }
}

CellRowsInMemory::CellRowsInMemory(const StripeLayout& layout, RowAddress rowAt, int bytesPerPixel,
                                   bool streamingStores, bool opaque)
    : layout_(layout),
      rowAt_(std::move(rowAt)),
      bytesPerPixel_(bytesPerPixel),
      streamingStores_(streamingStores),
      opaque_(opaque) {}

void CellRowsInMemory::write(const CellRowPainter& painter, Span rows) {
  writeCellRowLines(layout_, painter, rows, rowAt_, bytesPerPixel_, streamingStores_, opaque_);
}

StripesInMemory::StripesInMemory(RowAddress rowAt, std::int32_t width, int bytesPerPixel, bool streamingStores,
                                 bool opaque)
    : rowAt_(std::move(rowAt)),
      width_(width),
      rowBytes_(static_cast<std::size_t>(width) * bytesPerPixel),
      copier_(streamingStores),
      opaque_(opaque ? rowBytes_ : 0) {}

void StripesInMemory::write(Span rows, const std::uint8_t* stripe) {
  if (!opaque_.empty()) {
    std::copy_n(stripe, rowBytes_, opaque_.data());
    makeOpaque(opaque_.data(), width_);
    stripe = opaque_.data();
  }
  for (std::int64_t y = rows.begin; y < rows.end; ++y) copier_.copy(rowAt_(y), stripe, rowBytes_);
}

}  // namespace strivane::detail
