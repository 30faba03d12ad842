// The batch converter's only window: pick a direction, collect files, start.
#pragma once

#include <QLabel>
#include <QWidget>

class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace ombrix {

class EncoderBatch;

// A label that acts as a link: clicked with the mouse, or with Space/Enter when
// it has the focus.
class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 Q_SIGNALS:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A label draws no focus of its own: the link shows where the keyboard is.
  void paintEvent(QPaintEvent* event) override;
};

class Form1 : public QWidget {
  Q_OBJECT

 public:
  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // The conversions started from this window; they may outlive its closing.
  EncoderBatch& Batch() { return *batch_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void RadioButton1Click();
  void RadioButton2Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void StaticText1Click();
  // Counts a finished file; ends the batch when it was the last.
  void FileFinished(const QString& line, int outcome);
  void EndBatch();

  QRadioButton* radioButton1_;
  QRadioButton* radioButton2_;
  LinkLabel* staticText1_;
  QGroupBox* groupBox1_;
  QListWidget* listBox1_;
  QPushButton* button1_;
  QPushButton* button2_;
  QPushButton* button3_;
  QPlainTextEdit* memo1_;
  EncoderBatch* batch_;
  bool shown_ = false;
  // The batch under way: whether one is, whether its files are still being
  // handed over, and how its files ended.
  bool inBatch_ = false;
  bool adding_ = false;
  int converted_ = 0;
  int skipped_ = 0;
  int failed_ = 0;
};

}  // namespace ombrix
