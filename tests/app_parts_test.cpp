// The window's parts that stand apart from the window: the application
// title, the application itself, and the conversion of pictures for Qt.
#include <gtest/gtest.h>

#include <QIcon>
#include <QPainter>
#include <QRegion>
#include <random>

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

// A paint converts only the part of the picture it paints, and shows there
// what the whole picture converted shows: in every format, from any column
// (sub-byte pixels that do not start a byte), in areas of any shape, and
// nothing where the control is larger than its picture.
TEST(PictureView, PaintsWhatItExposesAsTheWholeConversionShowsIt) {
  const struct {
    const char* name;
    int bits;
    RowOrder order;
    std::optional<ChannelMasks> masks;
    std::size_t tableSize;
  } cases[] = {
      {"1 bit", 1, RowOrder::BottomUp, {}, 2},
      {"4 bits", 4, RowOrder::TopDown, {}, 16},
      {"8 bits", 8, RowOrder::BottomUp, {}, 256},
      {"16 bits", 16, RowOrder::BottomUp, {}, 0},
      {"24 bits", 24, RowOrder::BottomUp, {}, 0},
      {"24 bits top row first", 24, RowOrder::TopDown, {}, 0},
      {"32 bits", 32, RowOrder::BottomUp, {}, 0},
      {"32 bits with masks", 32, RowOrder::BottomUp, ChannelMasks{0x3FF00000, 0x000FFC00, 0x000003FF}, 0},
  };
  const QRegion regions[] = {
      QRegion(0, 0, 80, 50),                          // the whole control
      QRegion(3, 5, 20, 17),                          // inside the picture
      QRegion(7, 1, 9, 40) + QRegion(7, 30, 70, 11),  // an L shape
      QRegion(50, 30, 30, 20),                        // across its right and bottom edges
      QRegion(65, 45, 10, 5),                         // outside it
  };
  std::mt19937 random(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Colour> table(c.tableSize);
    for (Colour& colour : table) colour = static_cast<Colour>(random()) & 0xFFFFFFu;
    Picture picture = Picture::blank(
        {.width = 61, .height = 43, .bitsPerPixel = c.bits, .rowOrder = c.order, .masks = c.masks, .colourTable = table});
    for (std::uint8_t& byte : picture.mutablePixelRows()) byte = static_cast<std::uint8_t>(random());
    const QImage whole = toQImage(picture);

    PictureView view(nullptr);
    view.resize(80, 50);
    view.setPicture(&picture);
    for (const QRegion& region : regions) {
      SCOPED_TRACE(region.boundingRect().x());
      QImage painted(80, 50, QImage::Format_ARGB32_Premultiplied);
      painted.fill(Qt::transparent);
      // The region's bounding rectangle goes to the target offset: each pixel
      // lands where it stands in the control.
      view.render(&painted, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
      for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 80; ++x) {
          const bool shown = region.contains(QPoint(x, y)) && whole.rect().contains(x, y);
          const QRgb expected = shown ? whole.pixel(x, y) : qRgba(0, 0, 0, 0);
          ASSERT_EQ(painted.pixel(x, y), expected) << "at (" << x << ", " << y << ")";
        }
      }
    }
  }
}

}  // namespace
}  // namespace strivane::app
