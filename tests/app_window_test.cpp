// Drives the real window: reads its controls against the form description,
// types into its fields, clicks its buttons, answers its dialogs and reads
// its error box, then checks the pictures shown and the files written.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>

#include "app/application.h"
#include "app/form1.h"
#include "app/picture_view.h"
#include "errors/errors.h"
#include "bmp/bmp.h"
#include "render/render.h"
#include "tests/bmp_files.h"
#include "tests/test_files.h"
#include "tests/test_pictures.h"

namespace strivane::app {
namespace {

using test::readFile;
using test::solid;
using test::writeFile;

// The macro and the literal join into one path when compiled, so the test reads the asset from the
// source tree at run time. A picture saved untouched is compared with this file byte for byte.
const std::string kBuiltInPath = STRIVANE_SOURCE_DIR "/assets/builtin.bmp";

// Read once, on the first call, and kept for the whole run, so tables may hold its address and
// callers may compare against it without reading the file again.
const Picture& builtIn() {
  static const Picture picture = readBmpFile(kBuiltInPath);
  return picture;
}

// `reference` transformed as the window transforms its pictures.
Picture transformed(const Picture& reference, StripeMode mode, const FieldTexts& fields) {
  // The target starts as a copy so that it has the reference's size and format. The expected
  // picture comes from the same stripeTransform as the window is taken to use, so the tests below
  // check how fields, buttons and pictures are joined, not the stripe arithmetic.
  Picture displayed = reference;
  stripeTransform(mode, displayed, reference.width(), reference.height(), reference, fields);
  return displayed;
}

// Runs one step on each modal window that opens, in order, while the test
// clicks. A modal window that no step is left for is rejected and counted
// as a failure, so that a test never hangs on one.
class ModalScript {
 public:
  using Step = std::function<void(QWidget* modal)>;

  // Must exist before the click that opens the window: the click does not return until the modal
  // window closes, and in that time only the timer, fired by the window's own event loop, can act.
  // It polls every 5 ms.
  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
  }
  // Steps left over mean that a window the test counted on did not open. The check runs when the
  // script leaves its scope, so that scope has to end after the click.
  ~ModalScript() { EXPECT_EQ(next_, steps_.size()) << "fewer modal windows opened than expected"; }

 private:
  void poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    // One window is seen by many polls but gets one step. As handled_ turns null when its window
    // is destroyed, a later window at the same address still counts as new.
    if (modal == handled_) {
      // A step that left its window open: end it rather than hang.
      if (++ticksOnHandled_ > 400) {
        ADD_FAILURE() << "a modal window stayed open: " << modal->metaObject()->className();
        // Called by name because the pointer is a plain QWidget, which has no reject of its own;
        // dialogs and message boxes have that slot. With 400 polls of 5 ms, a window is given
        // about two seconds before this.
        QMetaObject::invokeMethod(modal, "reject");
      }
      return;
    }
    // Set for an unexpected window too, so that it is reported here once and again only if the
    // rejection leaves it open.
    handled_ = modal;
    ticksOnHandled_ = 0;
    if (next_ < steps_.size()) {
      steps_[next_++](modal);
    } else {
      ADD_FAILURE() << "an unexpected modal window: " << modal->metaObject()->className();
      QMetaObject::invokeMethod(modal, "reject");
    }
  }

  std::vector<Step> steps_;
  // Index of the step for the next new window, which is also the number of steps begun. It is what
  // the destructor compares with the size of the list.
  std::size_t next_ = 0;
  // The window the last step ran on; null once it is gone.
  QPointer<QWidget> handled_;
  int ticksOnHandled_ = 0;
  QTimer timer_;
};

// What the error box showed.
struct ErrorBox {
  // Stays false when the modal window was no message box: the assertion in the step leaves only
  // the step, so a test has to check this before it relies on the other fields.
  bool shown = false;
  QString caption;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QWidget* owner = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  QImage image1;  // what Image1 showed meanwhile
};

