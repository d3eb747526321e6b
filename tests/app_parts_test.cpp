// The window's parts that stand apart from the window: the application
// title, the application itself, and the conversion of pictures for Qt.
#include <gtest/gtest.h>

#include <QIcon>

#include "app/application.h"
#include "app/picture_view.h"
#include "picture/picture.h"

namespace strivane::app {
namespace {

TEST(ApplicationTitle, IsTheExecutableNameCutAtTheFirstDotInLowerCaseAfterItsFirstCharacter) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/strivane", "strivane"},
      {"/opt/PHOTO.TOOL.BIN", "Photo"},
      {"STRIVANE", "Strivane"},
      {"/a.b/c.d/sTrIvAnE", "strivane"},
      {"/home/user/ÄÖÜ.x", "Äöü"},
      {"/bin/.hidden", ""},
      {"/bin/", ""},
      {"", ""},
      {"/x/𝐀BC", "𝐀bc"},  // a first character of two UTF-16 units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(applicationTitleFor(QString::fromUtf8(c.path)).toStdString(), c.title);
  }
}

TEST(ApplicationObject, CarriesTheTitleOfThisExecutableTheVersionAndTheIconSizes) {
  const Application& application = Application::current();
  EXPECT_EQ(application.title(), QStringLiteral("app_tests"));
  EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
  const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  for (int size : {16, 24, 32, 48, 256}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(sizes.contains(QSize(size, size)));
  }
}

// Every pixel format turns into the same colours that the picture reads.
TEST(PictureToQImage, ShowsEveryFormatWithThePicturesOwnColours) {
  std::vector<Colour> grey(256);
  for (std::uint32_t i = 0; i < 256; ++i) grey[i] = makeColour(std::uint8_t(i), std::uint8_t(i), std::uint8_t(255 - i));
  const ChannelMasks mask565{0xF800, 0x07E0, 0x001F};
  const ChannelMasks mask888{0xFF0000, 0x00FF00, 0x0000FF};
  const struct {
    const char* name;
    int bits;
    RowOrder order;
    std::optional<ChannelMasks> masks;
    std::vector<Colour> table;
  } cases[] = {
      {"1 bit", 1, RowOrder::BottomUp, {}, {makeColour(0, 0, 0), makeColour(255, 255, 255)}},
      {"4 bits", 4, RowOrder::BottomUp, {}, std::vector<Colour>(grey.begin(), grey.begin() + 16)},
      {"8 bits", 8, RowOrder::TopDown, {}, grey},
      {"16 bits", 16, RowOrder::BottomUp, {}, {}},
      {"16 bits with masks", 16, RowOrder::BottomUp, mask565, {}},
      {"24 bits bottom row first", 24, RowOrder::BottomUp, {}, {}},
      {"24 bits top row first", 24, RowOrder::TopDown, {}, {}},
      {"32 bits", 32, RowOrder::BottomUp, {}, {}},
      {"32 bits with masks", 32, RowOrder::TopDown, mask888, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureFormat format;
    format.width = 7;
    format.height = 5;
    format.bitsPerPixel = c.bits;
    format.rowOrder = c.order;
    format.masks = c.masks;
    format.colourTable = c.table;
    Picture picture = Picture::blank(format);
    picture.fillRect(0, 0, 7, 5, makeColour(255, 255, 255));
    picture.fillRect(1, 0, 3, 2, makeColour(200, 10, 90));
    picture.fillRect(4, 3, 7, 5, makeColour(15, 250, 60));
    picture.fillRect(0, 4, 1, 5, makeColour(0, 0, 0));
    const QImage image = toQImage(picture);
    ASSERT_EQ(image.size(), QSize(7, 5));
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        const Colour colour = picture.pixel(x, y);
        EXPECT_EQ(image.pixel(x, y), qRgb(redOf(colour), greenOf(colour), blueOf(colour)))
            << "at (" << x << ", " << y << ")";
      }
    }
  }
}

TEST(PictureToQImage, TheEmptyPictureShowsNothing) {
  EXPECT_TRUE(toQImage(Picture()).isNull());
}

}  // namespace
}  // namespace strivane::app
