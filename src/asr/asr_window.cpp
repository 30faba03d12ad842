#include "asr/asr_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "asr/asr_logic.h"
#include "asr/asr_recognition.h"
#include "asr/hotkeys.h"
#include "asr/portal_shortcuts.h"
#include "asr/wav_upload.h"
#include "base/folders.h"
#include "base/regular_file.h"
#include "base/settings.h"
#include "sound/capture.h"
#include "sound/sound_log.h"
#include "text/text.h"
#include "ui/desktop_session.h"
#include "ui/post_to.h"
#include "ui/prompts.h"
#include "ui/qttext.h"
#include "ui/settings_opener.h"
#include "ui/window_keys.h"

namespace ombrix {

namespace {

const char* const kReady = "时刻准备…";
const char* const kRecording = "正在获取…";
const char* const kConverting = "正在转换…";
const char* const kReading = "正在读取…";
const char* const kNoticeTitle = "提示信息";
const char* const kErrorTitle = "错误提示";

// Virtual-key codes of the default keys.
constexpr int kHomeKey = 36;
constexpr int kEndKey = 35;

std::string CaptureFile() { return CachePath("上传/1"); }

QByteArray ReadWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Keys that a key field leaves to the window: Tab, Shift+Tab, Escape, and
// Shift, Ctrl, Alt and the like pressed alone (Shift+Tab starts with Shift).
bool PassesThrough(const QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers();
  switch (key->key()) {
    case Qt::Key_Escape:
      return mods == Qt::NoModifier;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return true;
    default:
      return false;
  }
}

}  // namespace

AsrWindow::AsrWindow() : ToolWindow(Utf8("语音转文字"), 389, 364) {
  move(50, 50);
  BuildControls();
  // A first try in a language without a model could only fail.
  language_->setCurrentIndex(StartingLanguageIndex());
}

AsrWindow::~AsrWindow() = default;

QString AsrWindow::BusyText() { return Utf8("上一段语音还在识别，请识别完再开始。"); }
QString AsrWindow::NotWavText() { return Utf8("请选择WAV格式的音频文件。"); }

QString AsrWindow::NothingHeardText(bool file) {
  return file ? Utf8("这段音频里没有听到说话声，没有识别出文字。")
              : Utf8("没有听到说话声，没有识别出文字。请对着麦克风说话。");
}

QString AsrWindow::SampleRateNote() {
  return Utf8(
      "录音和上传的音频都按16000 Hz送去识别，识别引擎再转换成识别模型所需的采样率；"
      "这里选择8000不会改变送去识别的声音。");
}

QString AsrWindow::HotkeysNeedX11Text(const QString& command, bool refused) {
  return (refused ? Utf8("桌面没有允许本程序使用全局快捷键，")
                  : Utf8("这个桌面（Wayland）不让程序直接监听键盘，也没有提供全局快捷键服务，")) +
         Utf8(
             "所以“键盘开启”和“关闭”热键只能在 X11 桌面上使用。\r\n\r\n"
             "可以在桌面的系统设置里添加一个自定义快捷键（GNOME：设置 → 键盘 → 查看及自定义快捷键 "
             "→ "
             "自定义快捷键），"
             "命令填写：\r\n%1\r\n按下这个快捷键就会打开“语音转文字”。")
             .arg(command);
}

QString AsrWindow::UnusableWavText(int problem, int formatTag, int channels, int bits, int rate) {
  switch (static_cast<WavProblem>(problem)) {
    case WavProblem::NotPcm: {
      const std::string name = WavFormatName(formatTag);
      return Utf8("只能识别未压缩（PCM）或浮点格式的WAV文件，这个文件是") +
             (name.empty() ? Utf8("压缩") : QString::fromStdString(name)) +
             Utf8("格式（格式代码 0x%1）。\r\n请先用“音频转换”把它转成PCM格式的WAV文件。")
                 .arg(formatTag, 4, 16, QLatin1Char('0'));
    }
    case WavProblem::Channels:
      return Utf8("只能识别单声道或双声道的WAV文件，这个文件有%1个声道。").arg(channels);
    case WavProblem::SampleFormat:
      return Utf8(
                 "不支持这个WAV文件的采样格式（%1位%"
                 "2）。\r\n只能识别8、16、24、32位PCM或32、64位浮点的WAV文件。")
          .arg(bits)
          .arg(formatTag == 3 ? Utf8("浮点") : Utf8("PCM"));
    case WavProblem::Rate:
      return Utf8("这个WAV文件的采样率（%1 Hz）无法使用。").arg(rate);
    case WavProblem::NoSamples:
      return Utf8("这个WAV文件里没有声音数据。");
    case WavProblem::NotWav:
    case WavProblem::None:
      break;
  }
  return NotWavText();
}

void AsrWindow::BuildControls() {
  const auto place = [this](QWidget* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(Utf8(name));
    w->setGeometry(x, y, width, height);
  };
  const auto label = [&](const char* name, const char* text, int x, int y, int w, int h) {
    auto* l = new QLabel(Utf8(text), this);
    place(l, name, x, y, w, h);
    return l;
  };
  const auto combo = [&](const char* name, std::initializer_list<const char*> items, int x, int y) {
    auto* c = new QComboBox(this);
    for (const char* item : items) c->addItem(Utf8(item));
    c->setCurrentIndex(0);
    place(c, name, x, y, 112, 20);
    return c;
  };

  result_ = new QPlainTextEdit(this);
  place(result_, "编辑框1", 8, 36, 200, 268);
  result_->setAccessibleName(Utf8("识别结果"));
  TabMovesFocus(result_);
  hint_ = label("提示标签", kReady, 9, 306, 80, 24);
  estimate_ = label("标签2", "预计用时：", 97, 312, 120, 16);
  size_ = label("标签1", "本次音频：", 217, 312, 144, 16);
  // The hotkeys take the top row across the window, each caption beside its
  // field: a key's name ("PageDown键") is wider than the blanks of one
  // caption could hold.
  label("标签4", "键盘开启：", 8, 8, 60, 16);
  startKey_ = new QLineEdit(Utf8("Home键"), this);
  place(startKey_, "编辑框3", 68, 4, 90, 24);
  label("标签10", "关闭：", 166, 8, 36, 16);
  stopKey_ = new QLineEdit(Utf8("End键"), this);
  place(stopKey_, "编辑框4", 202, 4, 90, 24);
  for (QLineEdit* field : {startKey_, stopKey_}) {
    field->setContextMenuPolicy(Qt::NoContextMenu);  // keys are chosen by pressing them
    field->installEventFilter(this);
  }

  talk_ = new QPushButton(Utf8("按住说话\r\n放开识别"), this);
  place(talk_, "按钮1", 216, 40, 70, 52);
  talk_->installEventFilter(this);
  upload_ = new QPushButton(Utf8("直接上传\r\n音频文件"), this);
  place(upload_, "按钮2", 305, 40, 70, 52);
  clearEach_ = new QCheckBox(Utf8("每次清空"), this);
  clearEach_->setChecked(true);
  place(clearEach_, "选择框1", 216, 101, 144, 24);
  copy_ = new QPushButton(Utf8("复制文本"), this);
  place(copy_, "按钮3", 296, 102, 80, 24);

  label("标签3", "设置上传流量：          KB", 216, 135, 160, 16);
  pieceKb_ = new QLineEdit(Utf8("5"), this);
  // Over the caption's blanks, between its colon and "KB".
  place(pieceKb_, "编辑框2", 301, 131, 36, 24);
  label("标签5", "采样率：", 216, 160, 48, 24);
  rate_ = combo("组合框1", {"16000", "8000"}, 264, 161);
  rate_->setToolTip(SampleRateNote());
  label("标签6", "语言：", 216, 184, 48, 24);
  language_ = combo("组合框2", {"简体中文", "繁体中文", "英语"}, 264, 185);
  label("标签7", "口音：", 216, 208, 48, 24);
  accent_ = combo("组合框3", {"普通话", "粤语", "四川话"}, 264, 209);
  label("标签8", "标点：", 216, 232, 48, 24);
  punctuation_ = combo("组合框4", {"有标点符号", "无标点符号"}, 264, 233);
  label("标签9", "音频编码格式和压缩等级：", 216, 256, 144, 24);
  encoding_ = new QLineEdit(Utf8("speex-wb;7"), this);
  place(encoding_, "编辑框5", 216, 280, 152, 24);

  // Each field is named by its caption, for screen readers; a caption of
  // only "关闭：" or with blanks for the field says too little alone.
  const std::pair<const char*, QWidget*> captions[] = {
      {"标签4", startKey_}, {"标签10", stopKey_}, {"标签3", pieceKb_},     {"标签5", rate_},
      {"标签6", language_}, {"标签7", accent_},   {"标签8", punctuation_}, {"标签9", encoding_}};
  for (const auto& [caption, field] : captions) findChild<QLabel*>(Utf8(caption))->setBuddy(field);
  stopKey_->setAccessibleName(Utf8("键盘关闭"));
  pieceKb_->setAccessibleName(Utf8("设置上传流量（KB）"));

  connect(upload_, &QPushButton::clicked, this, &AsrWindow::UploadFile);
  connect(copy_, &QPushButton::clicked, this, &AsrWindow::CopyResult);
  connect(encoding_, &QLineEdit::textChanged, this, &AsrWindow::ShowReadingHint);
}

void AsrWindow::showEvent(QShowEvent* event) {
  ToolWindow::showEvent(event);
  if (!hotkeysDue_) return;
  hotkeysDue_ = false;
  // After the window is up, so that a failure message has a window to sit on.
  PostTo(this, [](AsrWindow& w) { w.RegisterHotkeys(); });
}

void AsrWindow::RegisterHotkeys() {
  // Key grabs on Wayland (also through Xwayland) see no other program's keys.
  if (CurrentDesktopSession() == DesktopSession::Wayland) {
    UseDesktopShortcuts();
    return;
  }
  for (const auto& [key, start] : {std::pair{kHomeKey, true}, std::pair{kEndKey, false}})
    if (!RegisterKey(key, start))
      prompts().Message(this, Utf8(kErrorTitle), Utf8("热键注册失败！"), PromptIcon::Error);
}

bool AsrWindow::RegisterKey(int virtualKey, bool start) {
  // The press arrives inside the X event filter: the action runs from the
  // event loop afterwards, as it may show a message or wait for the result.
  QPointer<AsrWindow> self(this);
  std::function<void()> action;
  if (start)
    action = [self] { PostTo(self, [](AsrWindow& w) { w.StartSpeaking(); }); };
  else
    action = [self] {
      PostTo(self, [](AsrWindow& w) { w.StopSpeaking(RecognitionThread::Window); });
    };
  return RegisterWindowHotkey(this, 0, virtualKey, std::move(action), Gbk(start ? "开始" : "停止"));
}

void AsrWindow::UseDesktopShortcuts() {
  desktopKeys_ = true;
  for (QLineEdit* field : {startKey_, stopKey_}) field->setReadOnly(true);
  shortcuts_ = new PortalShortcuts(this);
  QPointer<AsrWindow> self(this);
  connect(shortcuts_, &PortalShortcuts::Activated, this, [self](const QString& id) {
    // Later, as with X11 keys: the stop may wait for the result.
    if (id == QLatin1String("start"))
      PostTo(self, [](AsrWindow& w) { w.StartSpeaking(); });
    else if (id == QLatin1String("stop"))
      PostTo(self, [](AsrWindow& w) { w.StopSpeaking(RecognitionThread::Window); });
  });
  connect(shortcuts_, &PortalShortcuts::Bound, this,
          [this](const QMap<QString, QString>& triggers) {
            desktopKeysText_ = Utf8("开始和停止的快捷键由桌面管理，可以在桌面的系统设置里更改。");
            for (const auto& [field, id] :
                 {std::pair{startKey_, "start"}, std::pair{stopKey_, "stop"}}) {
              const QString trigger = triggers.value(QLatin1String(id));
              if (!trigger.isEmpty()) field->setText(trigger);
              field->setToolTip(trigger.isEmpty() ? desktopKeysText_
                                                  : trigger + Utf8("\r\n") + desktopKeysText_);
            }
          });
  connect(shortcuts_, &PortalShortcuts::Failed, this,
          [this](PortalShortcuts::Problem problem, const QString&) {
            TellHotkeysNeedX11(problem == PortalShortcuts::Problem::Refused);
          });
  shortcuts_->Bind(
      {{QStringLiteral("start"), Utf8("语音转文字：开始说话"), QStringLiteral("Home")},
       {QStringLiteral("stop"), Utf8("语音转文字：停止说话并识别"), QStringLiteral("End")}});
}

void AsrWindow::TellHotkeysNeedX11(bool refused) {
  desktopKeysText_ = HotkeysNeedX11Text(
      QCoreApplication::applicationFilePath() + QStringLiteral(" --tool asr"), refused);
  for (QLineEdit* field : {startKey_, stopKey_}) {
    field->clear();
    field->setToolTip(desktopKeysText_);
  }
  // Once a run: the fields keep saying it for later openings.
  static bool told = false;
  if (told) return;
  told = true;
  prompts().Message(this, Utf8(kNoticeTitle), desktopKeysText_);
}

void AsrWindow::ChooseKey(QLineEdit* field, int virtualKey, bool start) {
  field->setText(ToQString(KeyName(virtualKey)));
  if (!RegisterKey(virtualKey, start)) {
    prompts().Message(this, Utf8(kErrorTitle), Utf8("热键注册失败！"), PromptIcon::Error);
    field->clear();
  }
  setFocus();
}

bool AsrWindow::eventFilter(QObject* watched, QEvent* event) {
  const bool press = event->type() == QEvent::MouseButtonPress;
  const bool release = event->type() == QEvent::MouseButtonRelease;
  // Only a mouse event may be read as one: the button sees every other kind too.
  if (watched == talk_ && (press || release) &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (press) {
      pressRefused_ = AsrRecognitionRunning();
      if (pressRefused_)
        Refuse();
      else
        StartSpeaking();
    } else if (pressRefused_) {
      pressRefused_ = false;
    } else {
      StopSpeaking(RecognitionThread::Worker);
    }
    return false;
  }
  if ((watched == startKey_ || watched == stopKey_) && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Tab and Escape keep their meaning: a keyboard user passes through the
    // field or closes the window, and never binds the whole desktop's Tab
    // or Shift.
    if (PassesThrough(key)) return false;
    if (key->isAutoRepeat()) return true;
    if (desktopKeys_) {
      // No key of ours can be grabbed here: say where keys are chosen instead.
      if (!desktopKeysText_.isEmpty())
        prompts().Message(this, Utf8(kNoticeTitle), desktopKeysText_);
      setFocus();
      return true;
    }
    ChooseKey(static_cast<QLineEdit*>(watched), VirtualKeyFromQtKey(key->key(), key->modifiers()),
              watched == startKey_);
    return true;  // the field shows the key's name, never the typed text
  }
  return ToolWindow::eventFilter(watched, event);
}

void AsrWindow::Refuse() { prompts().Message(this, Utf8(kNoticeTitle), BusyText()); }

void AsrWindow::StartSpeaking() {
  if (AsrRecognitionRunning()) {
    Refuse();
    return;
  }
  MakePrivateFolder(CachePath("上传"));
  hint_->setText(Utf8(kRecording));
  if (clearEach_->isChecked()) result_->clear();
  // A failed start shows nothing; the reason goes to the sound log.
  std::string why;
  if (StartCapture(1, 16, kAsrAudioRate, CaptureFile(), nullptr, &why) != kCaptureStarted) {
    qCDebug(soundLog) << "the microphone did not start:" << QString::fromStdString(why);
  }
  recording_ = true;
}

void AsrWindow::StopSpeaking(RecognitionThread where) {
  if (AsrRecognitionRunning()) {
    Refuse();
    return;
  }
  const CaptureResult captured = StopCapture();
  recording_ = false;
  // A device that sent nothing leaves nothing to recognise: say so rather
  // than go back to the idle hint as if the words had been understood.
  if (captured.ran && captured.sampleBytes == 0) {
    hint_->setText(Utf8(kReady));
    prompts().Message(this, Utf8(kNoticeTitle), ToQString(NothingRecordedText(captured)));
    return;
  }
  const QByteArray audio = ReadWhole(QString::fromUtf8(CaptureFile()));
  const auto size = static_cast<std::size_t>(audio.size());
  ShowSizes(AudioKb(size),
            RecordingSecondsEstimate(size, LeadingNumber(FromQString(pieceKb_->text()))));
  hint_->setText(Utf8(kConverting));
  Recognise(audio.toStdString(), where, false);
}

void AsrWindow::ShowSizes(qint64 kb, qint64 seconds) {
  size_->setText(Utf8("本次音频：") + QString::number(kb) + Utf8("KB"));
  estimate_->setText(Utf8("预计用时：") + QString::number(seconds) + Utf8("秒"));
}

// What reading an uploaded file gave. Read on a worker: a file on a slow or
// stalled disk must not stop the window, and neither may a big one.
struct UploadRead {
  FileKind kind = FileKind::Missing;  // not Regular: nothing was read
  WavProblem problem = WavProblem::NotWav;
  WavLayout layout;
  std::uint64_t speechBytes = 0;  // the size as a 16 kHz mono WAV file
  bool tooLong = false;
  bool converted = false;
  std::string audio;  // 16-bit mono at kAsrAudioRate
};

namespace {

UploadRead ReadUpload(const std::string& path) {
  UploadRead read;
  const int fd = OpenRegularFile(path, &read.kind);
  if (fd < 0) return read;
  struct stat info {};
  const std::uint64_t fileSize =
      ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  // The very file checked, through the descriptor held here.
  std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
  ::close(fd);
  read.problem = in ? ReadWavLayout(in, fileSize, read.layout) : WavProblem::NotWav;
  if (read.problem != WavProblem::None) return read;
  // The length rules read the file as the 16 kHz mono WAV it becomes, so
  // that they mean the same seconds whatever the file's own layout.
  read.speechBytes = SpeechWavBytes(read.layout);
  read.tooLong = FileTooLong(read.speechBytes);
  // The samples go at the rate of every recording, whatever 组合框1 says.
  if (!read.tooLong) read.converted = ConvertWavSamples(in, read.layout, kAsrAudioRate, read.audio);
  return read;
}

}  // namespace

QString AsrWindow::NotAFileText(const QString& kind) {
  return Utf8("选择的不是普通文件，而是一个") + kind + Utf8("。请选择WAV格式的音频文件。");
}

void AsrWindow::UploadFile() {
  if (AsrRecognitionRunning() || uploadRead_.Running()) {
    Refuse();
    return;
  }
  const QString path =
      prompts().OpenFile(this, QString(), Utf8("*.wav"), QString::fromStdString(RunDirectory()));
  if (path.isEmpty()) return;
  // A FIFO would hold whoever opens it until something writes into it, a
  // device like /dev/zero never ends: said at once, never opened.
  if (const FileKind kind = KindOfPath(path.toStdString());
      kind != FileKind::Regular && kind != FileKind::Missing) {
    prompts().Message(this, Utf8(kNoticeTitle),
                      NotAFileText(QString::fromStdString(FileKindName(kind))));
    return;
  }
  hint_->setText(Utf8(kReading));
  uploadRead_.Start<UploadRead>(
      this, [file = path.toStdString()](TransferCancel&) { return ReadUpload(file); },
      [this](UploadRead read) { Uploaded(std::move(read)); });
}

void AsrWindow::Uploaded(UploadRead&& read) {
  hint_->setText(Utf8(kReady));
  if (read.kind != FileKind::Regular && read.kind != FileKind::Missing) {
    prompts().Message(this, Utf8(kNoticeTitle),
                      NotAFileText(QString::fromStdString(FileKindName(read.kind))));
    return;
  }
  if (read.problem != WavProblem::None) {
    prompts().Message(this, Utf8(kNoticeTitle),
                      UnusableWavText(static_cast<int>(read.problem), read.layout.formatTag,
                                      read.layout.channels, read.layout.bits, read.layout.rate));
    return;
  }
  if (read.tooLong) {
    prompts().Message(this, Utf8(kNoticeTitle), Utf8("文件过长，测试文件不得超过60秒。"));
    return;
  }
  if (!read.converted) {
    prompts().Message(this, Utf8(kNoticeTitle),
                      Utf8("无法转换这个WAV文件的声音（需要FFmpeg的重采样库libswresample）。"));
    return;
  }
  if (AsrRecognitionRunning()) {
    Refuse();
    return;
  }
  ShowSizes(AudioKb(read.speechBytes), FileSecondsEstimate(read.speechBytes));
  hint_->setText(Utf8(kConverting));
  // An upload never empties the result box: its text starts on a line of its own.
  separateNext_ = true;
  Recognise(std::move(read.audio), RecognitionThread::Worker, true);
}

void AsrWindow::Recognise(std::string audio, RecognitionThread where, bool fromFile) {
  if (!TryBeginAsrRecognition()) {
    Refuse();
    return;
  }
  AsrJob job;
  job.appId = SettingText("MscAppId");
  // Recordings and converted files are always at kAsrAudioRate, and the
  // session is told so: the engine brings them to its model's own rate.
  // Telling it 8000 for these samples made every word nonsense.
  job.params = AsrParams(language_->currentIndex(), accent_->currentIndex(), kAsrAudioRateIndex,
                         punctuation_->currentIndex(), FromQString(encoding_->text()));
  job.pieceBytes = PieceBytes(LeadingNumber(FromQString(pieceKb_->text())), audio.size());
  job.audio = std::move(audio);

  // Every report reaches the window through its own thread, in order; a
  // window closed in the meantime misses them.
  const QPointer<AsrWindow> self(this);
  AsrJobEvents events;
  events.text = [self](const std::string& piece) {
    const QString text = ToQString(piece);
    PostTo(self, [text](AsrWindow& w) { w.AppendResult(text); });
  };
  const int language = job.params.languageIndex;
  const int accent = job.params.accentIndex;
  events.sessionFailed = [self, language, accent](int error) {
    PostTo(self, [error, language, accent](AsrWindow& w) {
      // Nothing is being converted any more: the window is ready again.
      w.hint_->setText(Utf8(kReady));
      w.separateNext_ = false;
      const std::string reason = SessionFailureText(error, language, accent);
      if (reason.empty()) {
        prompts().Message(&w, Utf8(kNoticeTitle), Utf8("语音识别_sessionID失败！"));
        return;
      }
      // The engine named a model problem: the way out is that model's setting.
      OfferSettings(&w, QString::fromStdString(reason), {AsrModelSetting(language, accent)});
    });
  };
  events.finished = [self, fromFile](bool heard) {
    PostTo(self, [heard, fromFile](AsrWindow& w) {
      w.hint_->setText(Utf8(kReady));
      w.separateNext_ = false;
      // An empty box alone would look as if nothing had happened.
      if (!heard) prompts().Message(&w, Utf8(kNoticeTitle), NothingHeardText(fromFile));
    });
  };

  if (where == RecognitionThread::Worker) {
    StartAsrWorker(std::move(job), std::move(events));
    return;
  }
  // On the window thread: the window may be closed and deleted while the
  // results are awaited, so nothing of it is touched after this call.
  RunAsrJob(std::move(job), events);
}

void AsrWindow::AppendResult(const QString& piece) {
  result_->moveCursor(QTextCursor::End);
  if (separateNext_) {
    separateNext_ = false;
    const QString before = result_->toPlainText();
    if (!before.isEmpty() && !before.endsWith(QLatin1Char('\n')))
      result_->insertPlainText(Utf8("\n"));
  }
  result_->insertPlainText(piece);
}

void AsrWindow::CopyResult() {
  const QString text = result_->toPlainText();
  if (text.isEmpty()) {
    prompts().Message(this, Utf8(kNoticeTitle), Utf8("没有文字复制什么？"));
    return;
  }
  prompts().SetClipboardText(text);
  prompts().Message(this, Utf8(kNoticeTitle), Utf8("复制成功"));
}

void AsrWindow::ShowReadingHint() {
  prompts().Message(this, Utf8(kNoticeTitle),
                    Utf8("请先阅读关于软件里的\r\n\r\n音频编码格式和压缩等级说明"));
}

void AsrWindow::OnClosing() {
  UnregisterAllHotkeys(this);
  delete shortcuts_.data();  // the desktop forgets our keys now, not when the window is deleted
  // A recording in progress ends with the window; a recognition goes on and
  // its reports find no window.
  if (recording_) StopCapture();
  recording_ = false;
}

QWidget* NewAsrWindow() { return new AsrWindow; }

void FinishAsrRecognition() { WaitForAsrRecognition(); }

void EndAsrRecognition() { StopAsrRecognition(); }

}  // namespace ombrix