// Each test gets a new fixture, and with it a new window, scratch directory and pair of answer
// queues; the Application is shared by the whole run.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override { openWindow(); }

  // A new window, shown and active; its file choosers answer from the
  // queues below unless `realDialogs`.
  void openWindow(bool realDialogs = false) {
    // Destroys the old window first. Assignment alone would build the new one while the old one
    // was still alive and perhaps active.
    form_.reset();
    form_ = std::make_unique<TForm1>();
    if (!realDialogs) {
      form_->setOpenFileChooser([this] { return answer(openAnswers_); });
      form_->setSaveFileChooser([this] { return answer(saveAnswers_); });
    }
    form_->show();
    form_->activateWindow();
    // Focus and key tests need an active window, since QApplication::focusWidget reports only a
    // widget in one. A failure here returns from this function alone, not from a test that calls
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }

  // Takes the next answer off the queue, in the order the test pushed them. An empty optional in
  // the queue stands for a cancelled dialog; an empty queue gives the caller the same result but
  // fails the test.
  static std::optional<std::string> answer(std::deque<std::optional<std::string>>& answers) {
    if (answers.empty()) {
      ADD_FAILURE() << "a file was asked for that the test did not expect";
      return std::nullopt;
    }
    std::optional<std::string> name = answers.front();
    answers.pop_front();
    return name;
  }

  // Finds a child by object name and class together, so a control of the right name but another
  // class comes back as null. The check is an EXPECT because gtest's ASSERT works only in
  // functions that return void; callers that must not go on with null assert it themselves.
  template <class Control>
  Control* control(const char* name) const {
    auto* found = form_->findChild<Control*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Sends a real press and release. If the command opens a modal window, this returns only after
  // that window has closed, so a ModalScript must already be running.
  void click(const char* button) { QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton); }

  // Replaces the whole content by keystrokes, as a user would. With an empty text only the
  // Backspace counts and the field is left empty. The last check catches a field that refuses or
  // alters a character.
  void type(const char* edit, const QString& text) {
    QLineEdit* field = control<QLineEdit>(edit);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    ASSERT_EQ(field->text(), text);
  }

  // Reads the image from the view itself, not from the form's pair, so it shows whether a command
  // also updated the control.
  QImage shown() const { return control<PictureView>("Image1")->image(); }

  // Clicks `button`, expecting the error box, and dismisses it with OK.
  ErrorBox clickForErrorBox(const char* button, std::vector<ModalScript::Step> before = {}) {
    ErrorBox box;
    // Goes last in the list: the steps in `before` answer windows that open ahead of the error
    // box, such as a file dialog. The reference to the local box is sound because the script ends
    // before this function returns.
    before.push_back([this, &box](QWidget* modal) {
      auto* messageBox = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(messageBox, nullptr) << modal->metaObject()->className();
      box.shown = true;
      box.caption = messageBox->windowTitle();
      box.text = messageBox->text().toStdString();
      box.icon = messageBox->icon();
      box.buttons = messageBox->standardButtons();
      box.owner = messageBox->parentWidget();
      box.modality = messageBox->windowModality();
      // Taken before OK is pressed, while the command is still waiting on the box, so it holds
      // what was painted before the failure was reported.
      box.image1 = shown();
      messageBox->button(QMessageBox::Ok)->click();
    });
    {
      // The inner scope ends the script, and so runs its check for unused steps, before the result
      // is handed back.
      const ModalScript script(std::move(before));
      click(button);
    }
    return box;
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  test::ScratchDirectory dir_;
  std::deque<std::optional<std::string>> openAnswers_;
  std::deque<std::optional<std::string>> saveAnswers_;
  // Declared last and therefore destroyed first, while the queues that its choosers read from
  // still exist.
  std::unique_ptr<TForm1> form_;
};

// ---------------------------------------------------------------------------
// The window as its description gives it

enum class Kind { Label, Button, Edit };

// One control as the form description gives it. Width and height are compared for buttons and
// edits only; a label's size is held against its own size hint. The font height is in pixels.
struct ControlRow {
  const char* name;
  Kind kind;
  int left, top, width, height;
  const char* text;
  int fontHeight;
};

