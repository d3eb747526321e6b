#include "app/form1.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPushButton>
#include <QResource>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cstdint>
#include <span>

#include "app/application.h"
#include "app/picture_view.h"

namespace strivane::app {
namespace {

constexpr auto kCaption = "Strivane （色RGB & CMY・埋め尽くし） by Tamsel, April 27-28, 2015";
constexpr auto kBuiltInPicture = ":/strivane/builtin.bmp";
constexpr int kFormFontHeight = 11;  // "Tahoma", height -11

// "Tahoma" at `pixelHeight` pixels of character height (a height of -16 in
// the form description). Where Tahoma is missing a sans-serif face of the
// same kind stands in, and the Japanese texts come from a proportional
// Japanese Gothic: with full-width kana "新規ファイル読み込み" would not fit
// Button5. Noto Sans CJK JP stays last, for a machine without IPAPGothic.
QFont tahoma(int pixelHeight) {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  return font;
}

template <class Control>
Control* place(Control* control, const char* name, int left, int top, int width, int height,
               int fontHeight) {
  control->setObjectName(QLatin1String(name));
  control->setFont(tahoma(fontHeight));
  control->setGeometry(left, top, width, height);
  return control;
}

// A label sizes itself to its caption; the stored size is the one it had in
// Tahoma and is not used.
void addLabel(QWidget* client, const char* name, int left, int top, const char* caption,
              int fontHeight) {
  auto* label = new QLabel(QString::fromUtf8(caption), client);
  label->setTextFormat(Qt::PlainText);
  place(label, name, left, top, 0, 0, fontHeight);
  label->adjustSize();
}

QPushButton* addButton(QWidget* client, const char* name, int left, int top, int width,
                       int height, const char* caption) {
  return place(new QPushButton(QString::fromUtf8(caption), client), name, left, top, width,
               height, 16);
}

QLineEdit* addEdit(QWidget* client, const char* name, int left, int top, const char* text) {
  return place(new QLineEdit(QString::fromUtf8(text), client), name, left, top, 73, 27, 16);
}

}  // namespace

TForm1::TForm1() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setFont(tahoma(kFormFontHeight));
  resize(kOuterSize);  // the frame is taken off once the window is shown
  buildComponents();

  chooseOpenFile_ = [this] { return runFileDialog(OpenDialog1); };
  chooseSaveFile_ = [this] { return runFileDialog(SaveDialog1); };
  wire(Button1, &TForm1::Button1Click);
  wire(Button2, &TForm1::Button2Click);
  wire(Button3, &TForm1::Button3Click);
  wire(Button4, &TForm1::Button4Click);
  wire(Button5, &TForm1::Button5Click);
  wire(Button6, &TForm1::Button6Click);

  // Image1 starts at the size the description gives it.
  pair_.controlWidth = Image1->width();
  pair_.controlHeight = Image1->height();
  runCommand(&TForm1::FormCreate);
  Button1->setFocus();
}

// Image1 reads the displayed picture at every paint: it lets go of it
// before the picture goes.
TForm1::~TForm1() { Image1->setPicture(nullptr); }

