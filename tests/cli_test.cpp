// strivane-cli end to end: the real executable on real files.
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_files.h"
#include "errors/errors.h"
#include "pair/picture_pair.h"
#include "bmp/bmp.h"

namespace strivane::clitest {
namespace {

using test::rgb;

constexpr Colour kWhite = rgb(255, 255, 255);

Rows solidRows(std::int32_t width, std::int32_t height, Colour colour) {
  return Rows(static_cast<std::size_t>(height), std::vector<Colour>(static_cast<std::size_t>(width), colour));
}

// The three stripes of a cell in each mode, for averages a.
std::vector<Colour> rgbStripes(int r, int g, int b) { return {rgb(r, 0, 0), rgb(0, g, 0), rgb(0, 0, b)}; }
std::vector<Colour> cmyStripes(int r, int g, int b) {
  return {rgb(r, 255, 255), rgb(255, g, 255), rgb(255, 255, b)};
}

// A row of cells: the stripes of each cell in turn, cut at `width`.
std::vector<Colour> cellRow(std::int32_t width, const std::vector<std::vector<Colour>>& cells) {
  std::vector<Colour> row;
  for (const std::vector<Colour>& stripes : cells) row.insert(row.end(), stripes.begin(), stripes.end());
  row.resize(static_cast<std::size_t>(width));
  return row;
}

std::vector<std::string> withFiles(std::vector<std::string> args, const std::filesystem::path& in,
                                   const std::filesystem::path& out) {
  args.push_back(in.string());
  args.push_back(out.string());
  return args;
}

// ---------------------------------------------------------------------------
// Small pictures whose every output pixel is worked out by hand. The files
// written must hold exactly these pixels under the writer's 24- or 32-bit
// header, in the input's row order, with colours-important 0.

struct HandCase {
  const char* name;
  Rows input;
  std::vector<std::string> args;
  Rows expected;
  std::string warning = {};  // standard error
};

std::vector<HandCase> handCases() {
  const Colour grey = rgb(200, 100, 50);
  const std::vector<std::string> p2t1 = {"--period", "2", "--thickness", "1"};
  const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  // 7 x 5 of (200, 100, 50), P = 2, T = 1: the right-hand cell holds 2 of
  // its 6 pixels (236.67 -> 237), the bottom row of cells 3 of 6 (227.5 ->
  // 228, 177.5 -> 178, 152.5 -> 152), the corner cell 1 of 6 (245.83 -> 246).
  const std::vector<Colour> rgbTop = cellRow(7, {rgbStripes(200, 100, 50), rgbStripes(200, 100, 50), rgbStripes(237, 0, 0)});
  const std::vector<Colour> rgbBottom = cellRow(7, {rgbStripes(228, 178, 152), rgbStripes(228, 178, 152), rgbStripes(246, 0, 0)});
  const std::vector<Colour> cmyTop = cellRow(7, {cmyStripes(200, 100, 50), cmyStripes(200, 100, 50), cmyStripes(237, 0, 0)});
  const std::vector<Colour> cmyBottom = cellRow(7, {cmyStripes(228, 178, 152), cmyStripes(228, 178, 152), cmyStripes(246, 0, 0)});

  // 3 x 2 whose averages are exactly 127.5, 128.5 and 0.5: halves to even.
  const Colour a = rgb(127, 128, 0);
  const Colour b = rgb(128, 129, 1);
  const Rows checker = {{a, b, a}, {b, a, b}};

  // 7 x 7 of (200, 100, 50), P = 4, T = 1, Gp = 3 (half gap 2): bands on
  // row 0 and rows 2..4, and in RGB mode one more on rows 6..8. The lower
  // row of cells holds 3 of its 4 rows: (1800 + 765) / 12 = 213.75 -> 214,
  // 138.75 -> 139, 101.25 -> 101; its right-hand cell 3 of 12 pixels:
  // 241.25 -> 241. The upper right-hand cell holds 4 of 12: 236.67 -> 237.
  const std::vector<Colour> white(7, kWhite);
  const std::vector<Colour> rgbUpper = cellRow(7, {rgbStripes(200, 100, 50), rgbStripes(200, 100, 50), rgbStripes(237, 0, 0)});
  const std::vector<Colour> rgbLower = cellRow(7, {rgbStripes(214, 139, 101), rgbStripes(214, 139, 101), rgbStripes(241, 0, 0)});
  const std::vector<Colour> cmyUpper = cellRow(7, {cmyStripes(200, 100, 50), cmyStripes(200, 100, 50), cmyStripes(237, 0, 0)});
  const std::vector<Colour> cmyLower = cellRow(7, {cmyStripes(214, 139, 101), cmyStripes(214, 139, 101), cmyStripes(241, 0, 0)});
  const std::vector<std::string> bands = {"--period", "4", "--thickness", "1", "--gap", "3"};

  return {
      {"7x5 rgb", solidRows(7, 5, grey), p2t1, {rgbTop, rgbTop, rgbTop, rgbTop, rgbBottom}},
      {"7x5 rgb, mode given", solidRows(7, 5, grey), with(p2t1, {"--mode", "rgb"}), {rgbTop, rgbTop, rgbTop, rgbTop, rgbBottom}},
      {"7x5 cmy", solidRows(7, 5, grey), with(p2t1, {"--mode", "cmy"}), {cmyTop, cmyTop, cmyTop, cmyTop, cmyBottom}},
      {"3x2 rgb", checker, p2t1, {cellRow(3, {rgbStripes(128, 128, 0)}), cellRow(3, {rgbStripes(128, 128, 0)})}},
      {"3x2 cmy", checker, with(p2t1, {"--mode=cmy"}), {cellRow(3, {cmyStripes(128, 128, 0)}), cellRow(3, {cmyStripes(128, 128, 0)})}},
      {"7x7 rgb bands", solidRows(7, 7, grey), bands, {white, rgbUpper, white, white, white, rgbLower, white}},
      {"7x7 cmy bands", solidRows(7, 7, grey), with(bands, {"--mode", "cmy"}), {white, cmyUpper, white, white, white, cmyLower, cmyLower}},
      {"7x5 gap as tall as the period: all background", solidRows(7, 5, grey),
       with(p2t1, {"--gap", "3", "--red", "$10", "--green", "0x20", "--blue", " 48"}), solidRows(7, 5, rgb(16, 32, 48)),
       "strivane-cli: warning: --gap 3 is not less than --period 2: the gap bands hide the cells\n"},
  };
}

TEST(CliFaithfulness, HandWorkedPicturesInEveryLayout) {
  const ScratchDirectory dir;
  struct Layout {
    int bitsPerPixel;
    bool topDown;
  };
  for (const HandCase& c : handCases()) {
    for (const Layout layout : {Layout{24, false}, Layout{24, true}, Layout{32, false}, Layout{32, true}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(layout.bitsPerPixel) + " bits" +
                   (layout.topDown ? ", top row first" : ""));
      writeFile(dir / "in.bmp", bmpOf(c.input, layout.bitsPerPixel, layout.topDown, 16));
      const RunResult result = runCli(withFiles(c.args, dir / "in.bmp", dir / "out.bmp"));
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, c.warning);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(readFile(dir / "out.bmp"), bmpOf(c.expected, layout.bitsPerPixel, layout.topDown, 0));
    }
  }
}

// The built-in picture, default fields: the file the window's commands give.
TEST(CliFaithfulness, BuiltInPictureMatchesThePairCommands) {
  const std::filesystem::path builtIn = std::filesystem::path(STRIVANE_SOURCE_DIR) / "assets" / "builtin.bmp";
  const Bytes builtInBytes = readFile(builtIn);
  const ScratchDirectory dir;
  struct Case {
    std::vector<std::string> args;
    StripeMode mode;
    FieldTexts fields;
  };
  FieldTexts bands;
  bands.gap = "8";
  FieldTexts odd;
  odd.period = "7";
  odd.thickness = "3";
  odd.gap = "2";
  odd.red = "0";
  const std::vector<Case> cases = {
      {{}, StripeMode::Rgb, {}},
      {{"--mode", "cmy"}, StripeMode::Cmy, {}},
      {{"--gap", "8"}, StripeMode::Rgb, bands},
      {{"--period", "7", "--thickness", "3", "--gap", "2", "--red", "0"}, StripeMode::Rgb, odd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    PicturePair pair;
    startUp(pair, builtInBytes);
    transform(pair, c.mode, c.fields);
    const RunResult result = runCli(withFiles(c.args, builtIn, dir / "out.bmp"));
    EXPECT_EQ(result.status, 0) << result.err;
    const Bytes written = readFile(dir / "out.bmp");
    EXPECT_EQ(written.size(), 975938u);
    EXPECT_TRUE(written == encodeBmp(pair.displayed));
  }
  // --mode none writes the picture back as it was read.
  const RunResult result = runCli(withFiles({"--mode", "none"}, builtIn, dir / "same.bmp"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(readFile(dir / "same.bmp") == builtInBytes);
}

TEST(CliFaithfulness, NoneRewritesAFileAsTheWriterDoes) {
  const ScratchDirectory dir;
  BmpHeader header;
  header.width = 3;
  header.height = 2;
  header.infoSize = 124;
  header.coloursImportant = 9;
  const Bytes pixels = pixelArrayOf({{1, 2, 3}, {4, 5, 6}}, 24, false);
  writeFile(dir / "in.bmp", bmpFile(header, pixels));
  const RunResult result = runCli({"--mode", "none", (dir / "in.bmp").string(), (dir / "out.bmp").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  header.infoSize = 40;  // the writer's header; nothing drawn, so the count stays
  EXPECT_EQ(readFile(dir / "out.bmp"), bmpFile(header, pixels));
}

TEST(CliFaithfulness, EmptyInputGivesEmptyOutput) {
  const ScratchDirectory dir;
  writeFile(dir / "empty.bmp", {});
  for (const char* mode : {"rgb", "cmy", "none"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(dir / "out.bmp");
    const RunResult result = runCli({"--mode", mode, (dir / "empty.bmp").string(), (dir / "out.bmp").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(std::filesystem::exists(dir / "out.bmp"));
    EXPECT_EQ(std::filesystem::file_size(dir / "out.bmp"), 0u);
  }
}

TEST(CliFaithfulness, OutputMayReplaceTheInput) {
  const ScratchDirectory dir;
  writeFile(dir / "pic.bmp", bmpOf(solidRows(7, 5, rgb(200, 100, 50))));
  const RunResult result = runCli({"--period", "2", "--thickness", "1", (dir / "pic.bmp").string(), (dir / "pic.bmp").string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dir / "pic.bmp"), bmpOf(handCases()[0].expected));
}

// ---------------------------------------------------------------------------
// Errors: one line naming the option or the file, exit status 1, OUTPUT
// untouched. In English by default; under a Japanese locale the window's
// own text follows the name.

// A run under the Japanese locale.
RunSetup inJapanese() {
  RunSetup setup;
  setup.environment = {"LC_ALL=ja_JP.UTF-8"};
  return setup;
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::string line;      // standard error, exactly
  std::string japanese;  // the same under a Japanese locale
};

// "strivane-cli: SUBJECT: " and the error box's text for the error `make`
// makes under the Japanese locale (the system's texts in it are in the
// locale's language where the C library has a translation).
template <typename Make>
std::string windowLine(const std::string& subject, Make make) {
  const locale_t japanese = newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr);
  if (japanese == nullptr) ADD_FAILURE() << "the ja_JP.UTF-8 locale is missing (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)";
  const locale_t previous = uselocale(japanese != nullptr ? japanese : LC_GLOBAL_LOCALE);
  const std::string text = errorBoxText(make().message());
  uselocale(previous);
  if (japanese != nullptr) freelocale(japanese);
  return "strivane-cli: " + subject + ": " + text + "\n";
}

TEST(CliErrors, BadTextsFailWhereTheWindowFails) {
  const auto notAnInteger = [](std::string_view text) { return EConvertError::notAnInteger(text); };
  const std::vector<ErrorCase> cases = {
      {"red", {"--red", "abc"}, "strivane-cli: --red: 'abc' is not an integer\n", windowLine("--red", [&] { return notAnInteger("abc"); })},
      {"blue, empty", {"--blue", ""}, "strivane-cli: --blue: '' is not an integer\n", windowLine("--blue", [&] { return notAnInteger(""); })},
      {"green before period", {"--period", "x", "--green", "1.5"}, "strivane-cli: --green: '1.5' is not an integer\n",
       windowLine("--green", [&] { return notAnInteger("1.5"); })},
      {"thickness", {"--thickness", "5 "}, "strivane-cli: --thickness: '5 ' is not an integer\n",
       windowLine("--thickness", [&] { return notAnInteger("5 "); })},
      {"gap", {"--gap=--1"}, "strivane-cli: --gap: '--1' is not an integer\n", windowLine("--gap", [&] { return notAnInteger("--1"); })},
      {"period 0", {"--period", "0"}, "strivane-cli: --period: 0 divides by zero\n", windowLine("--period", [&] { return EDivByZero(); })},
      {"thickness 0", {"--thickness", "-0"}, "strivane-cli: --thickness: 0 divides by zero\n",
       windowLine("--thickness", [&] { return EDivByZero(); })},
      {"thickness wrapping to 0", {"--thickness", "1073741824", "--stripes", "r:000000-ff0000,g:000000-00ff00,b:000000-0000ff,b:000000-0000ff"},
       "strivane-cli: --thickness: 4 stripes of 1073741824 pixels (wrapping to 0) divides by zero\n",
       windowLine("--thickness", [&] { return EDivByZero(); })},
      // Every text is converted before the period divides anything.
      {"thickness read before the division", {"--period", "0", "--thickness", "abc"},
       "strivane-cli: --thickness: 'abc' is not an integer\n", windowLine("--thickness", [&] { return notAnInteger("abc"); })},
  };
  const ScratchDirectory dir;
  // One file the tool streams, one it reads whole (8 bits with a table).
  const BmpHeader paletted = palettedHeader(2, 2, {rgb(1, 2, 3), rgb(4, 5, 6)});
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"24 bits", bmpOf(solidRows(7, 5, rgb(1, 2, 3)))},
      {"8 bits", bmpFile(paletted, Bytes{0, 1, 0, 0, 1, 0, 0, 0})},
  };
  for (const auto& [inputName, inputBytes] : inputs) {
    writeFile(dir / "in.bmp", inputBytes);
    for (const ErrorCase& c : cases) {
      SCOPED_TRACE(inputName + ", " + c.name);
      writeFile(dir / "old.bmp", {'o', 'l', 'd'});
      std::filesystem::remove(dir / "new.bmp");
      RunResult result = runCli(withFiles(c.args, dir / "in.bmp", dir / "old.bmp"));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.line);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(readFile(dir / "old.bmp"), (Bytes{'o', 'l', 'd'}));
      result = runCli(withFiles(c.args, dir / "in.bmp", dir / "new.bmp"), inJapanese());
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.japanese);
      EXPECT_FALSE(std::filesystem::exists(dir / "new.bmp"));
      // Nothing is left behind beside the output either.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    }
  }
}

// A file's failures: the window's own read as its error box in Japanese;
// the codecs' and the conversion's causes are translated word for word,
// the format's name kept.
TEST(CliErrors, BadFiles) {
  const ScratchDirectory dir;
  const std::filesystem::path missing = dir / "missing.bmp";
  const std::filesystem::path noFolder = dir / "no-such-folder" / "out.bmp";
  writeFile(dir / "short.bmp", {'B', 'M', 0, 0, 0});
  writeFile(dir / "text.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '!', '!'});
  writeFile(dir / "png.bmp", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1});
  writeFile(dir / "good.bmp", bmpOf(solidRows(4, 3, rgb(9, 8, 7))));
  writeFile(dir / "paletted.bmp", bmpFile(palettedHeader(1, 1, {rgb(1, 2, 3)}), Bytes{0, 0, 0, 0}));
  writeFile(dir / "empty.bmp", {});
  // A GIF screen of 40000 x 40000 in a file of 29 bytes: one frame of one
  // pixel, its LZW data and the trailer.
  writeFile(dir / "canvas.gif", {'G', 'I', 'F', '8', '9', 'a', 0x40, 0x9C, 0x40, 0x9C, 0, 0, 0,     // screen
                                 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B});  // frame, end
  writeFile(dir / "short.raw", Bytes(100, 7));

  const std::string out = (dir / "out.bmp").string();
  const std::string raw = (dir / "out.raw").string();
  const auto named = [](const std::filesystem::path& file, const std::string& text) {
    return "strivane-cli: " + file.string() + ": " + text + "\n";
  };
  const std::vector<ErrorCase> cases = {
      {"missing input", {missing.string(), out}, named(missing, "cannot open: No such file or directory"),
       windowLine(missing.string(), [&] { return EFOpenError(missing.string(), ENOENT); })},
      {"five bytes", {(dir / "short.bmp").string(), out},
       named(dir / "short.bmp", "read error (bmp: file ends inside the file header)"),
       windowLine((dir / "short.bmp").string(), [] { return EReadError(); })},
      // A file is known by its first bytes, never its name.
      {"a PNG file cut short", {(dir / "png.bmp").string(), out}, named(dir / "png.bmp", "PNG: the file ends early"),
       named(dir / "png.bmp", "PNG: ファイルが途中で終わっています")},
      {"no picture file", {(dir / "text.bmp").string(), out},
       named(dir / "text.bmp", "unknown format: not a BMP, PNG, JPEG, TIFF, WebP, GIF, HEIF, AVIF or JPEG XL file"),
       named(dir / "text.bmp", "不明な形式: BMP、PNG、JPEG、TIFF、WebP、GIF、HEIF、AVIF、JPEG XL のどのファイルでもありません")},
      // A bad file is reported before a bad text: loading comes first.
      {"bad file and bad text", {"--red", "abc", (dir / "png.bmp").string(), out},
       named(dir / "png.bmp", "PNG: the file ends early"), named(dir / "png.bmp", "PNG: ファイルが途中で終わっています")},
      {"a canvas larger than its file", {(dir / "canvas.gif").string(), out},
       named(dir / "canvas.gif", "GIF: the file is too short for a picture of 40000 x 40000 pixels: its 29 bytes cannot "
                                 "hold them"),
       named(dir / "canvas.gif", "GIF: ファイルが 40000 x 40000 ピクセルの画像には短すぎます: 29 バイトには収まりません")},
      {"an empty picture into PNG", {(dir / "empty.bmp").string(), (dir / "out.png").string()},
       named(dir / "empty.bmp", "the picture is empty: a PNG file cannot hold a picture of no pixels (a BMP file can)"),
       named(dir / "empty.bmp", "画像が空です: PNG ファイルはピクセルのない画像を保持できません (BMP ファイルはできます)")},
      {"a raw frame cut short", {"--raw", "10x10", (dir / "short.raw").string(), raw},
       named(dir / "short.raw", "frame 1 is cut short: the input ends after 100 of its 300 bytes"),
       named(dir / "short.raw", "フレーム 1 が途中で切れています: 入力は 300 バイト中 100 バイトで終わっています")},
      // Refused before the input is read: no file to name.
      {"raw frames past the memory budget", {"--max-memory", "1M", "--raw", "1000x1000", (dir / "short.raw").string(), raw},
       "strivane-cli: raw frames of 1000 x 1000 pixels need 8.6 MiB of memory, more than the budget of 1 MiB "
       "(--max-memory raises it)\n",
       "strivane-cli: 1000 x 1000 ピクセルの生のフレームには 8.6 MiB のメモリが必要で、上限の 1 MiB を超えます "
       "(--max-memory で上限を上げられます)\n"},
      {"output folder missing, streamed", {(dir / "good.bmp").string(), noFolder.string()},
       named(noFolder, "cannot create: No such file or directory"),
       windowLine(noFolder.string(), [&] { return EFCreateError(noFolder.string(), ENOENT); })},
      {"output folder missing, whole picture", {(dir / "paletted.bmp").string(), noFolder.string()},
       named(noFolder, "cannot create: No such file or directory"),
       windowLine(noFolder.string(), [&] { return EFCreateError(noFolder.string(), ENOENT); })},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [setup, line] : {std::pair{RunSetup{}, c.line}, std::pair{inJapanese(), c.japanese}}) {
      const RunResult result = runCli(c.args, setup);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, line);
      EXPECT_FALSE(std::filesystem::exists(c.args.back()));
    }
  }
}

// ---------------------------------------------------------------------------
// Usage.

TEST(CliUsage, WrongUsageExitsWithTwo) {
  const ScratchDirectory dir;
  writeFile(dir / "in.bmp", bmpOf(solidRows(2, 2, kWhite)));
  const std::string in = (dir / "in.bmp").string();
  const std::string out = (dir / "out.bmp").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {in},
      {in, out, out},
      {"--mode", "rgbx", in, out},
      {"--mode", "RGB", in, out},
      {"--colour", "1", in, out},
      {"-p", "1", in, out},
      {in, out, "--period"},
      {"--output-dir", (dir / "absent").string(), in},
      {"--output-dir", in, in},
      {"--output-dir", dir.path().string()},
      {"--output-dir", dir.path().string(), in, in},
      {"--stripes", "rgbx", in, out},
      {"--stripes", "r:000000-ff0000", in, out},
      {"--stripes", "r:000000-ff0000, g:000000-00ff00", in, out},
      {"--orientation", "diagonal", in, out},
      {"--edge", "black", in, out},
      {"--scale", "0", in, out},
      {"--scale", "-2", in, out},
      {"--scale", "2.5", in, out},
      {"--scale", "+3", in, out},
      {"--mode", "none", "--linear", in, out},
      {"--stripes", "bgr", "--mode", "none", in, out},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult result = runCli(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("strivane-cli: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("usage: strivane-cli"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(CliUsage, HelpAndVersion) {
  RunResult result = runCli({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  for (const char* option : {"--mode", "rgb", "cmy", "none", "--period", "--gap", "--thickness", "--red", "--green",
                             "--blue", "--output-dir", "--help", "--version", "Example"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
  result = runCli({"--period", "3", "--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "strivane-cli 1.0.0.0\n");
}

// The help in the user's language: the English under C, Japanese under a
// Japanese locale, each paragraph and description translated and laid out
// at the same columns, the options, metavariables and examples as they are.
TEST(CliUsage, HelpInTheUsersLanguage) {
  const RunResult english = runCli({"--help"});
  const RunResult japanese = runCli({"--help"}, inJapanese());
  ASSERT_EQ(english.status, 0);
  ASSERT_EQ(japanese.status, 0);
  const auto lines = [](const std::string& text) {
    std::vector<std::string> all;
    for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
      end = std::min(text.find('\n', start), text.size());
      all.push_back(text.substr(start, end - start));
    }
    return all;
  };
  const std::vector<std::string> englishLines = lines(english.out);
  const std::vector<std::string> japaneseLines = lines(japanese.out);
  const auto has = [](const std::vector<std::string>& all, const std::string& line) {
    return std::find(all.begin(), all.end(), line) != all.end();
  };
  struct Pair {
    std::string english;
    std::string japanese;
  };
  const std::vector<Pair> pairs = {
      {"usage: strivane-cli [--mode rgb|cmy|none] [--period TEXT] [--gap TEXT] [--thickness TEXT]",
       "使い方: strivane-cli [--mode rgb|cmy|none] [--period TEXT] [--gap TEXT] [--thickness TEXT]"},
      // The synopses line up under the program's name, "使い方: " taking 8 columns.
      {"                    [--red TEXT] [--green TEXT] [--blue TEXT] [--stripes SPEC]",
       "                     [--red TEXT] [--green TEXT] [--blue TEXT] [--stripes SPEC]"},
      {"       strivane-cli --help | --version", "        strivane-cli --help | --version"},
      {"Repaints a picture as a grid of cells, each cell three vertical stripes",
       "画像をセルの格子として描き直して保存します。各セルは、セル内の赤、緑、青の"},
      {"  --period TEXT         height of a cell in pixels (default 10)",
       "  --period TEXT         セルの高さ (ピクセル、既定 10)"},
      // Names too wide for the column: the description starts below them.
      {"  --red TEXT, --green TEXT, --blue TEXT", "  --red TEXT, --green TEXT, --blue TEXT"},
      {"                        the background colour's channels (default 255 each);",
       "                        背景色の各チャンネル (既定はどれも 255)。"},
      {"                        transparent pixels read as this colour",
       "                        透明なピクセルはこの色として読みます"},
      {"Formats:", "形式:"},
      {"  known by its first bytes, never its name: every PNG colour type and depth,",
       "  いずれかで、形式は名前ではなく先頭のバイトで判別します。PNG はすべての"},
      {"                        strivane-cli --raw 1920x1080 - - | ffmpeg -f rawvideo",
       "                        strivane-cli --raw 1920x1080 - - | ffmpeg -f rawvideo"},
      {"  some-program | strivane-cli --format png - - > stripes.png",
       "  some-program | strivane-cli --format png - - > stripes.png"},
  };
  for (const Pair& pair : pairs) {
    EXPECT_TRUE(has(englishLines, pair.english)) << pair.english;
    EXPECT_TRUE(has(japaneseLines, pair.japanese)) << pair.japanese;
  }
  // Every translated line fits a terminal of 80 columns, a kana or kanji
  // taking two (the synopses and examples are as wide as in English), and
  // the two name the same options.
  bool synopses = true;  // up to the first empty line
  for (const std::string& line : japaneseLines) {
    synopses = synopses && !line.empty();
    if (synopses || line.find("strivane-cli") != std::string::npos) continue;
    std::size_t columns = 0;
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      columns += byte >= 0xE0 ? 2 : byte < 0x80 ? 1 : 0;
    }
    EXPECT_LE(columns, 80u) << line;
  }
  const auto options = [](const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      std::size_t end = at + 2;
      while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-')) ++end;
      if (end > at + 2) found.push_back(text.substr(at, end - at));
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  };
  EXPECT_EQ(options(japanese.out), options(english.out));
  EXPECT_EQ(japanese.out.find("Repaints"), std::string::npos);
}

// --version names the kernels in use and the processor's highest; the
// environment lowers the level, never raises it, and a name it does not
// know leaves the processor's.
TEST(CliVersion, NamesTheKernelsInUse) {
  const auto kernels = [](const std::vector<std::string>& environment) {
    RunSetup setup;
    setup.environment = environment;
    const RunResult result = runCli({"--version"}, setup);
    EXPECT_EQ(result.status, 0);
    const std::size_t line = result.out.find("\nkernels: ");
    EXPECT_NE(line, std::string::npos) << result.out;
    return result.out.substr(line + 1);
  };
  const std::string best = kernels({"STRIVANE_SIMD="});
  const std::string offered = best.substr(best.find("offers ") + 7, best.find(';') - best.find("offers ") - 7);
  EXPECT_EQ(best.rfind("kernels: " + offered + " (", 0), 0u) << best;
  EXPECT_EQ(kernels({"STRIVANE_SIMD=scalar"}).rfind("kernels: scalar (the processor offers " + offered + ";", 0), 0u);
  EXPECT_EQ(kernels({"STRIVANE_SIMD=avx512"}), best);
  EXPECT_EQ(kernels({"STRIVANE_SIMD=fastest"}), best);
}

// Options take the next argument as their text even when it looks like an
// option, and "--" lets a file name start with "-".
TEST(CliUsage, TextsAndNamesThatStartWithADash) {
  const ScratchDirectory dir;
  writeFile(dir / "-in.bmp", bmpOf(solidRows(7, 5, rgb(200, 100, 50))));
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const RunResult result = runCli({"--period", "-2", "--thickness", "1", "--", "-in.bmp", "out.bmp"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "out.bmp"));
}

// ---------------------------------------------------------------------------
// --output-dir.

TEST(CliOutputDir, GoesOnPastFailuresAndNamesThem) {
  const ScratchDirectory dir;
  std::filesystem::create_directory(dir / "in");
  std::filesystem::create_directory(dir / "out");
  const Rows grey = solidRows(7, 5, rgb(200, 100, 50));
  std::vector<std::string> args = {"--period", "2", "--thickness", "1", "--output-dir", (dir / "out").string()};
  for (int i = 0; i < 6; ++i) {
    const std::filesystem::path in = dir / "in" / ("p" + std::to_string(i) + ".bmp");
    writeFile(in, i == 3 ? Bytes{'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 't', 'm', 'a', 'p', '!', '!', '!'} : bmpOf(grey));
    args.push_back(in.string());
  }
  const std::filesystem::path missing = dir / "in" / "missing.bmp";
  args.push_back(missing.string());
  const RunResult result = runCli(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Standard error is not a terminal: failures only, no progress line.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < result.err.size();) {
    const std::size_t end = result.err.find('\n', at);
    lines.push_back(result.err.substr(at, end - at));
    at = end + 1;
  }
  // The summary comes last; the failures in the order the workers met them.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "strivane-cli: 5 written, 2 failed");
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "strivane-cli: " + missing.string() + ": cannot open: No such file or directory",
                       "strivane-cli: " + (dir / "in" / "p3.bmp").string() +
                           ": unknown format: not a BMP, PNG, JPEG, TIFF, WebP, GIF, HEIF, AVIF or JPEG XL file",
                   }));
  for (int i = 0; i < 6; ++i) {
    const std::filesystem::path out = dir / "out" / ("p" + std::to_string(i) + ".bmp");
    SCOPED_TRACE(out.string());
    if (i == 3) {
      EXPECT_FALSE(std::filesystem::exists(out));
    } else {
      EXPECT_EQ(readFile(out), bmpOf(handCases()[0].expected));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "missing.bmp"));
}

// A batch that would lose a file is refused before anything is written,
// with every clash named: two inputs written to one file, an output that
// is one of the inputs (by its name or by another), unless --in-place.
TEST(CliOutputDir, RefusesToWriteOverItsInputs) {
  const ScratchDirectory dir;
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "b");
  const Bytes original = bmpOf(solidRows(7, 5, rgb(200, 100, 50)));
  for (const char* name : {"a/x.bmp", "b/x.bmp", "a/y.bmp", "b/z.png"}) writeFile(dir / name, original);
  std::filesystem::create_symlink(dir / "a", dir / "link");
  const std::string a = (dir / "a").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"into the inputs' folder", {"--output-dir", a, a + "/x.bmp", a + "/y.bmp"},
       {a + "/x.bmp would be written over by " + a + "/x.bmp (--in-place allows it)",
        a + "/y.bmp would be written over by " + a + "/y.bmp (--in-place allows it)"}},
      {"by another name", {"--output-dir", (dir / "link").string(), a + "/y.bmp"},
       {a + "/y.bmp would be written over by " + (dir / "link/y.bmp").string() + " (--in-place allows it)"}},
      {"another input written over", {"--format", "png", "--output-dir", (dir / "b").string(), a + "/z.bmp", (dir / "b/z.png").string()},
       {a + "/z.bmp, " + (dir / "b/z.png").string() + " would all be written to " + (dir / "b/z.png").string(),
        (dir / "b/z.png").string() + " would be written over by " + (dir / "b/z.png").string() +
            " (--in-place allows it)"}},
      {"two inputs, one output, with --in-place", {"--in-place", "--output-dir", (dir / "b").string(), a + "/x.bmp", (dir / "b/x.bmp").string()},
       {a + "/x.bmp, " + (dir / "b/x.bmp").string() + " would all be written to " + (dir / "b/x.bmp").string()}},
  };
  writeFile(dir / "a/z.bmp", original);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = runCli(c.args);
    EXPECT_EQ(result.status, 2);
    std::string expected;
    for (const std::string& problem : c.problems) expected += "strivane-cli: " + problem + "\n";
    EXPECT_EQ(result.err.substr(0, result.err.find("usage:")), expected);
    for (const char* name : {"a/x.bmp", "b/x.bmp", "a/y.bmp", "b/z.png", "a/z.bmp"}) {
      EXPECT_EQ(readFile(dir / name), original) << name;
    }
  }
  // --in-place: each file replaced by its own transform; --progress says so
  // a line at a time when standard error is not a terminal.
  const RunResult inPlace = runCli({"--period", "2", "--thickness", "1", "--in-place", "--progress", "-j", "1",
                                    "--output-dir", a, a + "/x.bmp", a + "/y.bmp"});
  EXPECT_EQ(inPlace.status, 0) << inPlace.err;
  EXPECT_EQ(inPlace.err, "strivane-cli: [1/2] written " + a + "/x.bmp\nstrivane-cli: [2/2] written " + a + "/y.bmp\n");
  EXPECT_EQ(readFile(dir / "a/x.bmp"), bmpOf(handCases()[0].expected));
}

TEST(CliOutputDir, AllGoodExitsWithZero) {
  const ScratchDirectory dir;
  std::filesystem::create_directory(dir / "out");
  writeFile(dir / "a.bmp", bmpOf(solidRows(3, 2, kWhite)));
  const RunResult result =
      runCli({"--mode", "none", "--output-dir", (dir / "out").string(), (dir / "a.bmp").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(dir / "out" / "a.bmp"), readFile(dir / "a.bmp"));
}

// The style options from the command line: each changes the picture, and
// the spelled-out rgb terms are the default exactly.
TEST(CliStyles, ChangeThePictureAndKeepTheDefault) {
  const ScratchDirectory dir;
  Rows rows(7, std::vector<Colour>(10));  // partial cells at the right and bottom
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      rows[y][x] = makeColour(static_cast<std::uint8_t>(30 * x), static_cast<std::uint8_t>(40 * y), 200);
    }
  }
  writeFile(dir / "in.bmp", bmpOf(rows));
  const std::string in = (dir / "in.bmp").string();
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--period", "2", "--thickness", "1"});
    args.insert(args.end(), {in, (dir / "out.bmp").string()});
    const RunResult result = runCli(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return readFile(dir / "out.bmp");
  };
  const Bytes plain = run({});
  EXPECT_EQ(run({"--stripes", "R:000000-FF0000,g:000000-00ff00,b:000000-0000FF"}), plain);
  for (const std::vector<std::string>& style :
       std::vector<std::vector<std::string>>{{"--stripes", "bgr"}, {"--orientation", "horizontal"}, {"--linear"},
                                             {"--edge", "inside"}, {"--scale", "2"}}) {
    SCOPED_TRACE(::testing::PrintToString(style));
    EXPECT_NE(run(style), plain);
  }
  // Twice the size in each direction (the header's width and height).
  const Bytes scaled = run({"--scale", "2"});
  ASSERT_GT(scaled.size(), 26u);
  EXPECT_EQ(scaled[18] | scaled[19] << 8, 20);
  EXPECT_EQ(scaled[22] | scaled[23] << 8, 14);
}

TEST(CliStyles, AScaleBeyondThePixelLimitFailsForTheFile) {
  const ScratchDirectory dir;
  writeFile(dir / "in.bmp", bmpOf(solidRows(3, 2, kWhite)));
  const RunResult result = runCli({"--scale", "99999999999", (dir / "in.bmp").string(), (dir / "out.bmp").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "strivane-cli: out of memory (a picture of 6442450941 x 4294967294 pixels passes the pixel limit)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
}

// On a terminal the batch shows a progress line and erases it at the end.
// The second input is a FIFO that is fed only once the line has shown
// "1/2 files", so the line is seen whatever the machine's speed.
TEST(CliOutputDir, ShowsProgressOnATerminal) {
  const ScratchDirectory dir;
  std::filesystem::create_directory(dir / "out");
  const Bytes picture = bmpOf(solidRows(3, 2, kWhite));
  writeFile(dir / "a.bmp", picture);
  ASSERT_EQ(::mkfifo((dir / "b.bmp").c_str(), 0600), 0);

  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  RunSetup onTerminal;
  onTerminal.output = "/dev/null";
  onTerminal.terminal = ::ptsname(terminal);
  CliRun run({"--mode", "none", "-j", "1", "--output-dir", (dir / "out").string(), (dir / "a.bmp").string(),
              (dir / "b.bmp").string()},
             onTerminal);

  // Everything the tool writes on the terminal, until `wanted` shows (or it
  // ends, for an empty `wanted`).
  std::string shown;
  const auto readUntil = [&](const std::string& wanted) {
    char buffer[512];
    while (wanted.empty() || shown.find(wanted) == std::string::npos) {
      pollfd ready{terminal, POLLIN, 0};
      if (::poll(&ready, 1, 60'000) <= 0) return false;
      const ssize_t got = ::read(terminal, buffer, sizeof buffer);
      if (got <= 0) return wanted.empty();  // EIO once the tool has closed it
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  };
  const bool progressShown = readUntil("1/2 files, ");
  writeFile(dir / "b.bmp", picture);  // lets the tool go on
  readUntil("");
  ::close(terminal);
  const RunResult result = run.wait();
  EXPECT_TRUE(progressShown) << shown;
  EXPECT_EQ(result.status, 0) << "signal " << result.signal;
  EXPECT_TRUE(shown.starts_with("\r\033[K0/2 files, 0:00 elapsed") || shown.starts_with("\r\033[K1/2 files"))
      << shown;
  // The line is erased at the end, and the summary written (the terminal
  // turns each line feed into a carriage return and a line feed).
  EXPECT_TRUE(shown.ends_with("\r\033[Kstrivane-cli: 2 written, 0 failed\r\n")) << shown;
  EXPECT_EQ(readFile(dir / "out" / "b.bmp"), picture);
}

}  // namespace
}  // namespace strivane::clitest