// Texts are UTF-8 and go through QString::fromUtf8. The texts of the edits are the values the
// fields start with, which the transform tests rely on when they type nothing.
constexpr ControlRow kControls[] = {
    {"Label1", Kind::Label, 183, 19, 33, 19, "pixel", 16},
    {"Label2", Kind::Label, 48, 19, 32, 19, "周期", 16},
    {"Label3", Kind::Label, 183, 59, 33, 19, "pixel", 16},
    {"Label4", Kind::Label, 35, 59, 45, 19, "ギャップ", 16},
    {"Label5", Kind::Label, 69, 104, 58, 19, "1 pixel /", 16},
    {"Label6", Kind::Label, 23, 104, 32, 19, "信号", 16},
    {"Label7", Kind::Label, 98, 607, 79, 14, "bmpファイルのみ", 12},
    {"Label8", Kind::Label, 88, 215, 10, 19, "R", 16},
    {"Label9", Kind::Label, 160, 215, 11, 19, "G", 16},
    {"Label10", Kind::Label, 240, 215, 9, 19, "B", 16},
    {"Label11", Kind::Label, 104, 190, 83, 19, "background", 16},
    {"Label12", Kind::Label, 183, 147, 33, 19, "pixel", 16},
    {"Label13", Kind::Label, 24, 147, 56, 19, "色の太さ", 16},
    {"Button1", Kind::Button, 56, 304, 152, 41, "transform to RGB", 16},
    {"Button2", Kind::Button, 56, 704, 137, 57, "close", 16},
    {"Edit1", Kind::Edit, 104, 16, 73, 27, "10", 16},
    {"Edit2", Kind::Edit, 104, 56, 73, 27, "0", 16},
    {"Edit3", Kind::Edit, 143, 101, 73, 27, "32", 16},
    {"Button3", Kind::Button, 56, 432, 137, 41, "元に戻す", 16},
    {"Button4", Kind::Button, 56, 560, 160, 41, "save the image", 16},
    {"Button5", Kind::Button, 56, 504, 155, 41, "新規ファイル読み込み", 16},
    {"Edit4", Kind::Edit, 56, 240, 73, 27, "255", 16},
    {"Edit5", Kind::Edit, 135, 240, 73, 27, "255", 16},
    {"Edit6", Kind::Edit, 214, 240, 73, 27, "255", 16},
    {"Edit7", Kind::Edit, 104, 144, 73, 27, "5", 16},
    {"Button6", Kind::Button, 56, 361, 152, 41, "transform to CMY", 16},
};

// True when `font` has a glyph for every character of `text`, fallbacks
// included: the text renders rather than showing empty boxes.
bool rendersEveryCharacter(const QString& text, const QFont& font) {
  // Glyph runs exist only after a layout pass. The single line is given no width, so the text is
  // not wrapped and all of it is examined.
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    // Glyph index 0 is the one a font uses for a character it lacks. An empty text has no runs and
    // so passes.
    if (run.glyphIndexes().contains(0u)) return false;
  }
  return true;
}

TEST_F(WindowTest, ControlsStandWhereTheDescriptionPutsThemWithTheirTextsAndFonts) {
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    // Looked up as a plain QWidget, so that a control of the wrong class is still found and then
    // reported by the cast for its kind below.
    auto* widget = control<QWidget>(row.name);
    ASSERT_NE(widget, nullptr);
    const QString text = QString::fromUtf8(row.text);
    QString actualText;
    switch (row.kind) {
      case Kind::Label:
        ASSERT_NE(qobject_cast<QLabel*>(widget), nullptr);
        actualText = qobject_cast<QLabel*>(widget)->text();
        // A label sizes itself to its caption in the font it has.
        EXPECT_EQ(widget->size(), widget->sizeHint());
        break;
      case Kind::Button:
        ASSERT_NE(qobject_cast<QPushButton*>(widget), nullptr);
        actualText = qobject_cast<QPushButton*>(widget)->text();
        EXPECT_EQ(widget->size(), QSize(row.width, row.height));
        break;
      case Kind::Edit:
        ASSERT_NE(qobject_cast<QLineEdit*>(widget), nullptr);
        actualText = qobject_cast<QLineEdit*>(widget)->text();
        EXPECT_EQ(widget->size(), QSize(row.width, row.height));
        break;
    }
    EXPECT_EQ(widget->pos(), QPoint(row.left, row.top));
    EXPECT_EQ(actualText, text);
    // Qt gives -1 here for a font whose size was set in points, so this also holds the form to
    // pixel sizes.
    EXPECT_EQ(widget->font().pixelSize(), row.fontHeight);
    // This is the family asked for, not the face found: the check passes on a machine without
    // Tahoma, where fallback faces draw the text.
    EXPECT_EQ(widget->font().families().value(0), QStringLiteral("Tahoma"));
    EXPECT_FALSE(widget->font().bold() || widget->font().italic());
    EXPECT_TRUE(rendersEveryCharacter(text, widget->font()));
    EXPECT_TRUE(widget->isVisible());
  }
  // The counts equal the table's rows of each kind, 13 + 6 + 7 = 26, so a control that the table
  // does not list fails here.
  EXPECT_EQ(form_->findChildren<QLabel*>().size(), 13);
  EXPECT_EQ(form_->findChildren<QPushButton*>().size(), 6);
  EXPECT_EQ(form_->findChildren<QLineEdit*>().size(), 7);
  EXPECT_FALSE(control<QLineEdit>("Edit3")->isEnabled());
}

