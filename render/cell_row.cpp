// The cell-row painter, adding rows up: each reference row's bytes go
// into per-column sums (16-bit sums, emptied into 64-bit ones every 257
// rows; in linear light each byte v adds L(v) to 32-bit sums, emptied
// into the 64-bit ones every 65537 rows). begin(k) forgets the last cell
// row's sums; addSumsOf() adds another painter's sums of the same cell
// row (both go into the 64-bit sums). finish() (cell_averages.cpp) turns
// the sums into averages, and the stripe rows are written from them
// (stripe_row.cpp).
#include <algorithm>

#include "render/cell_kernels.h"
#include "render/cell_row_state.h"

namespace strivane {

using detail::kBgrPixelBytes;
using detail::kChannels;
using detail::LayoutGeometry;
using detail::addLinearRows;
using detail::kernels;
using detail::kMaxRowsInLinearSums;
using detail::kMaxRowsInNarrowSums;

CellRowPainter::CellRowPainter(const StripeLayout& layout)
    : layout_(layout), scratch_(std::make_unique<Scratch>()) {
  const LayoutGeometry& g = geometryOf(layout);
  const std::size_t sourceWidth = static_cast<std::size_t>(g.source.width);
  scratch_->columnSums.resize(kChannels * sourceWidth);
  if (g.linear) scratch_->linearSums.resize(kChannels * sourceWidth);
  if (!g.tiled) scratch_->prefix.resize(kChannels * (sourceWidth + 1));
  scratch_->averages.resize(static_cast<std::size_t>(g.cellsPerRow) * kChannels);
}

CellRowPainter::~CellRowPainter() = default;

void CellRowPainter::begin(std::int64_t k) {
  scratch_->cellRow = k;
  scratch_->firstRow = nullptr;
  scratch_->rowsAdded = 0;
  scratch_->rowsInNarrowSums = 0;
  scratch_->rowsInLinearSums = 0;
  scratch_->wideSums.clear();
}

void CellRowPainter::addSourceRow(const std::uint8_t* pixels, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  const std::size_t width = static_cast<std::size_t>(g.source.width);
  if (g.linear) {
    addLinearSourceRows(std::span(&pixels, 1), bytesPerPixel);
    return;
  }
  if (s.rowsAdded == 0) {
    s.firstRow = pixels;
    s.firstRowBytesPerPixel = bytesPerPixel;
    s.rowsAdded = 1;
    return;
  }
  if (s.firstRow != nullptr) {
    kernels().addRow(s.columnSums.data(), s.firstRow, width, s.firstRowBytesPerPixel, true);
    s.firstRow = nullptr;
    s.rowsInNarrowSums = 1;
  }
  if (s.rowsInNarrowSums == kMaxRowsInNarrowSums) {
    s.wideSums.resize(s.columnSums.size(), 0);
    for (std::size_t i = 0; i < s.columnSums.size(); ++i) s.wideSums[i] += s.columnSums[i];
    s.rowsInNarrowSums = 0;
  }
  kernels().addRow(s.columnSums.data(), pixels, width, bytesPerPixel, s.rowsInNarrowSums == 0);
  ++s.rowsInNarrowSums;
  ++s.rowsAdded;
}

void CellRowPainter::addSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const LayoutGeometry& g = geometryOf(layout_);
  if (g.linear) {
    addLinearSourceRows(rows, bytesPerPixel);
    return;
  }
  // A single row is kept as it is; 4-byte pixels go row by row.
  if (bytesPerPixel != kBgrPixelBytes || rows.size() < 2) {
    for (const std::uint8_t* row : rows) addSourceRow(row, bytesPerPixel);
    return;
  }
  const std::size_t width = static_cast<std::size_t>(g.source.width);
  if (s.firstRow != nullptr) {
    kernels().addRow(s.columnSums.data(), s.firstRow, width, s.firstRowBytesPerPixel, true);
    s.firstRow = nullptr;
    s.rowsInNarrowSums = 1;
  }
  while (!rows.empty()) {
    if (s.rowsInNarrowSums == kMaxRowsInNarrowSums) {
      s.wideSums.resize(s.columnSums.size(), 0);
      for (std::size_t i = 0; i < s.columnSums.size(); ++i) s.wideSums[i] += s.columnSums[i];
      s.rowsInNarrowSums = 0;
    }
    const std::size_t batch = std::min<std::size_t>(rows.size(), kMaxRowsInNarrowSums - s.rowsInNarrowSums);
    kernels().addRows(s.columnSums.data(), rows.data(), batch, 0, kChannels * width,
                      s.rowsInNarrowSums == 0);
    s.rowsInNarrowSums += static_cast<std::int64_t>(batch);
    s.rowsAdded += static_cast<std::int64_t>(batch);
    rows = rows.subspan(batch);
  }
}

