/*
 * Drives a PicturePair through start-up, transform, restore, load and save, and checks what
 * happens to its displayed picture, its reference and its control size. A transform paints the
 * displayed picture from the reference, and restore shares the reference's pixels again. Load and
 * save ask a FileChooser for a name, which the tests replace with a fixed name or with none for a
 * cancelled dialog.
 */
#include "pair/picture_pair.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "bmp/bmp.h"
#include "tests/test_files.h"

namespace strivane {
namespace {

namespace fs = std::filesystem;

Picture solid(std::int32_t width, std::int32_t height, Colour colour) {
  PictureFormat format;
  format.width = width;
  format.height = height;
  format.xPelsPerMeter = 2834;
  format.yPelsPerMeter = 2834;
  Picture picture = Picture::blank(format);
  picture.fillRect(0, 0, width, height, colour);
  return picture;
}

// The lambda holds its own copy of the name, so the chooser stays usable after the argument is
// gone.
FileChooser choose(std::string name) {
  return [name] { return std::optional<std::string>(name); };
}

const FileChooser cancel = [] { return std::optional<std::string>(); };

class PicturePairTest : public testing::Test {
 protected:
  // The start-up picture is handed over as BMP bytes, so a test begins with a decoded 30 x 20
  // picture of one colour, where an expected channel can be worked out by hand.
  void SetUp() override { startUp(pair_, encodeBmp(solid(30, 20, makeColour(200, 100, 50)))); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string writeFile(const std::string& name, const Picture& picture) {
    writeBmpFile(picture, path(name));
    return path(name);
  }

  test::ScratchDirectory dir_;
  PicturePair pair_;
};

TEST_F(PicturePairTest, StartUpShowsTheBuiltInPictureAndSharesItsPixels) {
  EXPECT_EQ(pair_.displayed.width(), 30);
  EXPECT_EQ(pair_.controlWidth, 30);
  EXPECT_EQ(pair_.controlHeight, 20);
  EXPECT_TRUE(pair_.reference.sharesPixelsWith(pair_.displayed));
  EXPECT_EQ(pair_.reference.pixel(3, 3), makeColour(200, 100, 50));
}

TEST_F(PicturePairTest, TransformLeavesTheReferenceAndRestoreBringsItBack) {
  transform(pair_, StripeMode::Rgb, FieldTexts{});
  EXPECT_FALSE(pair_.reference.sharesPixelsWith(pair_.displayed));
  // The first stripe keeps red alone: (200, 100, 50) gives (200, 0, 0).
  EXPECT_EQ(pair_.displayed.pixel(0, 0), makeColour(200, 0, 0));
  EXPECT_EQ(pair_.reference.pixel(0, 0), makeColour(200, 100, 50));
  restore(pair_);
  EXPECT_TRUE(pair_.reference.sharesPixelsWith(pair_.displayed));
  EXPECT_EQ(pair_.displayed.pixel(0, 0), makeColour(200, 100, 50));
}

TEST_F(PicturePairTest, ACancelledLoadMakesTheDisplayedPictureTheReference) {
  transform(pair_, StripeMode::Rgb, FieldTexts{});
  const Colour painted = pair_.displayed.pixel(0, 0);
  load(pair_, cancel);
  EXPECT_EQ(pair_.displayed.pixel(0, 0), painted);
  EXPECT_TRUE(pair_.reference.sharesPixelsWith(pair_.displayed));
  restore(pair_);
  EXPECT_EQ(pair_.displayed.pixel(0, 0), painted);
  // A following transform samples the transformed picture: the first cell
  // holds green 100 in a third of its columns.
  transform(pair_, StripeMode::Rgb, FieldTexts{});
  // 100 / 3 rounds to 33. Had the old reference been sampled, this green stripe would show 100.
  EXPECT_EQ(pair_.displayed.pixel(5, 0), makeColour(0, 33, 0));
}

TEST_F(PicturePairTest, LoadingAPictureResizesTheControlAndTheTransform) {
  load(pair_, choose(writeFile("small.bmp", solid(100, 80, makeColour(1, 2, 3)))));
  EXPECT_EQ(pair_.controlWidth, 100);
  EXPECT_EQ(pair_.controlHeight, 80);
  EXPECT_TRUE(pair_.reference.sharesPixelsWith(pair_.displayed));
  transform(pair_, StripeMode::Cmy, FieldTexts{});
  EXPECT_EQ(pair_.displayed.width(), 100);
  // This stripe takes green from the reference and sets the other channels to 255. The point lies
  // outside 30 x 20, so it also shows that the new size was painted.
  EXPECT_EQ(pair_.displayed.pixel(80, 69), makeColour(255, 2, 255));
  restore(pair_);
  EXPECT_EQ(pair_.displayed.pixel(80, 69), makeColour(1, 2, 3));
}

TEST_F(PicturePairTest, AFailedLoadChangesNothing) {
  transform(pair_, StripeMode::Rgb, FieldTexts{});
  const Colour painted = pair_.displayed.pixel(0, 0);
  const std::string missing = path("missing.bmp");
  try {
    load(pair_, choose(missing));
    ADD_FAILURE() << "loaded a missing file";
  } catch (const EFOpenError& error) {
    EXPECT_NE(error.message().find(missing), std::string::npos);
  }
  // Five bytes end before the 14-byte BMP file header does, which is a read error; the 19 bytes
  // written below are enough for a header but do not start with BM.
  std::ofstream(path("short.bmp"), std::ios::binary) << "BM123";
  EXPECT_THROW(load(pair_, choose(path("short.bmp"))), EReadError);
  std::ofstream(path("text.bmp"), std::ios::binary) << "not a bitmap at all";
  EXPECT_THROW(load(pair_, choose(path("text.bmp"))), EInvalidGraphic);

  // Unlike a cancelled load, a failed one must not turn the displayed picture into the reference.
  EXPECT_EQ(pair_.displayed.pixel(0, 0), painted);
  EXPECT_EQ(pair_.reference.pixel(0, 0), makeColour(200, 100, 50));
}

TEST_F(PicturePairTest, AnEmptyFileEmptiesBothPicturesButNotTheControl) {
  std::ofstream(path("empty.bmp"), std::ios::binary).flush();
  load(pair_, choose(path("empty.bmp")));
  EXPECT_TRUE(pair_.displayed.empty());
  EXPECT_TRUE(pair_.reference.empty());
  EXPECT_EQ(pair_.controlWidth, 30);
  EXPECT_EQ(pair_.controlHeight, 20);

  save(pair_, choose(path("saved-empty.bmp")));
  EXPECT_EQ(fs::file_size(path("saved-empty.bmp")), 0u);

  // The transform then paints a new picture of the control's size, reading
  // the empty reference as white.
  transform(pair_, StripeMode::Rgb, FieldTexts{});
  EXPECT_EQ(pair_.displayed.width(), 30);
  EXPECT_EQ(pair_.displayed.height(), 20);
  EXPECT_EQ(pair_.displayed.pixel(0, 0), makeColour(255, 0, 0));
}

TEST_F(PicturePairTest, SaveWritesTheCopyTakenBeforeTheNameIsAsked) {
  const std::vector<std::uint8_t> before = encodeBmp(pair_.displayed);
  // The chooser runs in the middle of save, so a transform made here must not reach the file: the
  // pixels have to be captured before the call.
  save(pair_, [&] {
    transform(pair_, StripeMode::Rgb, FieldTexts{});  // meanwhile, the picture changes
    return std::optional<std::string>(path("saved.bmp"));
  });
  EXPECT_EQ(test::readFile(path("saved.bmp")), before);

  // A cancelled dialog writes nothing at all.
  const auto filesNow = [&] {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path(""))) files.push_back(entry.path());
    // Directory order is unspecified, so the lists are sorted before they are compared.
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::vector<fs::path> filesBefore = filesNow();
  save(pair_, cancel);
  EXPECT_EQ(filesNow(), filesBefore);
}

TEST_F(PicturePairTest, AFailedTransformStillResizesTheControlToWhatItPainted) {
  std::ofstream(path("empty.bmp"), std::ios::binary).flush();
  load(pair_, choose(path("empty.bmp")));
  FieldTexts fields;
  fields.period = "0";
  // The zero period is met after the white picture is in place, so the throw leaves white pixels
  // at the control's size instead of the empty picture.
  EXPECT_THROW(transform(pair_, StripeMode::Rgb, fields), EDivByZero);
  EXPECT_EQ(pair_.displayed.width(), 30);
  EXPECT_EQ(pair_.displayed.pixel(0, 0), makeColour(255, 255, 255));
}

}  // namespace
}  // namespace strivane