// Each button's caption fits inside the part of the button its style
// draws text in: were the Japanese fallback face's kana full width,
// "新規ファイル読み込み" would be cut at both ends of Button5.
TEST_F(WindowTest, EveryButtonsCaptionFitsWithinTheButton) {
  for (const ControlRow& row : kControls) {
    if (row.kind != Kind::Button) continue;
    SCOPED_TRACE(row.name);
    auto* button = control<QPushButton>(row.name);
    ASSERT_NE(button, nullptr);
    QStyleOptionButton option;
    // Fills in the rectangle, state and font metrics from the button, but not its caption, which
    // is set separately.
    option.initFrom(button);
    option.text = button->text();
    const QRect contents =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // Laid out as the button paints it, fallback faces included.
    QTextLayout layout(button->text(), button->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    EXPECT_LE(layout.boundingRect().width(), contents.width())
        << button->text().toStdString() << " in a button " << contents.width() << " wide";
  }
}

TEST_F(WindowTest, TheFormHasItsCaptionOuterSizeFontAndTheApplicationsIcon) {
  EXPECT_EQ(form_->objectName(), QStringLiteral("Form1"));
  EXPECT_STREQ(form_->metaObject()->className(), "strivane::app::TForm1");
  EXPECT_EQ(form_->windowTitle().toStdString(),
            "Strivane （色RGB & CMY・埋め尽くし） by Tamsel, April 27-28, 2015");
  // The outer size, with the title bar and borders; resize and size leave those out.
  EXPECT_EQ(form_->frameGeometry().size(), QSize(1503, 866));
  EXPECT_EQ(form_->font().pixelSize(), 11);
  EXPECT_EQ(form_->font().families().value(0), QStringLiteral("Tahoma"));
  // The window sets no icon of its own: it shows the application's.
  EXPECT_FALSE(form_->testAttribute(Qt::WA_SetWindowIcon));
  // A widget without an icon of its own reports the application's, so this is not null although
  // the attribute above is unset.
  EXPECT_FALSE(form_->windowIcon().isNull());
}

// Image1 reaches to 344 + 510 = 854 and 48 + 637 = 685, and the hidden Image2 to 1000 + 105 =
// 1105. The scroll bar test builds on these edges.
TEST_F(WindowTest, Image1ShowsTheBuiltInPictureAtItsSizeAndImage2IsHidden) {
  auto* image1 = control<PictureView>("Image1");
  EXPECT_EQ(image1->geometry(), QRect(344, 48, 510, 637));
  EXPECT_TRUE(image1->isVisible());
  EXPECT_EQ(shown(), toQImage(builtIn()));
  auto* image2 = control<PictureView>("Image2");
  EXPECT_EQ(image2->geometry(), QRect(1000, 80, 105, 105));
  EXPECT_FALSE(image2->isVisible());
  // FormCreate made the reference picture a copy of the displayed one.
  EXPECT_EQ(toQImage(form_->pair().reference), toQImage(builtIn()));
}

TEST_F(WindowTest, FocusStartsOnTransformToRgbAndTabFollowsTheListedOrder) {
  EXPECT_EQ(QApplication::focusWidget(), control<QWidget>("Button1"));
  // Edit3 is skipped while disabled; after the last control Tab wraps round.
  const char* const order[] = {"Button2", "Edit1",  "Edit2", "Button3", "Button4", "Button5",
                               "Edit4",   "Edit5",  "Edit6", "Edit7",   "Button6", "Button1"};
  // The list holds the 6 buttons and the 6 enabled edits, so twelve Tabs go once round and end at
  // Button1, where focus began. Each key goes to the widget that has focus at that moment.
  for (const char* name : order) {
    SCOPED_TRACE(name);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(name));
  }
}

