// The frei0r filter as a host meets it: loaded with dlopen, its parameters
// set and read through the frei0r calls, frames run through f0r_update.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

namespace {

// Opens the built filter library at run time and drives it through frei0r's C functions, as a host
// does. The fixture looks the functions up once, wraps them in helpers that set a parameter, read
// it back or paint one frame, and records the instances it makes. Tests mostly compare two runs,
// or a value set with the value reported, so they need few expected pixels. Order matters: the
// library is open before the lookups, and instances go before f0r_deinit() and the unloading.
struct Filter {
  // RTLD_NOW resolves the library's functions at load, so a missing one fails here rather than in
  // the middle of a test.
  void* handle = dlopen(STRIVANE_FREI0R_FILTER, RTLD_NOW | RTLD_LOCAL);
  // Function is a function type, taken with decltype from the declarations in frei0r.h. decltype
  // does not call or link the function, so the test needs no frei0r symbols of its own.
  template <typename Function>
  Function* get(const char* name) {
    return reinterpret_cast<Function*>(dlsym(handle, name));
  }
  ~Filter() {
    if (handle) dlclose(handle);
  }
};

class Frei0rTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(filter_.handle, nullptr) << dlerror();
    ASSERT_EQ(filter_.get<decltype(f0r_init)>("f0r_init")(), 1);
  }
  void TearDown() override {
    // Instances are deleted by code inside the library, so this must come before filter_ closes
    // it, which happens when the fixture itself is destroyed.
    for (f0r_instance_t instance : instances_) destruct_(instance);
    filter_.get<decltype(f0r_deinit)>("f0r_deinit")();
  }
  // A refused size gives nullptr, which is returned but not recorded, so a test can check for it
  // and TearDown() destroys real instances only.
  f0r_instance_t make(unsigned width, unsigned height) {
    f0r_instance_t instance = construct_(width, height);
    if (instance) instances_.push_back(instance);
    return instance;
  }
  void setNumber(f0r_instance_t instance, int index, double value) { setParam_(instance, &value, index); }
  double number(f0r_instance_t instance, int index) {
    // -1 lies outside the range of every numeric parameter and of linear, so a getter that writes
    // nothing cannot pass for a reported value.
    double value = -1;
    getParam_(instance, &value, index);
    return value;
  }
  void setString(f0r_instance_t instance, int index, const char* value) {
    // A string parameter is passed as the address of a char pointer, not as the text itself, hence
    // the named local.
    f0r_param_string text = const_cast<char*>(value);
    setParam_(instance, &text, index);
  }
  std::string string(f0r_instance_t instance, int index) {
    f0r_param_string text = nullptr;
    getParam_(instance, &text, index);
    // The text belongs to the instance and may change at the next set, so it is copied into the
    // result.
    return text ? text : "(null)";
  }
  std::vector<std::uint32_t> run(f0r_instance_t instance, const std::vector<std::uint32_t>& frame) {
    // The fill's top byte is 0xDE, not 0xFF, so a pixel the filter leaves unwritten also fails a
    // check for opacity. The separate output buffer makes the filter read the frame where it lies.
    std::vector<std::uint32_t> out(frame.size(), 0xDEADBEEF);
    update_(instance, 0.0, frame.data(), out.data());
    return out;
  }

  // Must stay the first member: the pointers below are initialised from it in order of
  // declaration.
  Filter filter_;
  decltype(f0r_construct)* construct_ = filter_.get<decltype(f0r_construct)>("f0r_construct");
  decltype(f0r_destruct)* destruct_ = filter_.get<decltype(f0r_destruct)>("f0r_destruct");
  decltype(f0r_set_param_value)* setParam_ = filter_.get<decltype(f0r_set_param_value)>("f0r_set_param_value");
  decltype(f0r_get_param_value)* getParam_ = filter_.get<decltype(f0r_get_param_value)>("f0r_get_param_value");
  decltype(f0r_update)* update_ = filter_.get<decltype(f0r_update)>("f0r_update");
  std::vector<f0r_instance_t> instances_;
};

// Parameter indices, in the order the filter lists them.
enum { Period, Gap, Thickness, Red, Green, Blue, Mode, Stripes, Orientation, Linear, Edge, kCount };

// The standard fixes mt19937's sequence, so a seed gives the same frame everywhere. Alpha is
// random too, which makes these frames exercise blending.
std::vector<std::uint32_t> noise(std::size_t pixels, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint32_t> frame(pixels);
  for (std::uint32_t& pixel : frame) pixel = static_cast<std::uint32_t>(random());
  return frame;
}

