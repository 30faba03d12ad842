/*
 * Builds the converter's fixed-size window and runs a batch through EncoderBatch. The radio
 * buttons pick the mode. 添加文件 fills the list from the program's file prompt, and 删除文件 removes the
 * selected rows. 开始转换 finds the encoder, asks once about outputs that already exist, and adds each
 * input to the batch. FileFinished counts each file's outcome. EndBatch writes the summary and
 * re-enables the start button once the batch is idle; adding_ and inBatch_ keep that summary to
 * one per batch, written after the last file.
 */
#include "wavmp3/form1.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "base/settings.h"
#include "ui/prompts.h"
#include "ui/window_keys.h"
#include "wavmp3/conversion.h"
#include "wavmp3/encoder_batch.h"

namespace ombrix {

namespace {

// The design's fonts are given as pixel heights of a plain sans serif; Chinese
// glyphs come from the machine's CJK fallback at the same height.
QFont DesignFont(int pixelHeight) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  return font;
}

template <class W>
W* Place(W* widget, const char* name, int x, int y, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, width, height);
  return widget;
}

}  // namespace

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing the mouse outside the label cancels the click, as with a button. The event still
  // goes on to QLabel.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    Q_EMIT clicked();
  QLabel::mouseReleaseEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // These keys act as a click while the label has focus, and they are consumed; other keys go on
  // to QLabel.
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    Q_EMIT clicked();
    return;
  }
  QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  // QLabel draws no focus mark, so the style's focus frame is drawn over the text.
  if (!hasFocus()) return;
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.backgroundColor = palette().color(QPalette::Window);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

Form1::Form1(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("WAV文件与MP3文件互转"));
  // With CustomizeWindowHint, only the listed decorations appear: a title, the system menu and a
  // close button, with no maximize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(496, 377);
  setFont(DesignFont(11));

  radioButton1_ =
      Place(new QRadioButton(QStringLiteral("WAV转MP3  "), this), "RadioButton1", 12, 13, 125, 17);
  radioButton1_->setFont(DesignFont(16));
  // Encoding is the mode when the window opens. The two buttons share a parent, so they exclude
  // each other.
  radioButton1_->setChecked(true);
  radioButton2_ =
      Place(new QRadioButton(QStringLiteral("MP3转WAV  "), this), "RadioButton2", 146, 13, 122, 17);
  radioButton2_->setFont(DesignFont(16));

  staticText1_ = Place(new LinkLabel(this), "StaticText1", 342, 9, 132, 24);
  staticText1_->setTextFormat(Qt::PlainText);  // a setting is text, never markup
  staticText1_->setText(QString::fromUtf8(Setting("LinkCaption")));
  staticText1_->setCursor(Qt::PointingHandCursor);
  staticText1_->setFont(DesignFont(16));
  QPalette blue = staticText1_->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  staticText1_->setPalette(blue);
  // Without a caption there is nothing to show the focus on, nor to click.
  staticText1_->setFocusPolicy(staticText1_->text().isEmpty() ? Qt::NoFocus : Qt::TabFocus);

  groupBox1_ =
      Place(new QGroupBox(QStringLiteral("要转换的文件列表"), this), "GroupBox1", 7, 45, 481, 177);
  listBox1_ = Place(new QListWidget(groupBox1_), "ListBox1", 16, 32, 329, 129);
  listBox1_->setAccessibleName(groupBox1_->title());
  // Several rows can be selected, so 删除文件 can remove them together.
  listBox1_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listBox1_->setToolTip(QStringLiteral("拖动或按住Ctrl 多选"));
  button1_ =
      Place(new QPushButton(QStringLiteral("添加文件"), groupBox1_), "Button1", 376, 32, 73, 25);
  button2_ =
      Place(new QPushButton(QStringLiteral("删除文件"), groupBox1_), "Button2", 376, 83, 73, 25);
  button3_ =
      Place(new QPushButton(QStringLiteral("开始转换"), groupBox1_), "Button3", 376, 136, 73, 25);

  memo1_ = Place(new QPlainTextEdit(this), "Memo1", 7, 229, 481, 137);
  memo1_->setReadOnly(true);
  memo1_->setTabChangesFocus(true);
  memo1_->setAccessibleName(QStringLiteral("转换记录"));

  setTabOrder(radioButton1_, radioButton2_);
  setTabOrder(radioButton2_, listBox1_);
  setTabOrder(listBox1_, button1_);
  setTabOrder(button1_, button2_);
  setTabOrder(button2_, button3_);
  setTabOrder(button3_, memo1_);
  setTabOrder(memo1_, staticText1_);
  // Enter presses the focused button; Escape closes, as the close button does.
  new WindowKeys(this);

  // Passing 0 means one encoder per processor core. As the window's child, the batch is deleted
  // with it, which kills encoders still running and removes their part files.
  batch_ = new EncoderBatch(0, this);
  connect(batch_, &EncoderBatch::Finished, this,
          [this](const QString& line, EncoderBatch::Outcome outcome) {
            FileFinished(line, static_cast<int>(outcome));
          });
  // One batch at a time: a second start would run two encoders on each output.
  connect(batch_, &EncoderBatch::Idle, this, [this] {
    // Idle can arrive while Button3Click is still adding files, when a file fails at once and
    // nothing else is running. Ending the batch then would write the summary too early, so the end
    // of the adding loop decides instead.
    if (!adding_) EndBatch();
  });

  // `clicked`, not `toggled`: clicking the button that is already checked still
  // starts over.
  connect(radioButton1_, &QRadioButton::clicked, this, &Form1::RadioButton1Click);
  connect(radioButton2_, &QRadioButton::clicked, this, &Form1::RadioButton2Click);
  connect(button1_, &QPushButton::clicked, this, &Form1::Button1Click);
  connect(button2_, &QPushButton::clicked, this, &Form1::Button2Click);
  connect(button3_, &QPushButton::clicked, this, &Form1::Button3Click);
  connect(staticText1_, &LinkLabel::clicked, this, &Form1::StaticText1Click);
}