TEST_F(WindowTest, ScrollBarsAppearOnlyWhenAVisibleControlReachesBeyondTheClientArea) {
  auto* area = form_->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  const auto bars = [area] {
    return std::pair(area->horizontalScrollBar()->isVisible(), area->verticalScrollBar()->isVisible());
  };
  EXPECT_EQ(bars(), std::pair(false, false));

  // Narrower than the hidden Image2 reaches (1105), wide and tall enough for
  // Image1 (854 x 685) and "close" (761).
  form_->resize(1000, 770);
  // Lets the pending resize and layout events run; before that the bars could still show the state
  // for the old size.
  QCoreApplication::processEvents();
  EXPECT_EQ(bars(), std::pair(false, false));

  // Client size without the frame, 16 less in width and 39 less in height than the outer 1503 x
  // 866. At (344, 48) the picture loaded next reaches to 1544 x 948, past both edges.
  form_->resize(1487, 827);
  writeBmpFile(solid(1200, 900, makeColour(10, 20, 30)), path("big.bmp"));
  openAnswers_.push_back(path("big.bmp"));
  click("Button5");
  QCoreApplication::processEvents();
  EXPECT_EQ(control<PictureView>("Image1")->size(), QSize(1200, 900));
  EXPECT_EQ(bars(), std::pair(true, true));
}

// ---------------------------------------------------------------------------
// The commands from the real buttons

TEST_F(WindowTest, TransformToRgbWithTheInitialFieldsThenSaveAndRestore) {
  click("Button1");
  // A default FieldTexts has to stand for the fields as the window first shows them, as nothing
  // has been typed.
  const Picture expected = transformed(builtIn(), StripeMode::Rgb, FieldTexts{});
  EXPECT_EQ(shown(), toQImage(expected));
  EXPECT_EQ(toQImage(form_->pair().reference), toQImage(builtIn()));

  saveAnswers_.push_back(path("rgb.bmp"));
  click("Button4");
  const std::vector<std::uint8_t> written = readFile(path("rgb.bmp"));
  // At 24 bits a row of 510 pixels is 1530 bytes, padded to 1532 as BMP rows end on 4-byte bounds.
  // 1532 x 637 = 975884, and the 54 bytes of headers make 975938.
  EXPECT_EQ(written.size(), 975938u);
  EXPECT_EQ(written, encodeBmp(expected));

  click("Button3");
  EXPECT_EQ(shown(), toQImage(builtIn()));
}

TEST_F(WindowTest, TransformToCmyReadsTheFieldsAfreshAtEveryClick) {
  type("Edit1", "7");
  type("Edit2", "2");
  type("Edit7", "3");
  type("Edit4", "0");
  type("Edit5", "$80");
  type("Edit6", " 255");
  click("Button6");
  // Shows which edit feeds which value: Edit4 to Edit6 the background's red, green and blue, Edit1
  // the period, Edit2 the gap, Edit7 the thickness. The texts are passed as typed, blank and
  // dollar sign included, since the transform takes texts and not numbers.
  FieldTexts fields{.red = "0", .green = "$80", .blue = " 255", .period = "7", .gap = "2", .thickness = "3"};
  EXPECT_EQ(shown(), toQImage(transformed(builtIn(), StripeMode::Cmy, fields)));

  type("Edit1", "25");
  click("Button6");
  fields.period = "25";
  // The expected picture is again made from the built-in one, so a second transform must start
  // from the reference and leave no trace of the first stripes.
  EXPECT_EQ(shown(), toQImage(transformed(builtIn(), StripeMode::Cmy, fields)));
  EXPECT_EQ(control<QLineEdit>("Edit3")->text(), QStringLiteral("32"));
}