TEST_F(Frei0rTest, DescribesItselfAsAnRgbaFilterWithNamedParameters) {
  f0r_plugin_info_t info{};
  filter_.get<decltype(f0r_get_plugin_info)>("f0r_get_plugin_info")(&info);
  EXPECT_STREQ(info.name, "strivane");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  // Stops the test on a mismatch, as the loop below asks for exactly kCount parameters.
  ASSERT_EQ(info.num_params, kCount);
  const struct {
    const char* name;
    int type;
  } expected[kCount] = {{"period", F0R_PARAM_DOUBLE},   {"gap", F0R_PARAM_DOUBLE},    {"thickness", F0R_PARAM_DOUBLE},
                        {"red", F0R_PARAM_DOUBLE},      {"green", F0R_PARAM_DOUBLE},  {"blue", F0R_PARAM_DOUBLE},
                        {"mode", F0R_PARAM_STRING},     {"stripes", F0R_PARAM_STRING}, {"orientation", F0R_PARAM_STRING},
                        {"linear", F0R_PARAM_BOOL},     {"edge", F0R_PARAM_STRING}};
  const auto paramInfo = filter_.get<decltype(f0r_get_param_info)>("f0r_get_param_info");
  for (int i = 0; i < kCount; ++i) {
    f0r_param_info_t param{};
    paramInfo(&param, i);
    EXPECT_STREQ(param.name, expected[i].name) << i;
    EXPECT_EQ(param.type, expected[i].type) << i;
    EXPECT_NE(param.explanation, nullptr) << i;
  }
}

// Kdenlive sets the filter's parameters by the names its description
// gives: every one of them, and no other.
TEST_F(Frei0rTest, KdenlivesDescriptionNamesEveryParameter) {
  std::ifstream file(STRIVANE_KDENLIVE_EFFECT);
  ASSERT_TRUE(file) << STRIVANE_KDENLIVE_EFFECT;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("tag=\"frei0r.strivane\""), std::string::npos);
  // Sets, so the order of the tags and repeated names do not count.
  std::set<std::string> described;
  // The name="..." of each <parameter ...> tag.
  for (std::size_t at = text.find("<parameter "); at != std::string::npos; at = text.find("<parameter ", at + 1)) {
    const std::size_t end = text.find('>', at);
    const std::size_t name = text.find(" name=\"", at);
    // A name found past this tag's closing bracket belongs to a later tag.
    if (name == std::string::npos || name > end) continue;
    // Skips the 7 characters of the pattern: a space, name, the equals sign and the opening quote.
    const std::size_t first = name + 7;
    described.insert(text.substr(first, text.find('"', first) - first));
  }
  std::set<std::string> filter;
  const auto paramInfo = filter_.get<decltype(f0r_get_param_info)>("f0r_get_param_info");
  for (int i = 0; i < kCount; ++i) {
    f0r_param_info_t param{};
    paramInfo(&param, i);
    filter.insert(param.name);
  }
  EXPECT_EQ(described, filter);
}

TEST_F(Frei0rTest, RefusesSizesItCannotAddress) {
  EXPECT_EQ(make(0, 10), nullptr);
  EXPECT_EQ(make(10, 0), nullptr);
  // 4294967295 is above the filter's limit of 536870911, a quarter of the largest 32-bit signed
  // value.
  EXPECT_EQ(make(std::numeric_limits<unsigned>::max(), 1), nullptr);
  EXPECT_NE(make(1, 1), nullptr);
}

// Numbers are rounded to whole values (halves away from zero) and clamped to
// their ranges; not-a-number leaves the value as it was.
TEST_F(Frei0rTest, NumbersAreRoundedAndClamped) {
  f0r_instance_t instance = make(16, 16);
  ASSERT_NE(instance, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int index;
    double value;
    double kept;
  } cases[] = {
      {Period, 2.5, 3},     {Period, 0.4, 1},   {Period, -7, 1},        {Period, 1e12, 65535}, {Period, inf, 65535},
      {Period, nan, 65535}, {Gap, -0.6, 0},     {Gap, 2.49, 2},         {Gap, -inf, 0},        {Thickness, 0, 1},
      {Thickness, 4.5, 5},  {Red, 255.5, 255},  {Red, -300, 0},         {Green, 127.5, 128},   {Blue, 1e-9, 0},
      {Linear, 0.49, 0},    {Linear, 0.5, 1},   {Linear, nan, 1},       {Linear, 7, 1},        {Linear, -1, 0},
  };
  // The cases share one instance and run in order, so a row can depend on the one before:
  // not-a-number for Period reports 65535 because infinity was just clamped to that. Rounding
  // comes before clamping: 0.4 becomes 0, then 1; 255.5 becomes 256, then 255.
  for (const auto& c : cases) {
    setNumber(instance, c.index, c.value);
    EXPECT_EQ(number(instance, c.index), c.kept) << "parameter " << c.index << " set to " << c.value;
  }
}