void TForm1::buildComponents() {
  // The client area scrolls when a visible control reaches beyond it.
  scrollArea_ = new QScrollArea(this);
  scrollArea_->setObjectName(QStringLiteral("AutoScroll"));
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setFocusPolicy(Qt::NoFocus);
  scrollArea_->setWidgetResizable(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scrollArea_);
  client_ = new QWidget;
  client_->setObjectName(QStringLiteral("Client"));
  QWidget* c = client_;

  // The form description, in its order.
  Image1 = new PictureView(c);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(344, 48, 510, 637);
  addLabel(c, "Label1", 183, 19, "pixel", 16);
  addLabel(c, "Label2", 48, 19, "周期", 16);
  addLabel(c, "Label3", 183, 59, "pixel", 16);
  addLabel(c, "Label4", 35, 59, "ギャップ", 16);
  addLabel(c, "Label5", 69, 104, "1 pixel /", 16);
  addLabel(c, "Label6", 23, 104, "信号", 16);
  Image2 = new PictureView(c);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setGeometry(1000, 80, 105, 105);
  Image2->hide();
  addLabel(c, "Label7", 98, 607, "bmpファイルのみ", 12);
  addLabel(c, "Label8", 88, 215, "R", 16);
  addLabel(c, "Label9", 160, 215, "G", 16);
  addLabel(c, "Label10", 240, 215, "B", 16);
  addLabel(c, "Label11", 104, 190, "background", 16);
  addLabel(c, "Label12", 183, 147, "pixel", 16);
  addLabel(c, "Label13", 24, 147, "色の太さ", 16);
  Button1 = addButton(c, "Button1", 56, 304, 152, 41, "transform to RGB");
  Button2 = addButton(c, "Button2", 56, 704, 137, 57, "close");
  Edit1 = addEdit(c, "Edit1", 104, 16, "10");
  Edit2 = addEdit(c, "Edit2", 104, 56, "0");
  Edit3 = addEdit(c, "Edit3", 143, 101, "32");
  Edit3->setEnabled(false);
  Button3 = addButton(c, "Button3", 56, 432, 137, 41, "元に戻す");
  Button4 = addButton(c, "Button4", 56, 560, 160, 41, "save the image");
  Button5 = addButton(c, "Button5", 56, 504, 155, 41, "新規ファイル読み込み");
  Edit4 = addEdit(c, "Edit4", 56, 240, "255");
  Edit5 = addEdit(c, "Edit5", 135, 240, "255");
  Edit6 = addEdit(c, "Edit6", 214, 240, "255");
  Edit7 = addEdit(c, "Edit7", 104, 144, "5");
  Button6 = addButton(c, "Button6", 56, 361, 152, 41, "transform to CMY");
  // SaveDialog1 and OpenDialog1 show nothing until a command runs them.

  // The tab order does not follow the visual order.
  QWidget* const tabOrder[] = {Button1, Button2, Edit1, Edit2, Edit3, Button3, Button4,
                               Button5, Edit4,   Edit5,   Edit6, Edit7, Button6};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
    setTabOrder(tabOrder[i - 1], tabOrder[i]);
  }
  scrollArea_->setWidget(client_);
}

void TForm1::wire(QPushButton* button, void (TForm1::*handler)()) {
  connect(button, &QPushButton::clicked, this, [this, handler] { runCommand(handler); });
}

void TForm1::runCommand(void (TForm1::*handler)()) {
  Application::current().runCommand([this, handler] { (this->*handler)(); },
                                    [this] { showDisplayed(); });
}

void TForm1::showDisplayed() {
  Image1->setGeometry(Image1->x(), Image1->y(), pair_.controlWidth, pair_.controlHeight);
  Image1->setPicture(&pair_.displayed);
  // The scroll range reaches to the right and bottom edges of the visible
  // controls; the hidden Image2 does not count.
  const QRect extent = client_->childrenRect();
  client_->setMinimumSize(std::max(0, extent.x() + extent.width()),
                          std::max(0, extent.y() + extent.height()));
}

FieldTexts TForm1::fieldTexts() const {
  const auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };
  return FieldTexts{.red = text(Edit4),
                    .green = text(Edit5),
                    .blue = text(Edit6),
                    .period = text(Edit1),
                    .gap = text(Edit2),
                    .thickness = text(Edit7)};
}

void TForm1::FormCreate() {
  // The built-in picture is compiled in uncompressed: it is read in place.
  const QResource resource(QString::fromLatin1(kBuiltInPicture));
  const QByteArray bytes = resource.uncompressedData();
  startUp(pair_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size())));
}

void TForm1::Button1Click() { transform(pair_, StripeMode::Rgb, fieldTexts()); }

void TForm1::Button2Click() { close(); }

void TForm1::Button3Click() { restore(pair_); }

void TForm1::Button4Click() { save(pair_, chooseSaveFile_); }

void TForm1::Button5Click() { load(pair_, chooseOpenFile_); }

void TForm1::Button6Click() { transform(pair_, StripeMode::Cmy, fieldTexts()); }

std::optional<std::string> TForm1::runFileDialog(FileDialogState& state) {
  // Qt's own dialog, so that the settings hold on every desktop: no filter,
  // no default suffix, an open dialog that takes names of files that do not
  // exist, a save dialog that neither asks before replacing nor adds a suffix.
  QFileDialog dialog(this);
  dialog.setObjectName(state.name);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(state.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!state.lastFile.isEmpty()) dialog.selectFile(state.lastFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  state.lastFile = dialog.selectedFiles().front();
  return QFile::encodeName(state.lastFile).toStdString();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fitOuterSize();
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager may frame the window only after it is shown.
  fitOuterSize();
}

// Gives the client area the size that makes the outer size kOuterSize. The
// frame is known once the window is shown, and with some window managers
// only when they frame it a moment later: the fit is made again then,
// unless the user has resized the window meanwhile.
void TForm1::fitOuterSize() {
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame == fittedFrame_ || !isVisible()) return;
  const bool untouched = fittedFrame_ == QSize(-1, -1) || size() == kOuterSize - fittedFrame_;
  fittedFrame_ = frame;
  if (untouched) resize(kOuterSize - frame);
}

}  // namespace strivane::app