TEST_F(WindowTest, SaveRightAfterStartWritesTheBuiltInFileUnderExactlyTheNameGiven) {
  // No extension is added, and an existing file is replaced without a question.
  writeFile(path("portrait"), {1, 2, 3});
  saveAnswers_.push_back(path("portrait"));
  click("Button4");
  // Equal bytes show that the three old bytes are gone and that reading and writing the built-in
  // file changes nothing in it.
  EXPECT_EQ(readFile(path("portrait")), readFile(kBuiltInPath));
}

TEST_F(WindowTest, Image1FollowsALoadedPictureAndTheTransformWorksOnItsSize) {
  Picture small = solid(100, 80, makeColour(250, 0, 0));
  // The right and bottom edges are exclusive: this fills rows 40 to 79. Two unlike halves make a
  // picture loaded upside down show up.
  small.fillRect(0, 40, 100, 80, makeColour(0, 0, 250));
  writeBmpFile(small, path("small.bmp"));
  openAnswers_.push_back(path("small.bmp"));
  click("Button5");
  EXPECT_EQ(control<PictureView>("Image1")->geometry(), QRect(344, 48, 100, 80));
  EXPECT_EQ(shown(), toQImage(small));

  click("Button1");
  EXPECT_EQ(shown(), toQImage(transformed(small, StripeMode::Rgb, FieldTexts{})));
  // Brings back the loaded picture, not the built-in one: a load replaces the reference too.
  click("Button3");
  EXPECT_EQ(shown(), toQImage(small));
}

TEST_F(WindowTest, ALoadCancelledAfterATransformMakesTheTransformedPictureTheReference) {
  click("Button1");
  const QImage rgb = shown();
  openAnswers_.push_back(std::nullopt);
  click("Button5");
  EXPECT_EQ(shown(), rgb);
  // The command works, but there is nothing older to bring back: the cancelled load has already
  // copied the transformed picture over the reference.
  click("Button3");
  EXPECT_EQ(shown(), rgb);
}

// A file of no bytes loads as an empty picture without an error box, unlike the 5-byte file in the
// failure table below.
TEST_F(WindowTest, AnEmptyFileEmptiesBothPicturesWhileImage1KeepsItsSize) {
  writeFile(path("empty.bmp"), {});
  openAnswers_.push_back(path("empty.bmp"));
  click("Button5");
  EXPECT_TRUE(form_->pair().displayed.empty());
  EXPECT_TRUE(form_->pair().reference.empty());
  EXPECT_EQ(control<PictureView>("Image1")->geometry(), QRect(344, 48, 510, 637));
  EXPECT_TRUE(shown().isNull());

  saveAnswers_.push_back(path("copy.bmp"));
  click("Button4");
  EXPECT_TRUE(readFile(path("copy.bmp")).empty());
}

// ---------------------------------------------------------------------------
// Failures: the error box, and what the failed command leaves

