// The kernels of the level in use (STRIVANE_SIMD lowers it; scripts/test.sh
// runs these tests at every level the processor has) against their plain
// bodies and the picture's own reading of its rows, at every length around
// their vector widths: each vector body's last whole register and the
// columns it leaves to the plain body are checked. Buffers are no longer
// than a kernel may read, so the sanitizer build catches a read past them.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "picture/picture.h"
#include "render/kernels.h"
#include "render/linear.h"
#include "render/row_decoder.h"

namespace strivane::detail {
namespace {

std::vector<std::uint8_t> randomBytes(std::size_t count, std::mt19937& random) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// `rowCount` random rows of `bytes` bytes, and pointers to them.
struct Rows {
  Rows(std::size_t rowCount, std::size_t bytes, std::mt19937& random) {
    for (std::size_t r = 0; r < rowCount; ++r) data.push_back(randomBytes(bytes, random));
    for (const auto& row : data) pointers.push_back(row.data());
  }
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<const std::uint8_t*> pointers;
};

template <typename Sum>
std::vector<Sum> randomSums(std::size_t count, std::mt19937& random) {
  std::vector<Sum> sums(count);
  for (auto& sum : sums) sum = static_cast<Sum>(random());
  return sums;
}

TEST(Kernels, ColumnSumsMatchThePlainBodies) {
  std::mt19937 random(11);
  const Kernels& k = kernels();
  for (std::size_t width = 0; width <= 70; ++width) {
    for (const int bytesPerPixel : {3, 4}) {
      for (const bool first : {true, false}) {
        SCOPED_TRACE(testing::Message() << "addRow: " << width << " pixels of " << bytesPerPixel << " bytes"
                                        << (first ? ", first" : ""));
        const std::vector<std::uint8_t> row = randomBytes(width * bytesPerPixel, random);
        std::vector<std::uint16_t> expected = randomSums<std::uint16_t>(3 * width, random);
        std::vector<std::uint16_t> actual = expected;
        addRowPlain(expected.data(), row.data(), width, bytesPerPixel, first);
        k.addRow(actual.data(), row.data(), width, bytesPerPixel, first);
        ASSERT_EQ(actual, expected);
      }
    }
  }
  // One row, part of a pass, a whole one and more than two, and runs of
  // columns from the start and from inside a row, across the 16, 32 and 64
  // bytes of a register.
  const std::uint16_t* toLinear = linearTable().data();
  for (const std::size_t rowCount : {std::size_t{1}, std::size_t{3}, kRowsPerPass, std::size_t{37}}) {
    for (const std::size_t begin : {0, 5}) {
      for (std::size_t end = begin; end <= begin + 200; ++end) {
        for (const bool first : {true, false}) {
          SCOPED_TRACE(testing::Message() << rowCount << " rows, bytes [" << begin << ", " << end << ")"
                                          << (first ? ", first" : ""));
          const Rows rows(rowCount, end, random);
          std::vector<std::uint16_t> expected = randomSums<std::uint16_t>(end, random);
          std::vector<std::uint16_t> actual = expected;
          addRowsPlain(expected.data(), rows.pointers.data(), rowCount, begin, end, first);
          k.addRows(actual.data(), rows.pointers.data(), rowCount, begin, end, first);
          ASSERT_EQ(actual, expected);
          std::vector<std::uint32_t> expectedLinear = randomSums<std::uint32_t>(end, random);
          std::vector<std::uint32_t> actualLinear = expectedLinear;
          addLinearBytesPlain(expectedLinear.data(), rows.pointers.data(), rowCount, begin, end, first, toLinear);
          k.addLinearBytes(actualLinear.data(), rows.pointers.data(), rowCount, begin, end, first, toLinear);
          ASSERT_EQ(actualLinear, expectedLinear);
        }
      }
    }
  }
}

TEST(Kernels, ThinCellsMatchThePlainBody) {
  std::mt19937 random(12);
  const Kernels& k = kernels();
  // Rows that end with the cells, and rows with a few bytes more (a cell
  // cut short, the reference wider than the cells).
  for (std::int64_t cells = 0; cells <= 30; ++cells) {
    for (const std::int64_t more : {0, 1, 6, 8}) {
      for (const std::uint8_t base : {std::uint8_t{0}, std::uint8_t{255}, std::uint8_t{17}}) {
        for (const ThinOrder order : {ThinOrder::RedFirst, ThinOrder::BlueFirst}) {
          SCOPED_TRACE(testing::Message() << cells << " cells, " << more << " bytes more, base " << int{base}
                                          << (order == ThinOrder::BlueFirst ? ", blue first" : ""));
          const std::int64_t inBytes = kThinCellBytes * cells + more;
          const std::vector<std::uint8_t> in = randomBytes(static_cast<std::size_t>(inBytes), random);
          std::vector<std::uint8_t> expected(static_cast<std::size_t>(kThinCellBytes * cells));
          std::vector<std::uint8_t> actual(expected.size());
          thinCellsPlain(in.data(), inBytes, expected.data(), cells, base, order);
          k.thinCells(in.data(), inBytes, actual.data(), cells, base, order);
          ASSERT_EQ(actual, expected);
        }
      }
    }
  }
}

TEST(Kernels, WidenedRowsMatchThePlainBody) {
  std::mt19937 random(13);
  for (std::int32_t width = 0; width <= 40; ++width) {
    for (std::int32_t scale = 2; scale <= 5; ++scale) {
      SCOPED_TRACE(testing::Message() << width << " pixels, scale " << scale);
      const std::vector<std::uint8_t> in = randomBytes(3 * static_cast<std::size_t>(width), random);
      // The room the kernel may write past the row.
      const std::size_t bytes = 3 * static_cast<std::size_t>(width * scale);
      std::vector<std::uint8_t> expected(bytes + 16);
      std::vector<std::uint8_t> actual(bytes + 16);
      widenPlain(in.data(), expected.data(), width, scale);
      kernels().widen(in.data(), actual.data(), width, scale);
      ASSERT_TRUE(std::equal(actual.begin(), actual.begin() + bytes, expected.begin()));
    }
  }
}

TEST(Kernels, OpaqueRowsMatchThePlainBodyAndAnyOtherAlphaIsSeen) {
  std::mt19937 random(15);
  for (std::int64_t width = 0; width <= 40; ++width) {
    for (const bool redFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << width << " pixels" << (redFirst ? ", red first" : ""));
      std::vector<std::uint8_t> in = randomBytes(4 * static_cast<std::size_t>(width), random);
      for (std::int64_t x = 0; x < width; ++x) in[static_cast<std::size_t>(4 * x + 3)] = 255;
      // Exactly the row: the kernel may not write past it.
      std::vector<std::uint8_t> expected(3 * static_cast<std::size_t>(width));
      std::vector<std::uint8_t> actual(expected.size());
      ASSERT_TRUE(opaqueToBgrPlain(in.data(), width, expected.data(), redFirst));
      ASSERT_TRUE(kernels().opaqueToBgr(in.data(), width, actual.data(), redFirst));
      ASSERT_EQ(actual, expected);
      for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t alpha = x % 2 == 0 ? 254 : 0;
        in[static_cast<std::size_t>(4 * x + 3)] = alpha;
        EXPECT_FALSE(kernels().opaqueToBgr(in.data(), width, actual.data(), redFirst)) << "alpha " << int{alpha} << " at " << x;
        in[static_cast<std::size_t>(4 * x + 3)] = 255;
      }
    }
  }
  // The plain body is the definition: blue, green, red from either order.
  const std::uint8_t rgba[] = {1, 2, 3, 255, 4, 5, 6, 255};
  std::uint8_t bgr[6] = {};
  ASSERT_TRUE(opaqueToBgrPlain(rgba, 2, bgr, true));
  EXPECT_EQ(std::vector<std::uint8_t>(bgr, bgr + 6), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
  ASSERT_TRUE(opaqueToBgrPlain(rgba, 2, bgr, false));
  EXPECT_EQ(std::vector<std::uint8_t>(bgr, bgr + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Kernels, StreamedRowsAreCopiesWhereverTheyStart) {
  std::mt19937 random(14);
  for (const std::size_t offset : {0, 1, 15}) {
    for (const std::size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 200}) {
      SCOPED_TRACE(testing::Message() << size << " bytes at offset " << offset);
      const std::vector<std::uint8_t> from = randomBytes(size, random);
      std::vector<std::uint8_t> canvas = randomBytes(offset + size + 16, random);
      std::vector<std::uint8_t> expected = canvas;
      std::copy(from.begin(), from.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
      kernels().streamRow(canvas.data() + offset, from.data(), size);
      kernels().endStreaming();
      ASSERT_EQ(canvas, expected);
    }
  }
}

// Every depth the decoder takes, 16-bit layouts whose channels are worked
// out by fixed or general arithmetic or read from the table alone: each
// row decoded, and 8- and 16-bit rows summed as they are decoded, against
// the picture's own reading of the same rows.
TEST(RowDecoder, DecodesAndSumsRowsAsThePictureReadsThem) {
  const struct {
    int bitsPerPixel;
    std::size_t colours;  // fewer than the indices, so that some read as black
    std::optional<ChannelMasks> masks;
  } depths[] = {
      {1, 2, std::nullopt},
      {4, 11, std::nullopt},
      {8, 200, std::nullopt},
      {16, 0, std::nullopt},                                    // 5-5-5
      {16, 0, ChannelMasks{0xF800, 0x07E0, 0x001F}},            // 5-6-5
      {16, 0, ChannelMasks{0x0F00, 0x00F0, 0x000F}},            // 4-4-4
      {16, 0, ChannelMasks{0xFF80, 0x0070, 0x000F}},            // a 9-bit red: the table alone
  };
  constexpr std::int32_t kRows = 19;  // more than a pass of rows
  std::mt19937 random(15);
  for (const auto& depth : depths) {
    for (const std::int32_t width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 18, 19, 31, 33, 34, 35, 47, 50, 64, 65, 100}) {
      SCOPED_TRACE(testing::Message() << width << " pixels of " << depth.bitsPerPixel << " bits"
                                      << (depth.masks ? " under masks" : ""));
      PictureFormat format;
      format.width = width;
      format.height = kRows;
      format.bitsPerPixel = depth.bitsPerPixel;
      format.masks = depth.masks;
      for (std::size_t i = 0; i < depth.colours; ++i) {
        format.colourTable.push_back(makeColour(static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                                static_cast<std::uint8_t>(random())));
      }
      Picture picture = Picture::blank(format);
      for (std::int32_t y = 0; y < kRows; ++y) {
        std::uint8_t* row = picture.drawableRow(y);
        for (std::size_t i = 0; i < picture.rowStride(); ++i) row[i] = static_cast<std::uint8_t>(random());
      }
      ASSERT_TRUE(RowDecoder::decodes(picture));
      const RowDecoder decoder(picture);
      const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
      std::vector<std::uint16_t> expectedSums(rowBytes);
      std::vector<const std::uint8_t*> rows;
      for (std::int32_t y = 0; y < kRows; ++y) {
        std::vector<std::uint8_t> expected(rowBytes);
        picture.readRowBgr(y, expected.data());
        std::vector<std::uint8_t> actual(rowBytes);
        decoder.decode(picture.row(y), width, actual.data());
        ASSERT_EQ(actual, expected) << "row " << y;
        for (std::size_t i = 0; i < rowBytes; ++i) expectedSums[i] = static_cast<std::uint16_t>(expectedSums[i] + expected[i]);
        rows.push_back(picture.row(y));
      }
      if (depth.bitsPerPixel >= 8) {
        std::vector<std::uint16_t> sums(rowBytes);
        decoder.sum(rows.data(), rows.size(), width, sums.data());
        EXPECT_EQ(sums, expectedSums);
      }
    }
  }
}

}  // namespace
}  // namespace strivane::detail
