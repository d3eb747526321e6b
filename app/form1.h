// The main window, Form1 of class TForm1: the program's whole user
// interface. Its handlers are the commands; they read the fields, run the
// picture-pair commands and leave the rest to Image1, which always shows the
// displayed picture.
#pragma once

#include <QString>
#include <QWidget>

#include "pair/picture_pair.h"

class QLineEdit;
class QPushButton;
class QScrollArea;

namespace strivane::app {

class PictureView;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // The window's outer size, borders and title bar included.
  static constexpr QSize kOuterSize{1503, 866};

  // Builds the window and its 30 components from its description, with the
  // built-in picture in Image1, then runs FormCreate; the window is not
  // shown yet. Requires a running Application.
  TForm1();
  ~TForm1() override;

  // The commands. Each runs to completion and catches nothing; the buttons
  // run them through the application's error handler.
  void FormCreate();    // the reference picture becomes a copy of the displayed one
  void Button1Click();  // "transform to RGB"
  void Button2Click();  // "close"
  void Button3Click();  // "元に戻す": restore
  void Button4Click();  // "save the image"
  void Button5Click();  // "新規ファイル読み込み": load
  void Button6Click();  // "transform to CMY"

  // What asks for the name of the file to load (OpenDialog1) and to save
  // (SaveDialog1). The file dialogs unless replaced, as tests do.
  void setOpenFileChooser(FileChooser chooser) { chooseOpenFile_ = std::move(chooser); }
  void setSaveFileChooser(FileChooser chooser) { chooseSaveFile_ = std::move(chooser); }

  const PicturePair& pair() const { return pair_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // Where a file dialog keeps its settings between runs.
  struct FileDialogState {
    QString name;      // "OpenDialog1" or "SaveDialog1"
    bool save = false;
    QString lastFile;  // the full name last chosen in it
  };

  void buildComponents();
  void wire(QPushButton* button, void (TForm1::*handler)());
  void runCommand(void (TForm1::*handler)());
  // Image1 takes the control size the pair gives it and shows the displayed
  // picture; the scroll range follows.
  void showDisplayed();
  void fitOuterSize();
  FieldTexts fieldTexts() const;
  std::optional<std::string> runFileDialog(FileDialogState& dialog);

  PicturePair pair_;
  FileChooser chooseOpenFile_;
  FileChooser chooseSaveFile_;
  FileDialogState OpenDialog1{QStringLiteral("OpenDialog1"), false, {}};
  FileDialogState SaveDialog1{QStringLiteral("SaveDialog1"), true, {}};
  // The frame size the outer size was last fitted with.
  QSize fittedFrame_{-1, -1};

  QScrollArea* scrollArea_ = nullptr;  // AutoScroll
  QWidget* client_ = nullptr;          // the client area the controls stand in
  PictureView* Image1 = nullptr;
  PictureView* Image2 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button6 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QLineEdit* Edit5 = nullptr;
  QLineEdit* Edit6 = nullptr;
  QLineEdit* Edit7 = nullptr;
};

}  // namespace strivane::app