TEST_F(WindowTest, EveryFailureShowsTheErrorBoxAndTheProgramGoesOn) {
  // What a transform leaves when the period or thickness fails: the background, 255 in all three
  // fields, is painted before those are used. A bad red fails earlier, so its row expects the
  // built-in picture untouched.
  const Picture white = solid(510, 637, makeColour(255, 255, 255));
  // A header for which no picture can be made: 100000 x 100000 at 24 bits.
  test::BmpFields hugeFields;
  hugeFields.width = 100000;
  hugeFields.height = 100000;
  const std::vector<std::uint8_t> huge = test::bmpBytes(hugeFields);

  // An empty `file` means that none is written, and Button5 is then given a missing name. The
  // pointers to the expected pictures stay good because `white` and the built-in picture outlive
  // the table.
  const struct Row {
    const char* cause;
    const char* edit;  // typed into before the click, or nullptr
    const char* typed;
    std::vector<std::uint8_t> file;  // written as "in.bmp" and chosen to load
    const char* button;
    std::function<std::string(const std::string& dir)> message;  // before the full-stop rule
    const Picture* displayedAfter;
  } rows[] = {
      {"red not an integer", "Edit4", "abc", {}, "Button1",
       [](auto&) { return std::string("''abc'' は整数ではありません"); }, &builtIn()},
      {"empty period", "Edit1", "", {}, "Button6",
       [](auto&) { return std::string("'''' は整数ではありません"); }, &white},
      {"period of 0", "Edit1", "0", {}, "Button1",
       [](auto&) { return std::string("ゼロによる除算"); }, &white},
      {"thickness of 0", "Edit7", "0", {}, "Button6",
       [](auto&) { return std::string("ゼロによる除算"); }, &white},
      {"no such file", nullptr, nullptr, {}, "Button5",
       [](const std::string& dir) { return EFOpenError(dir + "/missing.bmp", ENOENT).message(); },
       &builtIn()},
      {"5 bytes", nullptr, nullptr, {'B', 'M', 0, 0, 0}, "Button5",
       [](auto&) { return std::string("ストリームからの読み取りエラー"); }, &builtIn()},
      {"not a bitmap", nullptr, nullptr, {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
       "Button5", [](auto&) { return std::string("ビットマップ画像が無効です"); }, &builtIn()},
      {"no picture for the header", nullptr, nullptr, huge, "Button5",
       [](const std::string& dir) {
         // Takes the expected text from reading the same file directly. It works only once the
         // loop has written in.bmp, which is why messages are functions called after the click. If
         // nothing is thrown, the text returned matches no error and the row fails.
         try {
           readBmpFile(dir + "/in.bmp");
         } catch (const Exception& error) {
           return error.message();
         }
         return std::string("(the file was read)");
       },
       &builtIn()},
      {"no such folder", nullptr, nullptr, {}, "Button4",
       [](const std::string& dir) { return EFCreateError(dir + "/none/out.bmp", ENOENT).message(); },
       &builtIn()},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    // A new window for each row, so that text typed and pictures painted by one failure do not
    // reach the next. The directory and the queues are shared by the rows.
    openWindow();
    const std::string dir = dir_.path().string();
    // Null means that nothing is typed, while an empty string is typed and clears the field, as
    // the empty period row needs.
    if (row.edit != nullptr) type(row.edit, QString::fromUtf8(row.typed));
    if (!row.file.empty()) {
      writeFile(dir + "/in.bmp", row.file);
      openAnswers_.push_back(dir + "/in.bmp");
    } else if (row.button == std::string("Button5")) {
      openAnswers_.push_back(dir + "/missing.bmp");
    }
    if (row.button == std::string("Button4")) saveAnswers_.push_back(dir + "/none/out.bmp");

    const ErrorBox box = clickForErrorBox(row.button);
    ASSERT_TRUE(box.shown);
    // The box shows the message after errorBoxText has applied its rule for the full stop, so the
    // expected message goes through it as well.
    EXPECT_EQ(box.text, errorBoxText(row.message(dir)));
    EXPECT_EQ(box.caption, QStringLiteral("app_tests"));
    EXPECT_EQ(box.caption, Application::current().title());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.owner, form_.get());
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    // While the box was up, Image1 already showed what the command painted.
    EXPECT_EQ(box.image1, toQImage(*row.displayedAfter));

    // The program goes on: fields as typed, pictures as left, input taken.
    if (row.edit != nullptr) {
      EXPECT_EQ(control<QLineEdit>(row.edit)->text(), QString::fromUtf8(row.typed));
    }
    EXPECT_EQ(toQImage(form_->pair().displayed), toQImage(*row.displayedAfter));
    EXPECT_EQ(toQImage(form_->pair().reference), toQImage(builtIn()));
    // An answer left over would mean that the command failed before it asked for its file, and
    // would go to a later row.
    EXPECT_TRUE(openAnswers_.empty() && saveAnswers_.empty());
    click("Button3");
    EXPECT_EQ(shown(), toQImage(builtIn()));
  }
}