// A name or SPEC the engine does not take leaves the last good one in use.
TEST_F(Frei0rTest, UnknownNamesKeepTheLastGoodValue) {
  f0r_instance_t instance = make(16, 16);
  ASSERT_NE(instance, nullptr);
  const struct {
    int index;
    const char* value;
    const char* kept;
  } cases[] = {
      {Mode, "cmy", "cmy"},         {Mode, "CMY", "cmy"},          {Mode, "", "cmy"},
      {Mode, "rgb", "rgb"},         {Stripes, "bgr", "bgr"},       {Stripes, "r:00-ff", "bgr"},
      {Stripes, "rgbrgb", "bgr"},   {Stripes, "", ""},             {Orientation, "horizontal", "horizontal"},
      {Orientation, "up", "horizontal"}, {Edge, "inside", "inside"}, {Edge, "black", "inside"},
      {Edge, nullptr, "inside"},
  };
  // Order matters here as well: each refused value must report what an earlier row set. Empty text
  // is refused for the mode but accepted for the stripes, where it brings back the mode's own. A
  // null pointer is ignored.
  for (const auto& c : cases) {
    setString(instance, c.index, c.value);
    EXPECT_EQ(string(instance, c.index), c.kept) << "parameter " << c.index << " set to "
                                                 << (c.value ? c.value : "(null)");
  }
}

// What a filter given bad values paints is what it paints with the values
// it reports, and a refused name changes nothing.
TEST_F(Frei0rTest, BadValuesPaintAsTheValuesKept) {
  // Neither side divides evenly into cells: 31 rows at period 7 leave 3, and 45 columns at three
  // stripes of 2 leave 3, so cells cut by the edges are compared too.
  const unsigned width = 45;
  const unsigned height = 31;
  const std::vector<std::uint32_t> frame = noise(width * height, 5);
  f0r_instance_t bad = make(width, height);
  f0r_instance_t clean = make(width, height);
  ASSERT_TRUE(bad && clean);
  setNumber(bad, Period, 6.5);
  setNumber(bad, Gap, -3);
  setNumber(bad, Thickness, 1.7);
  setNumber(bad, Red, 999);
  setNumber(bad, Green, 10.2);
  setString(bad, Mode, "cmy");
  // Refused after a good value, so cmy must stay in use, not the default rgb.
  setString(bad, Mode, "magenta");
  setString(bad, Orientation, "sideways");
  setString(bad, Stripes, "r:000000-ff0000");
  // The values the bad ones should end as: 6.5 rounds to 7, -3 clamps to 0, 1.7 rounds to 2.
  // Orientation and stripes are left alone, since their refused values must leave the defaults.
  setNumber(clean, Period, 7);
  setNumber(clean, Gap, 0);
  setNumber(clean, Thickness, 2);
  setNumber(clean, Red, 255);
  setNumber(clean, Green, 10);
  setString(clean, Mode, "cmy");
  EXPECT_EQ(run(bad, frame), run(clean, frame));
  // And the values do matter: the default filter paints otherwise.
  EXPECT_NE(run(make(width, height), frame), run(clean, frame));
}

// Every output pixel is opaque, and alpha is laid over the background.
TEST_F(Frei0rTest, AlphaIsLaidOverTheBackground) {
  f0r_instance_t instance = make(6, 2);
  ASSERT_NE(instance, nullptr);
  setNumber(instance, Red, 10);
  setNumber(instance, Green, 20);
  setNumber(instance, Blue, 30);
  setString(instance, Mode, "rgb");
  // Transparent pixels: every cell averages the background.
  const std::vector<std::uint32_t> clear(12, 0x00FFFFFFu);
  for (const std::uint32_t pixel : run(instance, clear)) EXPECT_EQ(pixel >> 24, 0xFFu);
  // Has the same settings as the first instance, so the two runs differ only in their input.
  f0r_instance_t opaque = make(6, 2);
  ASSERT_NE(opaque, nullptr);
  setNumber(opaque, Red, 10);
  setNumber(opaque, Green, 20);
  setNumber(opaque, Blue, 30);
  // R 10, G 20, B 30, alpha 255 as RGBA bytes.
  const std::vector<std::uint32_t> background(12, 0xFF1E140Au);
  // The transparent pixels are white underneath, so ignoring their alpha would give another
  // result. Comparing two runs also spares working out how cells cut by the edge of this small
  // frame are counted.
  EXPECT_EQ(run(instance, clear), run(opaque, background));
}

// A host may hand the same buffer in and out: the frame is read whole
// before it is written.
TEST_F(Frei0rTest, SameBufferInAndOutGivesTheSameFrame) {
  const unsigned width = 64;
  const unsigned height = 40;
  f0r_instance_t instance = make(width, height);
  ASSERT_NE(instance, nullptr);
  setNumber(instance, Period, 4);
  setNumber(instance, Thickness, 1);
  setString(instance, Orientation, "horizontal");
  // Several frames go through one instance because it keeps its copy buffer between frames; pixels
  // left from an earlier frame would show as a difference.
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::vector<std::uint32_t> frame = noise(width * height, seed);
    const std::vector<std::uint32_t> expected = run(instance, frame);
    std::vector<std::uint32_t> shared = frame;
    // Equal pointers make the filter blend the frame into its own three-byte copy first, while
    // run() above had it blend row by row from the input. The comparison therefore holds both
    // paths to the same result.
    update_(instance, 0.0, shared.data(), shared.data());
    EXPECT_EQ(shared, expected) << "frame " << seed;
  }
}

}  // namespace
