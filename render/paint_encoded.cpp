// The banded painter for canvases whose pixels are not blue, green, red
// bytes: 1-, 4- and 8-bit indices into a colour table, 16-bit values and
// 32-bit values under bit fields.
//
// It gives the bytes the literal order gives (background, each stripe line
// drawn in the canvas's format, the gap bands) but writes every row once:
// a cell row's averages come from the CellRowPainter, each stripe colour is
// reduced to the canvas's format once (the reductions are remembered for
// the whole transform, shared by both threads; under bit fields each
// channel is reduced on its own, from tables), one row of the cell row is
// made in the canvas's format and copied to its other rows, and gap rows
// are copies of one row of the encoded background. Only the pixels' bits
// are written: the bytes after a row's last pixel, and the unused low bits
// of a last byte at 1 and 4 bits, keep what they held, as drawing keeps
// them. Reference rows of 16 bits and fewer are decoded, or summed as they
// are decoded, by the RowDecoder (row_decoder.h).
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "render/layout.h"
#include "render/memory_rows.h"
#include "render/painters.h"
#include "render/row_copier.h"
#include "render/row_decoder.h"

namespace strivane {

using detail::RowDecoder;

namespace {

// Colours reduced to the canvas's format, by a direct-mapped hash of the
// colour. A transform paints few distinct colours (at most 768 in the
// window's modes), so after the first cell rows almost every lookup finds
// its colour. Both threads use one table: a slot is one 64-bit word (a
// mark, the colour and its value), so a lookup sees a whole entry or none,
// and two threads that reduce the same colour store the same word.
class ReducedColours {
 public:
  explicit ReducedColours(const Picture& canvas) : canvas_(canvas), slots_(new std::atomic<std::uint64_t>[kSlots]) {
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i].store(0, std::memory_order_relaxed);
  }

  std::uint32_t operator()(Colour colour) const {
    colour &= 0xFFFFFFu;
    std::atomic<std::uint64_t>& slot = slots_[(colour * 0x9E3779B1u) >> (32 - kSlotBits)];
    const std::uint64_t key = kFilled | std::uint64_t{colour} << 32;
    const std::uint64_t entry = slot.load(std::memory_order_relaxed);
    if ((entry & kKeyBits) == key) return static_cast<std::uint32_t>(entry);
    const std::uint32_t value = canvas_.encode(colour);
    slot.store(key | value, std::memory_order_relaxed);
    return value;
  }

 private:
  static constexpr int kSlotBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::uint64_t kFilled = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kKeyBits = kFilled | std::uint64_t{0xFFFFFF} << 32;

  const Picture& canvas_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;
};

// Colours reduced to a 16- or 32-bit canvas under bit fields, where each
// channel is scaled into its own mask: a pixel's value is its red's, its
// green's and its blue's ORed, three lookups with no colour table to
// search, so a whole row is reduced pixel by pixel.
class ChannelEncoding {
 public:
  // Nullopt for canvases of other formats.
  static std::optional<ChannelEncoding> of(const Picture& canvas) {
    const int bits = canvas.bitsPerPixel();
    if (bits != 16 && !(bits == 32 && canvas.format().masks)) return std::nullopt;
    ChannelEncoding encoding;
    encoding.bits_ = bits;
    for (std::uint32_t c = 0; c < 256; ++c) {
      const auto level = static_cast<std::uint8_t>(c);
      encoding.red_[c] = canvas.encode(makeColour(level, 0, 0));
      encoding.green_[c] = canvas.encode(makeColour(0, level, 0));
      encoding.blue_[c] = canvas.encode(makeColour(0, 0, level));
    }
    return encoding;
  }

  // `width` pixels of blue, green, red bytes as the canvas's values.
  void encode(const std::uint8_t* bgr, std::int64_t width, std::uint8_t* out) const {
    if (bits_ == 16) {
      for (std::int64_t x = 0; x < width; ++x, bgr += 3, out += 2) {
        const auto value = static_cast<std::uint16_t>(blue_[bgr[0]] | green_[bgr[1]] | red_[bgr[2]]);
        std::memcpy(out, &value, 2);
      }
    } else {
      for (std::int64_t x = 0; x < width; ++x, bgr += 3, out += 4) {
        const std::uint32_t value = blue_[bgr[0]] | green_[bgr[1]] | red_[bgr[2]];
        std::memcpy(out, &value, 4);
      }
    }
  }