TEST_F(WindowTest, TheOpenErrorKeepsItsClosingBlankAndGetsNoFullStop) {
  openAnswers_.push_back(path("missing.bmp"));
  const ErrorBox box = clickForErrorBox("Button5");
  ASSERT_TRUE(box.shown);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this.
  EXPECT_EQ(box.text.rfind("ファイル " + path("missing.bmp") + " は開けません。 ", 0), 0u) << box.text;
  EXPECT_EQ(box.text.back(), ' ');
}

// ---------------------------------------------------------------------------
// The real file dialogs

TEST_F(WindowTest, TheFileDialogsTakeAnyNameAddNothingAskNothingAndShowTheLastName) {
  openWindow(/*realDialogs=*/true);
  // Makes a step for one file dialog: checks its settings, then chooses `file`, or cancels if that
  // is empty. An empty `lastShown` skips the check of the name offered. The step copies its
  // arguments, because it runs after this call and its temporaries are gone.
  const auto answerWith = [](const char* name, bool save, const std::string& file,
                             const std::string& lastShown) {
    return [=](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
      EXPECT_EQ(dialog->objectName(), QLatin1String(name));
      EXPECT_EQ(dialog->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
      EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
      EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
      EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
      EXPECT_LE(dialog->nameFilters().size(), 1);
      if (!dialog->nameFilters().isEmpty()) {
        EXPECT_EQ(dialog->nameFilters().front(), QStringLiteral("All Files (*)"));
      }
      if (!lastShown.empty()) {
        EXPECT_EQ(dialog->selectedFiles().value(0).toStdString(), lastShown);
      }
      if (file.empty()) {
        dialog->reject();
      } else {
        dialog->selectFile(QString::fromStdString(file));
        // The cast is needed because accept is protected in QFileDialog but public in QDialog;
        // being virtual, it still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the name
      }
    };
  };
  const std::string missing = path("missing.bmp");
  const ErrorBox box =
      clickForErrorBox("Button5", {answerWith("OpenDialog1", false, missing, "")});
  // Compared without errorBoxText, as the open message ends in a blank and gets no full stop.
  EXPECT_EQ(box.text, EFOpenError(missing, ENOENT).message());
  {
    // Cancelled: the open dialog showed the name chosen last time.
    const ModalScript script({answerWith("OpenDialog1", false, "", missing)});
    click("Button5");
  }
  const std::string plain = path("stripes");
  // In the second round the file exists and the dialog must offer its name. A question about
  // overwriting would be a second modal window, for which the script has no step, and would fail
  // the test.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const ModalScript script({answerWith("SaveDialog1", true, plain, round == 0 ? "" : plain)});
    click("Button4");
  }
  EXPECT_EQ(readFile(plain), readFile(kBuiltInPath));
}

// ---------------------------------------------------------------------------
// Closing

TEST_F(WindowTest, CloseAndTheCloseBoxEndTheProgramAtOnceWithExitCodeZero) {
  const struct {
    const char* how;
    std::function<void(TForm1&)> close;
  } ways[] = {
      {"close", [](TForm1& form) {
         QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
       }},
      // What the window manager sends for the title bar's close box and Alt+F4.
      {"close box", [](TForm1& form) { form.windowHandle()->close(); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    openWindow();
    click("Button1");  // a transformed picture, never saved, asks nothing
    TForm1* form = form_.get();
    // Runs when exec below has started its loop: the close has to happen inside the loop for exec
    // to end by it. With the form as context, the call is dropped if the form is gone.
    QTimer::singleShot(0, form, [&way, form] { way.close(*form); });
    QTimer tooLong;  // the loop would otherwise run for ever
    tooLong.setSingleShot(true);
    // A close that does not end the loop gives exit code 99 after ten seconds, which fails the
    // comparison with 0 instead of hanging the run.
    QObject::connect(&tooLong, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    tooLong.start(10000);
    // With no steps, any modal window is a failure and is rejected, so a question about the
    // unsaved picture would be caught.
    const ModalScript noQuestion({});
    EXPECT_EQ(QApplication::exec(), 0);
    // Closing must only hide the window: form_ still owns it, and it is deleted when the next
    // round opens another or the fixture ends.
    EXPECT_FALSE(form->isVisible());
  }
}

}  // namespace
}  // namespace strivane::app
