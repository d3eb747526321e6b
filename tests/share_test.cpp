// Sharing cell rows between two threads: every cell row is painted once,
// whatever the count, and a failure on either thread reaches the caller.
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "render/painters.h"

namespace strivane {
namespace {

constexpr std::int64_t kLarge = 4'000'000;  // pixels: shared when there are two cores

TEST(ShareCellRows, PaintsEveryCellRowOnce) {
  const struct {
    std::int64_t cellRows;
    std::int64_t pixels;
  } cases[] = {{0, kLarge}, {1, kLarge}, {2, kLarge}, {3, kLarge}, {17, kLarge}, {10001, kLarge}, {50, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cellRows);
    for (int run = 0; run < 20; ++run) {
      std::vector<std::atomic<int>> painted(static_cast<std::size_t>(c.cellRows));
      detail::shareCellRows(c.cellRows, c.pixels, [&](std::int64_t first, std::int64_t end) {
        ASSERT_LE(0, first);
        ASSERT_LT(first, end);
        ASSERT_LE(end, c.cellRows);
        for (std::int64_t k = first; k < end; ++k) painted[k].fetch_add(1);
      });
      for (std::int64_t k = 0; k < c.cellRows; ++k) ASSERT_EQ(painted[k].load(), 1) << "cell row " << k;
    }
  }
}

// Whichever thread paints the failing chunk, its failure is what the caller
// gets, and the second thread is left free for the next picture.
TEST(ShareCellRows, AFailureReachesTheCaller) {
  for (const std::int64_t failing : {std::int64_t{0}, std::int64_t{499}, std::int64_t{999}}) {
    SCOPED_TRACE(failing);
    for (int run = 0; run < 20; ++run) {
      EXPECT_THROW(detail::shareCellRows(1000, kLarge,
                                         [&](std::int64_t first, std::int64_t end) {
                                           if (first <= failing && failing < end) {
                                             throw std::runtime_error("cell row failed");
                                           }
                                         }),
                   std::runtime_error);
      std::atomic<std::int64_t> rows{0};
      detail::shareCellRows(1000, kLarge, [&](std::int64_t first, std::int64_t end) { rows.fetch_add(end - first); });
      ASSERT_EQ(rows.load(), 1000);
    }
  }
}

}  // namespace
}  // namespace strivane