 private:
  int bits_ = 16;
  std::array<std::uint32_t, 256> red_{}, green_{}, blue_{};
};

// Sets `count` bytes to `value`: stripes are mostly a few pixels wide,
// too few to pay for a call to memset.
void fillBytes(std::uint8_t* out, std::int64_t count, std::uint8_t value) {
  if (count > 32) {
    std::memset(out, value, static_cast<std::size_t>(count));
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = value;
}

// One canvas row in the canvas's format, made from the pixel values of
// its columns. Sub-byte depths are made as one byte per pixel and packed,
// the leftmost pixel of a byte in its high bits.
class EncodedRow {
 public:
  EncodedRow(std::int64_t width, int bitsPerPixel)
      : width_(width), bits_(bitsPerPixel),
        bytes_(static_cast<std::size_t>((width * bitsPerPixel + 7) / 8)),
        values_(bitsPerPixel < 8 ? static_cast<std::size_t>(width) : 0) {}

  // Sets columns [begin, end) to `value`.
  void fill(std::int64_t begin, std::int64_t end, std::uint32_t value) {
    if (begin >= end) return;
    switch (bits_) {
      case 1:
      case 4:
        fillBytes(values_.data() + begin, end - begin, static_cast<std::uint8_t>(value));
        return;
      case 8:
        fillBytes(bytes_.data() + begin, end - begin, static_cast<std::uint8_t>(value));
        return;
      case 16: {
        // Four pixels a store, then the rest one by one.
        const auto half = static_cast<std::uint16_t>(value);
        const std::uint64_t four = half * 0x0001000100010001u;
        std::int64_t x = begin;
        for (; x + 4 <= end; x += 4) std::memcpy(bytes_.data() + 2 * x, &four, 8);
        for (; x < end; ++x) std::memcpy(bytes_.data() + 2 * x, &half, 2);
        return;
      }
      default: {  // 32
        const std::uint64_t two = value * 0x0000000100000001u;
        std::int64_t x = begin;
        for (; x + 2 <= end; x += 2) std::memcpy(bytes_.data() + 4 * x, &two, 8);
        if (x < end) std::memcpy(bytes_.data() + 4 * x, &value, 4);
        return;
      }
    }
  }

  // Sets every column from a row of blue, green, red bytes.
  void encode(const std::uint8_t* bgr, const ChannelEncoding& encoding) { encoding.encode(bgr, width_, bytes_.data()); }

  // Packs the columns set by fill() into bytes (at 1 and 4 bits).
  void pack() {
    const std::uint8_t* in = values_.data();
    std::uint8_t* out = bytes_.data();
    if (bits_ == 4) {
      std::int64_t x = 0;
      for (; x + 2 <= width_; x += 2) *out++ = static_cast<std::uint8_t>(in[x] << 4 | (in[x + 1] & 0xFu));
      if (x < width_) *out = static_cast<std::uint8_t>(in[x] << 4);
    } else if (bits_ == 1) {
      std::int64_t x = 0;
      for (; x + 8 <= width_; x += 8, in += 8) {
        std::uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) byte = static_cast<std::uint8_t>(byte << 1 | (in[i] & 1u));
        *out++ = byte;
      }
      if (x < width_) {
        std::uint8_t byte = 0;
        for (int i = 0; x + i < width_; ++i) byte |= static_cast<std::uint8_t>((in[i] & 1u) << (7 - i));
        *out = byte;
      }
    }
  }

  // Writes the row's pixels into `to`, a canvas row, keeping the bits of a
  // last byte that no pixel uses.
  void copyTo(std::uint8_t* to, const detail::RowCopier& copier) const {
    const std::size_t whole = static_cast<std::size_t>(width_ * bits_ / 8);
    copier.copy(to, bytes_.data(), whole);
    const int bitsLeft = static_cast<int>(width_ * bits_ % 8);
    if (bitsLeft == 0) return;
    const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - bitsLeft));
    to[whole] = static_cast<std::uint8_t>((to[whole] & ~mask) | (bytes_[whole] & mask));
  }

 private:
  std::int64_t width_;
  int bits_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> values_;  // one per pixel, at 1 and 4 bits
};

