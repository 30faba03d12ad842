#include "converter/converter_window.h"

#include <strings.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <system_error>

#include "base/regular_file.h"
#include "text/text.h"
#include "ui/post_to.h"
#include "ui/prompts.h"
#include "ui/qttext.h"
#include "ui/text_fit.h"

namespace ombrix {

namespace {

constexpr char kTitle[] = "提示...";
constexpr char kNoRights[] = "此软件需要管理员权限运行";
constexpr char kBadCodec[] = "此软件需要管理员权限运行\r\n设置音频编码错误，请重设置";
constexpr char kOverwrite[] = "保存文件已存在，是否覆盖？";
constexpr char kSucceeded[] = "恭喜，转换成功！";
constexpr char kFailed[] = "转换失败！";
constexpr char kNoInput[] = "还没有选择要转换的文件";
constexpr char kNoOutput[] = "没有保存文件的名字";
constexpr char kNotAFile[] = "要转换的不是普通文件，而是一个";
constexpr char kNoFolder[] = "保存文件夹不存在：";
constexpr char kFolderName[] = "保存文件的名字已被一个文件夹占用";
// The formats without a button of their own are reached by their extension.
constexpr char kOutputHint[] = "保存文件的名字可以修改；扩展名决定格式：mp3、wma、wav、flac 或 ogg";
constexpr char kSameFile[] =
    "保存文件就是要转换的文件本身，转换结果不能覆盖原文件。\n"
    "请选择另一种格式，或先把原文件改个名字。";
// Folders are separated by "/" here, where the design had a backslash.
constexpr char kSeparator[] = "/";

struct Format {
  const char* name;
  const char* caption;
  const char* extension;
  int x;
};
constexpr Format kFormats[3] = {
    {"单选框1", "MP3", "mp3", 8},
    {"单选框2", "WMA", "wma", 56},
    {"单选框3", "WAV", "wav", 104},
};

// The boxes of this window name no owner.
void Tell(const char* text) {
  prompts().Message(nullptr, Utf8(kTitle), Utf8(text), PromptIcon::Information);
}

// "转换失败！" and, on the next line, why.
void TellFailure(const std::string& reason) {
  QString text = Utf8(kFailed);
  if (!reason.empty()) text += QLatin1Char('\n') + ToQString(reason);
  prompts().Message(nullptr, Utf8(kTitle), text, PromptIcon::Information);
}

int LastPosition(std::string_view text, std::string_view part) {
  int last = -1;
  for (int at = FindText(text, part); at > 0; at = FindText(text, part, at + 1)) last = at;
  return last;
}

template <class T>
T* Place(T* widget, const char* name, const QRect& geometry) {
  widget->setObjectName(Utf8(name));
  widget->setGeometry(geometry);
  return widget;
}

}  // namespace

ConverterState& converterState() {
  static ConverterState state;
  return state;
}

std::string ConverterOutputPath(std::string_view inputPath, std::string_view extension) {
  // Before a file is chosen the name is the bare extension. Only the file
  // name's own dot counts: a dot in a folder ("/x/my.music/recording") would
  // put the output into another folder under another name.
  if (inputPath.empty()) return std::string(extension);
  return WithExtension(inputPath, extension);
}

std::string WithExtension(std::string_view path, std::string_view extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A leading dot starts a hidden file's name, not its extension.
  const bool hasExtension = dot != std::string_view::npos && dot > nameStart;
  return std::string(path.substr(0, hasExtension ? dot : path.size())) + "." +
         std::string(extension);
}

std::string TypedOutputPath(std::string_view typed, std::string_view inputPath) {
  if (typed.empty() || typed.front() == '/') return std::string(typed);
  const std::size_t slash = inputPath.rfind('/');
  if (slash == std::string_view::npos) return std::string(typed);
  return std::string(inputPath.substr(0, slash + 1)) + std::string(typed);
}

std::string ConverterLabelText(std::string_view inputPath) {
  if (inputPath.size() < 80) return std::string(inputPath);
  const int folderEnd = FindText(inputPath, kSeparator, 4);
  const int nameStart = LastPosition(inputPath, kSeparator);
  return LeftText(inputPath, folderEnd) + "..." + kSeparator +
         MiddleText(inputPath, nameStart + 1, static_cast<int>(inputPath.size()));
}

ConverterWindow::ConverterWindow() : ToolWindow(Utf8("音频转换"), 341, 169) {
  move(50, 50);
  // The design's sizes leave the radio captions and the "保存文件" label
  // just room for Windows' small fonts: the text here is made to fit.
  QFont small = font();
  small.setPixelSize(11);
  setFont(small);
  chooseButton_ = Place(new QPushButton(Utf8("选择文件"), this), "按钮1", {8, 8, 64, 24});
  pathLabel_ = Place(new QLabel(this), "标签", {80, 8, 248, 24});
  pathLabel_->setTextFormat(Qt::PlainText);
  QLabel* codecCaption = Place(new QLabel(Utf8("音频编码"), this), "标签1", {8, 40, 48, 16});
  codecBox_ = Place(new QComboBox(this), "组合框", {64, 40, 256, 20});
  codecCaption->setBuddy(codecBox_);
  auto* group = Place(new QGroupBox(this), "分组框1", {8, 66, 152, 32});
  group->setStyleSheet(QStringLiteral("QRadioButton { spacing: 1px; font-size: 10px; }"));
  for (int i = 0; i < 3; ++i) {
    const Format& format = kFormats[i];
    formatButtons_[i] =
        Place(new QRadioButton(Utf8(format.caption), group), format.name, {format.x, 13, 40, 12});
    connect(formatButtons_[i], &QRadioButton::clicked, this,
            [this, i] { FormatClicked(formatButtons_[i], kFormats[i].extension); });
  }
  formatButtons_[0]->setChecked(true);
  convertButton_ = Place(new QPushButton(Utf8("转换"), this), "按钮_转换", {184, 63, 136, 42});
  QLabel* outputCaption = Place(new QLabel(Utf8("保存文件"), this), "标签2", {7, 109, 48, 24});
  outputEdit_ = Place(new QLineEdit(this), "编辑框1", {56, 109, 272, 24});
  outputCaption->setBuddy(outputEdit_);
  // Enter in the name or the lists converts, as the window's main button.
  SetDefaultButton(convertButton_);
  outputEdit_->setToolTip(Utf8(kOutputHint));
  // In the free strip under the design's controls: an hour of audio takes
  // minutes, and the user should see that it is moving.
  progressBar_ = Place(new QProgressBar(this), "进度条", {8, 141, 320, 18});
  progressBar_->setRange(0, 100);
  progressBar_->setFormat(QStringLiteral("%p%"));
  progressBar_->hide();

  connect(chooseButton_, &QPushButton::clicked, this, [this] { ChooseFile(); });
  connect(codecBox_, &QComboBox::activated, this, [this](int position) { CodecChosen(position); });
  connect(convertButton_, &QPushButton::clicked, this, [this] { Convert(); });
  connect(outputEdit_, &QLineEdit::textEdited, this,
          [this](const QString& text) { OutputTyped(text); });
  connect(outputEdit_, &QLineEdit::editingFinished, this, [this] { TakeTypedOutput(); });
  // A conversion still running when the program ends is stopped, not abandoned.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { StopWorker(); });

  FillCodecs();
}

ConverterWindow::~ConverterWindow() { StopWorker(); }

void ConverterWindow::OnClosing() {
  closing_ = true;
  StopWorker();
}

void ConverterWindow::FillCodecs() {
  ConverterState& state = converterState();
  if (!converter_.ConverterInit()) Tell(kNoRights);
  codecBox_->clear();
  int mp3Index = -1;
  for (int i = 0; i < converter_.CodecCount(); ++i) {
    const std::string name = converter_.CodecName(i);
    if (name == AudioConverter::kMp3CodecName) {
      state.selectedCodec = i;
      mp3Index = i;
      converter_.SelectCodec(AudioConverter::kMp3CodecName);
    }
    if (!name.empty()) codecBox_->addItem(ToQString(name), i);
  }
  // FFmpeg's longest names ("DFPWM (Dynamic Filter Pulse Width Modulation)").
  ShrinkFontToFit(codecBox_);
  codecBox_->setCurrentIndex(state.selectedCodec);
  // A choice kept from an earlier opening is handed to this window's
  // component too, so that the list and the conversion agree.
  const int chosen = state.selectedCodec;
  if (chosen == 0 || (chosen > 0 && chosen < codecBox_->count() && chosen != mp3Index)) {
    if (!converter_.SelectCodec(FromQString(codecBox_->itemText(chosen)))) Tell(kNoRights);
  }
}

void ConverterWindow::CodecChosen(int position) {
  ConverterState& state = converterState();
  if (converter_.SelectCodec(FromQString(codecBox_->itemText(position)))) {
    state.selectedCodec = codecBox_->itemData(position).toInt();
  } else {
    state.selectedCodec = -1;
    Tell(kBadCodec);
  }
}

void ConverterWindow::ChooseFile() {
  // Both cases of the extensions: file dialogs on this system may match case.
  const QString chosen = prompts().OpenFile(
      this, QString(),
      Utf8("音乐文件 (*.MP3 *.WAV *.WMA *.FLAC *.OGG *.mp3 *.wav *.wma *.flac *.ogg)"));
  if (chosen.isEmpty()) return;
  ConverterState& state = converterState();
  state.inputPath = FromQString(chosen);
  state.outputTyped = false;
  pathLabel_->setText(ToQString(ConverterLabelText(state.inputPath)));
  for (int i = 0; i < 3; ++i) {
    if (formatButtons_[i]->isChecked())
      state.outputPath = ConverterOutputPath(state.inputPath, kFormats[i].extension);
  }
  ShowOutput(state.outputPath);
}

void ConverterWindow::FormatClicked(QRadioButton* button, const char* extension) {
  if (!button->isChecked()) return;
  ConverterState& state = converterState();
  // A typed name keeps its folder and name; only its format changes.
  state.outputPath = state.outputTyped && !state.outputPath.empty()
                         ? WithExtension(state.outputPath, extension)
                         : ConverterOutputPath(state.inputPath, extension);
  ShowOutput(state.outputPath);
  // By the button, not the name: before a file is chosen the name has no extension.
  FitCodecTo(std::string(".") + extension);
}

void ConverterWindow::ShowOutput(const std::string& outputPath) {
  outputEdit_->setText(ToQString(outputPath));
}

void ConverterWindow::OutputTyped(const QString& text) {
  ConverterState& state = converterState();
  state.outputPath = FromQString(text);
  state.outputTyped = true;
}

void ConverterWindow::TakeTypedOutput() {
  ConverterState& state = converterState();
  if (!state.outputTyped || state.outputPath.empty()) return;
  if (!state.inputPath.empty()) {
    const std::string whole = TypedOutputPath(state.outputPath, state.inputPath);
    if (whole != state.outputPath) {
      state.outputPath = whole;
      ShowOutput(whole);
    }
  }
  if (AudioConverter::FormatExtension(state.outputPath).empty()) return;
  ShowFormatOf(state.outputPath);
  FitCodecTo(state.outputPath);
}

void ConverterWindow::ShowFormatOf(const std::string& outputPath) {
  const std::string extension = AudioConverter::FormatExtension(outputPath);
  for (int i = 0; i < 3; ++i) {
    QRadioButton* button = formatButtons_[i];
    const bool mine = extension == kFormats[i].extension;
    if (button->isChecked() == mine) continue;
    // Exclusive buttons cannot all be unchecked by a plain setChecked(false).
    button->setAutoExclusive(false);
    button->setChecked(mine);
    button->setAutoExclusive(true);
  }
}

void ConverterWindow::FitCodecTo(const std::string& outputPath) {
  if (converter_.SelectedCodec() >= 0 && converterState().selectedCodec >= 0 &&
      converter_.CodecProblem(outputPath).empty()) {
    return;
  }
  const std::string own = converter_.OwnCodecName(outputPath);
  const int position = own.empty() ? -1 : codecBox_->findText(ToQString(own));
  if (position < 0 || !converter_.SelectCodec(own)) return;
  codecBox_->setCurrentIndex(position);
  converterState().selectedCodec = codecBox_->itemData(position).toInt();
}

void ConverterWindow::Convert() {
  if (converting_) return;
  // Typing may end with this click: what was typed counts.
  TakeTypedOutput();
  ConverterState& state = converterState();
  // Without an input there is nothing to convert, and nothing to ask about.
  if (state.inputPath.empty()) {
    TellFailure(Gbk(kNoInput));
    return;
  }
  if (state.outputPath.empty()) {
    TellFailure(Gbk(kNoOutput));
    return;
  }
  // Said at once: a FIFO or a device would keep the conversion at 0 % for good.
  if (const FileKind kind = KindOfPath(GbkToUtf8(state.inputPath));
      kind != FileKind::Regular && kind != FileKind::Missing) {
    TellFailure(Gbk(std::string(kNotAFile) + FileKindName(kind)));
    return;
  }
  const std::string output = TypedOutputPath(state.outputPath, state.inputPath);
  if (output != state.outputPath) {
    state.outputPath = output;
    ShowOutput(output);
  }
  // The original must never be replaced by a re-encoding of itself, whatever
  // spelling or link leads from the output name to it.
  if (SameFile(state.inputPath, output)) {
    Tell(kSameFile);
    return;
  }
  {
    namespace fs = std::filesystem;
    const fs::path target = GbkToUtf8(output);
    std::error_code error;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) {
      TellFailure(Gbk(kNoFolder) + Utf8ToGbk(folder.string()));
      return;
    }
    if (fs::is_directory(target, error)) {
      TellFailure(Gbk(kFolderName));
      return;
    }
  }
  // The worker gets its own copies: the user may change the choices meanwhile.
  AudioConverter job = converter_;
  if (state.selectedCodec >= 0) {
    if (const std::string problem = job.CodecProblem(output); !problem.empty()) {
      // A file of its kind that players reject helps nobody: offer the coding
      // such files are expected to hold.
      AudioConverter fitting = job;
      const std::string own = job.OwnCodecName(output);
      if (own.empty() || !fitting.SelectCodec(own) || !fitting.CodecProblem(output).empty()) {
        TellFailure(problem);
        return;
      }
      const QString offer =
          ToQString(problem) + Utf8("。\n改用“") + ToQString(own) + Utf8("”编码保存吗？");
      if (!prompts().Question(nullptr, Utf8(kTitle), offer)) return;
      job = fitting;
    }
  }
  std::error_code error;
  if (std::filesystem::exists(GbkToUtf8(output), error) ||
      std::filesystem::is_symlink(GbkToUtf8(output), error)) {
    // The question names the file: it may not be the one the box showed first.
    if (!prompts().Question(nullptr, Utf8(kTitle),
                            Utf8(kOverwrite) + QLatin1Char('\n') + ToQString(output))) {
      return;
    }
    // The old file stays until the new one is complete and takes its place,
    // so a failed conversion loses nothing.
  }
  if (worker_.joinable()) worker_.join();
  cancel_ = false;
  SetBusy(true);
  std::string input = state.inputPath;
  std::string target = output;
  const int format = state.selectedCodec;
  QPointer<ConverterWindow> window(this);
  worker_ = std::thread(
      [this, window, job, input = std::move(input), output = std::move(target), format] {
        // Posting only; `this` outlives the thread, which StopWorker joins.
        ConversionReport report;
        report.progress = [window](int percent) {
          PostTo(window, [percent](ConverterWindow& w) { w.Progressed(percent); });
        };
        const int result = job.ConvertFile(input, output, format, &cancel_, &report);
        PostTo(window, [result, reason = std::move(report.reason)](ConverterWindow& w) {
          w.Finished(result, reason);
        });
      });
}

void ConverterWindow::Progressed(int percent) {
  if (converting_) progressBar_->setValue(percent);
}

void ConverterWindow::Finished(int result, const std::string& reason) {
  if (!converting_ || closing_) return;
  if (worker_.joinable()) worker_.join();
  SetBusy(false);
  if (result == 1) {
    Tell(kSucceeded);
  } else {
    TellFailure(reason);
  }
}

void ConverterWindow::StopWorker() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  SetBusy(false);
}

void ConverterWindow::SetBusy(bool busy) {
  if (busy == converting_) return;
  converting_ = busy;
  convertButton_->setEnabled(!busy);
  progressBar_->setValue(0);
  progressBar_->setVisible(busy);
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

QWidget* NewConverterWindow() { return new ConverterWindow; }

}  // namespace ombrix
