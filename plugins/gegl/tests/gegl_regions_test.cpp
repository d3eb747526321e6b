// strivane:stripes through GEGL's own API, as GIMP runs it: any rectangle
// of the output, computed alone in a graph of its own, equals the same part
// of the whole result; the bounding box is the input's, scale times larger.
#include <gegl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Under the sanitizers: GEGL keeps what loading its modules allocates until
// the process ends, and its chain parser (0.4.42) does not free the property
// lists it asks GObject for. Those stacks are found through full unwinding,
// which GEGL's libraries (built without frame pointers) need.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:gegl_init\nleak:gegl_create_chain_argv\n"; }

namespace {

class GeglRegionsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The build's operation first, then GEGL's own.
    setenv("GEGL_PATH", STRIVANE_GEGL_PATH, 1);
    gegl_init(nullptr, nullptr);
  }
  static void TearDownTestSuite() { gegl_exit(); }
};

// W x H pixels of noise, alpha included, with the top left corner at
// (x, y): a picture need not start at the origin.
GeglBuffer* noise(GeglRectangle extent, unsigned seed) {
  const Babl* format = babl_format("R'G'B'A u8");
  GeglBuffer* buffer = gegl_buffer_new(&extent, format);
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(extent.width) * extent.height * 4);
  for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>(random());
  gegl_buffer_set(buffer, &extent, 0, format, pixels.data(), GEGL_AUTO_ROWSTRIDE);
  return buffer;
}

struct Graph {
  GeglNode* root = gegl_node_new();
  GeglNode* stripes = nullptr;
  Graph(GeglBuffer* picture, const std::string& properties) {
    GeglNode* source = gegl_node_new_child(root, "operation", "gegl:buffer-source", "buffer", picture, nullptr);
    stripes = gegl_node_new_child(root, "operation", "strivane:stripes", nullptr);
    // The gegl command line's own parser of "name=value" pairs.
    GError* error = nullptr;
    gchar* chain = g_strconcat("strivane:stripes ", properties.c_str(), nullptr);
    gegl_create_chain(chain, source, stripes, 0.0, 0, nullptr, &error);
    g_free(chain);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Graph() { g_object_unref(root); }
  std::vector<std::uint8_t> blit(const GeglRectangle& rect) const {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rect.width) * rect.height * 4);
    gegl_node_blit(stripes, 1.0, &rect, babl_format("R'G'B'A u8"), pixels.data(), GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
    return pixels;
  }
};

std::vector<std::uint8_t> part(const std::vector<std::uint8_t>& whole, const GeglRectangle& wholeRect,
                               const GeglRectangle& rect) {
  std::vector<std::uint8_t> pixels;
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    const auto* row = whole.data() + (static_cast<std::size_t>(y - wholeRect.y) * wholeRect.width +
                                      (rect.x - wholeRect.x)) * 4;
    pixels.insert(pixels.end(), row, row + static_cast<std::size_t>(rect.width) * 4);
  }
  return pixels;
}

TEST_F(GeglRegionsTest, EveryRectangleEqualsThatPartOfTheWhole) {
  const GeglRectangle extent{10, -4, 97, 71};
  GeglBuffer* picture = noise(extent, 7);
  const struct {
    std::string properties;
    int scale;
  } cases[] = {
      {"period=7 gap=2 thickness=3", 1},
      {"period=3 gap=8 thickness=1 mode=cmy", 1},
      {"period=6 gap=3 thickness=2 orientation=horizontal edge=inside linear=true", 1},
      {"period=5 gap=1 thickness=2 scale=3 stripes=ymc", 3},
      {"period=4 thickness=3 scale=2 orientation=horizontal stripes=r:000000-ff0000,g:000000-00ff00", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    const Graph whole(picture, c.properties);
    const GeglRectangle box = gegl_node_get_bounding_box(whole.stripes);
    const GeglRectangle expectedBox{extent.x, extent.y, extent.width * c.scale, extent.height * c.scale};
    ASSERT_TRUE(gegl_rectangle_equal(&box, &expectedBox))
        << box.x << "," << box.y << " " << box.width << "x" << box.height;
    const std::vector<std::uint8_t> all = whole.blit(box);
    const GeglRectangle rects[] = {
        {box.x + 5, box.y + 7, 13, 11},
        {box.x, box.y, 1, 1},
        {box.x + box.width - 3, box.y + box.height - 2, 3, 2},
        {box.x + 31, box.y + 1, 1, box.height - 1},
        {box.x + 2, box.y + 40, box.width - 4, 9},
    };
    for (const GeglRectangle& rect : rects) {
      // A graph of its own for each, so that nothing computed for another
      // rectangle is reused.
      const Graph alone(picture, c.properties);
      EXPECT_EQ(alone.blit(rect), part(all, box, rect))
          << "rectangle " << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    }
  }
  g_object_unref(picture);
}

}  // namespace