std::int64_t CellRowPainter::cellRow() const { return scratch_->cellRow; }

bool CellRowPainter::takesColumnSums(std::size_t rowCount) const {
  return !geometryOf(layout_).linear && scratch_->rowsAdded == 0 && rowCount >= 1 &&
         rowCount <= static_cast<std::size_t>(kMaxRowsInNarrowSums);
}

std::span<std::uint16_t> CellRowPainter::columnSumsToSet(std::size_t rowCount) {
  Scratch& s = *scratch_;
  s.rowsInNarrowSums = static_cast<std::int64_t>(rowCount);
  s.rowsAdded = static_cast<std::int64_t>(rowCount);
  return s.columnSums;
}

void CellRowPainter::addSumsOf(const CellRowPainter& other) {
  Scratch& s = *scratch_;
  const Scratch& o = *other.scratch_;
  if (o.rowsAdded == 0) return;
  // Both sides' sums, in whatever form each holds them, go into the wide
  // sums here; the narrow ones start again with the next row added.
  s.wideSums.resize(s.columnSums.size(), 0);
  const std::size_t count = s.wideSums.size();
  auto addSums = [&](const Scratch& from) {
    if (from.firstRow != nullptr) {
      const std::size_t bytesPerPixel = static_cast<std::size_t>(from.firstRowBytesPerPixel);
      for (std::size_t i = 0; i < count; ++i) {
        s.wideSums[i] += from.firstRow[i / kChannels * bytesPerPixel + i % kChannels];
      }
      return;
    }
    if (from.rowsInNarrowSums > 0) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.columnSums[i];
    }
    if (from.rowsInLinearSums > 0) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.linearSums[i];
    }
    if (&from != &s && !from.wideSums.empty()) {
      for (std::size_t i = 0; i < count; ++i) s.wideSums[i] += from.wideSums[i];
    }
  };
  if (s.rowsAdded > 0) addSums(s);
  addSums(o);
  s.firstRow = nullptr;
  s.rowsInNarrowSums = 0;
  s.rowsInLinearSums = 0;
  s.rowsAdded += o.rowsAdded;
}

void CellRowPainter::addLinearSourceRows(std::span<const std::uint8_t* const> rows, int bytesPerPixel) {
  Scratch& s = *scratch_;
  const std::size_t width = static_cast<std::size_t>(geometryOf(layout_).source.width);
  while (!rows.empty()) {
    if (s.rowsInLinearSums == kMaxRowsInLinearSums) s.spillLinearSums();
    const std::size_t batch = std::min<std::size_t>(rows.size(), kMaxRowsInLinearSums - s.rowsInLinearSums);
    addLinearRows(s.linearSums.data(), rows.data(), batch, width, bytesPerPixel, s.rowsInLinearSums == 0);
    s.rowsInLinearSums += static_cast<std::int64_t>(batch);
    s.rowsAdded += static_cast<std::int64_t>(batch);
    rows = rows.subspan(batch);
  }
}

}  // namespace strivane