Form1::~Form1() = default;

void Form1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show centers the window; later shows leave it where it is.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void Form1::FormShow() {
  // Centers the window in the screen's available area. For example, on a 1920×1040 area at the
  // origin the center is (959, 519), so the top-left goes to (711, 331).
  if (const QScreen* where = screen())
    move(where->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void Form1::RadioButton1Click() {
  // A mode change empties the list and the log, since the listed files were picked with the other
  // mode's filter.
  listBox1_->clear();
  memo1_->clear();
}

void Form1::RadioButton2Click() {
  listBox1_->clear();
  memo1_->clear();
}

void Form1::Button1Click() {
  const QString filter = radioButton1_->isChecked() ? QStringLiteral("WAV Files(*.wav)")
                                                    : QStringLiteral("MP3 Files(*.MP3)");
  const QStringList chosen = prompts().OpenFiles(this, QString(), filter);
  // A cancelled dialog keeps the current list; a new choice replaces it rather than adding to it.
  if (chosen.isEmpty()) return;
  listBox1_->clear();
  listBox1_->addItems(chosen);
}

void Form1::Button2Click() {
  // Rows are walked from the end, so taking one out does not shift the rows still to be checked.
  // takeItem hands the item back, and it is deleted here.
  for (int row = listBox1_->count() - 1; row >= 0; --row)
    if (listBox1_->item(row)->isSelected()) delete listBox1_->takeItem(row);
}

void Form1::Button3Click() {
  const EncoderLookup encoder = FindInstalledEncoder();
  if (!encoder.problem.isEmpty()) {
    prompts().Message(this, QStringLiteral("错误提示"), encoder.problem, PromptIcon::Error);
    return;
  }
  if (listBox1_->count() == 0) return;
  const LameMode mode = radioButton2_->isChecked() ? LameMode::Decode : LameMode::Encode;
  QStringList inputs;
  for (int row = 0; row < listBox1_->count(); ++row) inputs << listBox1_->item(row)->text();

  // Outputs already there are the user's files (a recording beside its MP3,
  // an earlier encoding): ask once for the whole batch before any is touched.
  QStringList existing;
  for (const QString& input : inputs) {
    const QFileInfo output(OutputPath(input, mode));
    const bool isInput = output.absoluteFilePath() == QFileInfo(input).absoluteFilePath();
    // Uses the same test as the batch: a dangling symbolic link counts as an existing output. An
    // output that is the input itself is left out, because the batch fails that file anyway.
    if (!isInput && (output.exists() || output.isSymLink())) existing << output.fileName();
  }
  ExistingOutput policy = ExistingOutput::Keep;
  if (!existing.isEmpty()) {
    constexpr int kListed = 10;
    QString names = existing.mid(0, kListed).join(QLatin1Char('\n'));
    // At most ten names are listed. With 13 existing files, the first ten are followed by a line
    // giving the total of 13.
    if (existing.size() > kListed)
      names += QStringLiteral("\n……等共 %1 个文件").arg(existing.size());
    const QString text =
        QStringLiteral(
            "以下 %1 个输出文件已经存在:\n%2\n\n全部覆盖: 用这次转换的结果替换它们, "
            "原有文件会丢失。\n跳过已有文件: 只转换其余的文件。")
            .arg(QString::number(existing.size()), names);
    const int choice = prompts().Choose(
        this, QStringLiteral("提示信息"), text,
        {QStringLiteral("全部覆盖"), QStringLiteral("跳过已有文件"), QStringLiteral("取消")});
    // Index 0 replaces and 1 keeps. Any other result, such as 取消, returns without starting a
    // batch.
    if (choice == 0) {
      policy = ExistingOutput::Replace;
    } else if (choice != 1) {
      return;
    }
  }

  button3_->setEnabled(false);
  inBatch_ = true;
  // The counters are reset before any file is added, because Add may report a file straight away.
  converted_ = skipped_ = failed_ = 0;
  adding_ = true;
  QSet<QString> outputs;
  for (const QString& input : inputs) {
    // Two inputs that differ only in their extension's case would have two
    // encoders write one file at the same time.
    const QString output = QFileInfo(OutputPath(input, mode)).absoluteFilePath();
    // The later input fails here and is counted like any other failure, while the first one still
    // runs. For example, song.mp3 and song.MP3 both decode into song.wav.
    if (outputs.contains(output)) {
      const QString name = QFileInfo(input).fileName();
      FileFinished(FailureLine(name, OutputName(name, mode),
                               QStringLiteral("与列表中前面的文件输出到同一个文件")),
                   static_cast<int>(EncoderBatch::Outcome::Failed));
      continue;
    }
    outputs.insert(output);
    batch_->Add(encoder.program, input, mode, policy);
  }
  adding_ = false;
  // Files refused at once end their part of the batch at once; otherwise
  // the batch ends with the last encoder's end.
  if (!batch_->Busy()) EndBatch();
}

void Form1::FileFinished(const QString& line, int outcome) {
  memo1_->appendPlainText(line);
  // The int is cast back to EncoderBatch::Outcome, and each outcome increments exactly one
  // counter.
  switch (static_cast<EncoderBatch::Outcome>(outcome)) {
    case EncoderBatch::Outcome::Converted:
      ++converted_;
      break;
    case EncoderBatch::Outcome::Skipped:
      ++skipped_;
      break;
    case EncoderBatch::Outcome::Failed:
      ++failed_;
      break;
  }
}

void Form1::EndBatch() {
  // With no batch in progress there is no summary to write, which keeps the summary to one per
  // batch.
  if (!inBatch_) return;
  inBatch_ = false;
  memo1_->appendPlainText(SummaryLine(converted_, skipped_, failed_));
  button3_->setEnabled(true);
}

void Form1::StaticText1Click() {
  // Only http and https addresses with a host are opened; for anything else the user is shown why.
  const LinkCheck link = CheckLinkAddress(QString::fromUtf8(Setting("LinkAddress")));
  if (!link.problem.isEmpty()) {
    prompts().Message(this, QStringLiteral("提示信息"), link.problem, PromptIcon::Warning);
    return;
  }
  // When OpenUrl reports failure, the address it tried is shown to the user.
  if (!prompts().OpenUrl(link.url))
    prompts().Message(this, QStringLiteral("提示信息"), QStringLiteral("无法打开网址: ") + link.url,
                      PromptIcon::Warning);
}

}  // namespace ombrix