// Canvas rows in the canvas's own format: the cell row's first stripe row
// is made from the painter's blue, green, red row (each colour reduced to
// the canvas's format), packed, and copied to its other rows; gap rows are
// copies of the encoded background.
class EncodedRows final : public CanvasRows {
 public:
  EncodedRows(const StripeLayout& layout, std::span<std::uint8_t* const> rows, int bitsPerPixel,
              const ReducedColours& reduced, const std::optional<ChannelEncoding>& channels,
              const EncodedRow& background, bool streamingStores)
      : layout_(layout),
        rows_(rows),
        reduced_(reduced),
        channels_(channels),
        background_(background),
        backgroundValue_(reduced(layout.background())),
        stripes_(layout.canvas().width, bitsPerPixel),
        copier_(streamingStores) {}

  void write(const CellRowPainter& painter, Span rows) override {
    if (layout_.hasStripeRow(rows)) encode(painter.bgrRow(detail::kBgrPixelBytes));
    for (std::int64_t y = rows.begin; y < rows.end; ++y) {
      if (layout_.isGapRow(y)) {
        background_.copyTo(rows_[y], copier_);
      } else {
        stripes_.copyTo(rows_[y], copier_);
      }
    }
  }

 private:
  // The stripe row from the painter's row as blue, green, red bytes (its
  // fastest output).
  void encode(const std::uint8_t* bgr) {
    const std::int64_t width = layout_.canvas().width;
    if (channels_) {
      stripes_.encode(bgr, *channels_);
    } else {
      // Read once per run of one final stripe, whose colour is constant.
      std::int64_t done = 0;
      for (const detail::OwnerRun& run : geometryOf(layout_).owners) {
        stripes_.fill(done, run.begin, backgroundValue_);
        const std::uint8_t* pixel = bgr + detail::kBgrPixelBytes * run.begin;
        stripes_.fill(run.begin, run.end,
                      run.owner == detail::kNoOwner ? backgroundValue_
                                                    : reduced_(makeColour(pixel[2], pixel[1], pixel[0])));
        done = std::max(done, run.end);
      }
      stripes_.fill(done, width, backgroundValue_);
    }
    stripes_.pack();
  }

  const StripeLayout& layout_;
  const std::span<std::uint8_t* const> rows_;
  const ReducedColours& reduced_;
  const std::optional<ChannelEncoding>& channels_;
  const EncodedRow& background_;
  const std::uint32_t backgroundValue_;
  EncodedRow stripes_;
  const detail::RowCopier copier_;
};

}  // namespace

bool detail::paintsEncodedBands(const StripeLayout& layout, const Picture& canvas) {
  const int bits = canvas.bitsPerPixel();
  const bool bgr = bits == 24 || (bits == 32 && !canvas.format().masks);
  return layout.banded() && !bgr;
}

void detail::paintEncodedBanded(const StripeLayout& layout, Picture& canvas, const Picture& reference) {
  // Every pixel is written below: a shared store need not be copied.
  canvas.prepareToOverwrite();
  const std::int64_t width = canvas.width();
  if (width == 0 || canvas.height() == 0) return;
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(canvas.height()));
  for (std::int32_t y = 0; y < canvas.height(); ++y) rows[y] = canvas.drawableRow(y);
  const int bits = canvas.bitsPerPixel();
  // The canvas is streamed when it and the reference together pass the
  // caches.
  const bool streamingStores =
      static_cast<std::size_t>(width * bits / 8) * rows.size() + reference.pixelRows().size() > detail::kStreamingBytes;
  const ReducedColours reduced(canvas);
  const std::optional<ChannelEncoding> channels = ChannelEncoding::of(canvas);
  std::optional<RowDecoder> decoder;
  if (RowDecoder::decodes(reference)) decoder.emplace(reference);
  EncodedRow background(width, bits);
  background.fill(0, width, reduced(layout.background()));
  background.pack();
  detail::shareCellRows(layout.cellRowCount(), width * canvas.height(), [&](std::int64_t first, std::int64_t end) {
    CellRowPainter painter(layout);
    detail::PictureRows source(reference, decoder ? &*decoder : nullptr);
    EncodedRows encoded(layout, rows, bits, reduced, channels, background, streamingStores);
    paintCellRows(layout, painter, source, encoded, Span{first, end});
  });
}

}  // namespace strivane
