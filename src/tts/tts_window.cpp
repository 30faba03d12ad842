#include "tts/tts_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>

#include "base/engine_binding.h"
#include "base/folders.h"
#include "base/settings.h"
#include "engines/speech/msc_api.h"
#include "sound/process_objects.h"
#include "sound/speech_service.h"
#include "text/text.h"
#include "tts/tts_runner.h"
#include "tts/tts_text.h"
#include "ui/post_to.h"
#include "ui/prompts.h"
#include "ui/qttext.h"
#include "ui/text_fit.h"
#include "ui/theme.h"
#include "ui/window_keys.h"

namespace ombrix {

const char* const TtsWindow::kVoices[17] = {
    "普通话_小燕_青年女声",     "普通话_燕平_青年女声",
    "普通话_晓峰_青年男声",     "普通话_晓婧_青年女声",
    "普通话_唐老鸭_卡通",       "普通话_许小宝_童声",
    "普通话_楠楠_童声",         "普通话_晓梦_青年女声",
    "台湾普通话_晓琳_青年女声", "东北话_晓倩_青年女声",
    "四川话_晓蓉_青年女声",     "河南话_小坤_青年男声",
    "湖南话_小强_青年男声",     "粤语_晓美_青年女声",
    "粤语_大龙_青年男声",       "美式纯英文_Catherine_青年女声",
    "美式纯英文_John_青年男声",
};

const char* const TtsWindow::kEncodings[6] = {"GB2312",  "GBK",     "BIG5",
                                              "UNICODE", "GB18030", "UTF8"};

namespace {

const QString kNoticeTitle = QStringLiteral("提示信息");

// The voices named after a region speak the same standard Mandarin as the
// others, in a timbre of their own: what the list says where they are picked.
struct RegionVoice {
  int index;
  const char* note;
};
const RegionVoice kRegionVoices[] = {
    {8, "晓琳说的是标准普通话，只是音色不同，并没有台湾口音。"},
    {9, "晓倩说的是标准普通话，只是音色不同，并不会说东北话。"},
    {10, "晓蓉说的是标准普通话，只是音色不同，并不会说四川话。"},
    {11, "小坤说的是标准普通话，只是音色不同，并不会说河南话。"},
    {12, "小强说的是标准普通话，只是音色不同，并不会说湖南话。"},
};

void Logout() {
  static const auto logout = EngineFunction<decltype(&::MSPLogout)>("msc.dll", "MSPLogout");
  logout();
}

// What the window showed when it was last read or closed.
TtsSettings& LastShownSettings() {
  static TtsSettings settings;
  return settings;
}

}  // namespace

// Hands what the workers report to the window's thread; a window that has
// gone in the meantime simply misses it.
class TtsWindowEvents final : public TtsEvents {
 public:
  explicit TtsWindowEvents(TtsWindow* window) : window_(window) {}

  void Status(int run, const std::string& text) override {
    Post([run, text](TtsWindow& w) {
      if (Current(run)) w.ShowStatus(ToQString(text));
    });
  }
  void SpeechSaved(int, bool) override {
    Post([](TtsWindow& w) { w.findSaved_->setEnabled(true); });
  }
  void PlaybackEnded(int run) override {
    Post([run](TtsWindow& w) {
      if (Current(run)) w.SetRunning(false);
    });
  }

 private:
  template <class F>
  void Post(F change) {
    PostTo(window_, std::move(change));
  }

  // A report that arrives after a newer run started belongs to the past:
  // it must not free the controls or overwrite the status of the new run.
  static bool Current(int run) {
    const TtsRunner* runner = ExistingTtsRunner();
    return runner != nullptr && runner->CurrentRun() == run;
  }

  const QPointer<TtsWindow> window_;
};

TtsWindow::TtsWindow() : ToolWindow(QStringLiteral("文本转语音"), 494, 404) {
  setObjectName(QStringLiteral("TtsWindow"));
  move(50, 50);
  ApplyThemedLook();
  BuildControls();
  ApplySoundOption();

  // A run keeps playing when its window closes; a window opened again shows
  // it and takes over its reports.
  events_ = std::make_shared<TtsWindowEvents>(this);
  TtsRunner& runner = ttsRunner();
  runner.SetEvents(events_);
  if (runner.Playing()) {
    SetRunning(true);
    ShowStatus(Utf8(kStatusWorking));
  }
}

TtsWindow::~TtsWindow() {
  if (TtsRunner* runner = ExistingTtsRunner()) runner->ClearEvents(events_.get());
}

void TtsWindow::BuildControls() {
  const auto label = [](QWidget* parent, const char* name, const char* caption, QRect at) {
    auto* l = new QLabel(Utf8(caption), parent);
    l->setObjectName(Utf8(name));
    l->setGeometry(at);
    return l;
  };
  const auto flat = [this](const char* name, const char* caption, QRect at) {
    auto* b = new FlatButton(Utf8(caption), this);
    b->setObjectName(Utf8(name));
    b->setGeometry(at);
    return b;
  };

  text_ = new QPlainTextEdit(QStringLiteral("欢迎使用Dravik编译的讯飞语音模块"), this);
  text_->setObjectName(QStringLiteral("编辑框1"));
  text_->setGeometry(3, 2, 352, 302);
  text_->setAccessibleName(QStringLiteral("要朗读的文字"));
  TabMovesFocus(text_);

  ShrinkFontToFit(label(this, "标签6", "保存名称：", {364, 31, 56, 24}));
  saveName_ = new QLineEdit(QStringLiteral("音频文件"), this);
  saveName_->setObjectName(QStringLiteral("编辑框2"));
  saveName_->setGeometry(420, 32, 60, 24);

  // The flat button lies over the check box's caption; the box itself stays
  // visible at its left edge and shows the state.
  soundOption_ = new QCheckBox(QStringLiteral("使用语音提示"), this);
  soundOption_->setObjectName(QStringLiteral("选择框2"));
  soundOption_->setGeometry(376, 8, 104, 16);
  soundOption_->setChecked(true);
  // The keyboard reaches it through the flat button over its caption, which
  // shows the focus: the box's own focus would be drawn under the button.
  soundOption_->setFocusPolicy(Qt::NoFocus);
  // It reads as the check box's caption: the box beside it is ticked while
  // the prompts are on, so the caption names the prompts, not their absence.
  soundButton_ = flat("超级按钮6", "使用语音提示", {392, 6, 90, 20});
  // Opaque, so that the caption beneath does not show through.
  soundButton_->setStyleSheet(
      QStringLiteral("QToolButton:!pressed { background-color: palette(window); }"));
  soundButton_->raise();

  play_ = flat("超级按钮1", "播放/保存", {384, 67, 96, 40});
  pause_ = flat("超级按钮2", "暂停", {384, 127, 96, 40});
  stop_ = flat("超级按钮3", "停止", {384, 187, 96, 40});
  findSaved_ = flat("超级按钮4", "找到保存文件", {384, 247, 96, 40});

  settings_ = new QGroupBox(QStringLiteral("语音设置"), this);
  settings_->setObjectName(QStringLiteral("分组框1"));
  settings_->setGeometry(2, 304, 492, 80);

  // The voices' names are long ("美式纯英文_Catherine_青年女声"): their box
  // takes the room of the first row, and speed and pitch share the second
  // with the volume.
  ShrinkFontToFit(label(settings_, "标签1", "发音人列表：", {8, 14, 66, 24}));
  voices_ = new QComboBox(settings_);
  voices_->setObjectName(QStringLiteral("组合框1"));
  for (const char* voice : kVoices) voices_->addItem(Utf8(voice));
  for (const RegionVoice& voice : kRegionVoices)
    voices_->setItemData(voice.index, Utf8(voice.note), Qt::ToolTipRole);
  voices_->setCurrentIndex(0);
  voices_->setGeometry(74, 17, 206, 20);

  ShrinkFontToFit(label(settings_, "标签5", "编码格式：", {284, 14, 56, 24}));
  encodings_ = new QComboBox(settings_);
  encodings_->setObjectName(QStringLiteral("组合框2"));
  for (const char* encoding : kEncodings) encodings_->addItem(Utf8(encoding));
  encodings_->setCurrentIndex(0);
  encodings_->setGeometry(340, 17, 76, 20);

  // The engine takes 0 to 100 here (empty: its default); other input would
  // only make every sentence fail in silence.
  const auto number = [this](const char* name, QRect at) {
    auto* edit = new QLineEdit(QStringLiteral("50"), settings_);
    edit->setObjectName(Utf8(name));
    edit->setGeometry(at);
    edit->setValidator(new QIntValidator(0, 100, edit));
    return edit;
  };
  ShrinkFontToFit(label(settings_, "标签2", "语速：", {332, 47, 36, 16}));
  speed_ = number("编辑框_语速", {368, 44, 32, 24});
  ShrinkFontToFit(label(settings_, "标签3", "语调：", {412, 47, 36, 16}));
  pitch_ = number("编辑框_语调", {448, 44, 32, 24});

  ShrinkFontToFit(label(settings_, "标签4", "音量：", {8, 48, 36, 16}));
  volume_ = new QSlider(Qt::Horizontal, settings_);
  volume_->setObjectName(QStringLiteral("滑块条1"));
  volume_->setRange(1, 100);
  volume_->setValue(50);
  volume_->setTickInterval(10);
  volume_->setTickPosition(QSlider::TicksBelow);
  volume_->setPageStep(5);
  volume_->setSingleStep(1);
  volume_->setGeometry(44, 42, 280, 26);

  // A status bar sits along the bottom edge of the client area.
  status_ = new QStatusBar(this);
  status_->setObjectName(QStringLiteral("状态条1"));
  status_->setSizeGripEnabled(false);
  status_->setGeometry(0, 384, 494, 20);

  // Each field is named by its caption, for screen readers.
  const std::pair<const char*, QWidget*> captions[] = {{"标签6", saveName_},  {"标签1", voices_},
                                                       {"标签5", encodings_}, {"标签2", speed_},
                                                       {"标签3", pitch_},     {"标签4", volume_}};
  for (const auto& [caption, field] : captions) findChild<QLabel*>(Utf8(caption))->setBuddy(field);
  // Tab goes as the eye reads: the prompt switch above the name, the volume
  // at the left of its row before speed and pitch.
  setTabOrder(text_, soundButton_);
  setTabOrder(encodings_, volume_);

  connect(voices_, &QComboBox::activated, this, &TtsWindow::ShowVoiceNote);
  connect(soundOption_, &QCheckBox::clicked, this, &TtsWindow::ApplySoundOption);
  connect(soundButton_, &QToolButton::clicked, this, [this] {
    soundOption_->setChecked(!soundOption_->isChecked());
    ApplySoundOption();
  });
  connect(play_, &QToolButton::clicked, this, &TtsWindow::PlayOrSave);
  connect(pause_, &QToolButton::clicked, this, &TtsWindow::Pause);
  connect(stop_, &QToolButton::clicked, this, &TtsWindow::Stop);
  connect(findSaved_, &QToolButton::clicked, this, &TtsWindow::FindSavedFile);
}

bool TtsWindow::event(QEvent* event) {
  // A second close request while the farewell is being spoken: the first
  // one is already on its way, and a second would tear the window down
  // under it.
  if (event->type() == QEvent::Close && closing_) {
    event->ignore();
    return true;
  }
  return ToolWindow::event(event);
}

void TtsWindow::showEvent(QShowEvent* event) {
  ToolWindow::showEvent(event);
  if (!greetingDue_) return;
  greetingDue_ = false;
  // Once the window is on screen, not before.
  QTimer::singleShot(0, this, &TtsWindow::Greet);
}

void TtsWindow::Greet() {
  if (closing_) return;
  ttsService().Login(SettingText("MscAppId"));
  // Window messages are handled while the greeting plays: the window may
  // even be closed meanwhile, so nothing of it is used afterwards.
  ttsService().Speak(Gbk("欢迎使用文字转语音软件"));
}

void TtsWindow::OnClosing() {
  if (closing_) return;
  LastShownSettings() = ChosenSettings();
  closing_ = true;
  setEnabled(false);
  ttsService().Speak(Gbk("期待你的再次使用"));
  Logout();
}

void TtsWindow::ApplySoundOption() {
  const bool on = soundOption_->isChecked();
  for (FlatButton* button : {play_, pause_, stop_, findSaved_, soundButton_})
    button->SetClickSound(on);
}

bool TtsWindow::ReadJob(TtsJob& job) {
  const QString text = text_->toPlainText();
  const QString typedName = saveName_->text();
  // A character without a GBK form would become "?" in the file name: it
  // becomes "_" instead, and the field shows the name that is used.
  const QString name = QString::fromStdString(SafeSaveName(typedName.toStdString()));
  job.settings.encoding = FromQString(encodings_->currentText());
  std::string leftOut;
  job.text = SpeakableText(text.toStdString(), job.settings.encoding, &leftOut);
  job.saveName = FromQString(name);
  job.settings.voiceIndex = voices_->currentIndex();
  job.settings.speed = FromQString(speed_->text());
  job.settings.volume = std::to_string(volume_->value());
  job.settings.pitch = FromQString(pitch_->text());
  job.sentenceFolder = CachePath("下载");
  job.outputFolder = AudioOutputFolder();

  QString problem;
  if (text.trimmed().isEmpty()) {
    problem = QStringLiteral("请先输入要转换的文字！");
  } else if (ToQString(job.text).trimmed().isEmpty()) {
    problem = QStringLiteral("文字里没有能朗读的字符（%1）！").arg(QString::fromStdString(leftOut));
  } else if (!HasSomethingToSpeak(job.text)) {
    problem = QStringLiteral("文字里只有标点符号，没有可以朗读的内容！");
  } else if (job.text.size() > kMaxSpeechTextBytes) {
    problem = QStringLiteral("文字太长了！一次最多转换%1字节（约%2个汉字），请分段转换。")
                  .arg(kMaxSpeechTextBytes)
                  .arg(kMaxSpeechTextBytes / 2);
  } else {
    switch (CheckSaveName(job.saveName)) {
      case SaveNameProblem::None:
        break;
      case SaveNameProblem::Empty:
        problem = QStringLiteral("请填写保存名称！");
        break;
      case SaveNameProblem::Separator:
        problem = QStringLiteral("保存名称里不能有“/”！");
        break;
      case SaveNameProblem::TooLong:
        problem = QStringLiteral("保存名称太长了！");
        break;
    }
  }
  if (!problem.isEmpty()) {
    prompts().Message(this, kNoticeTitle, problem);
    return false;
  }
  QStringList notes;
  if (name != typedName) {
    saveName_->setText(name);
    notes << QStringLiteral("保存名称里不能用作文件名的字符已换成“_”，语音将保存为“%1.wav”。")
                 .arg(name);
  }
  if (!leftOut.empty()) {
    notes << QStringLiteral("下面这些字符无法朗读，语音里略过了它们：%1")
                 .arg(QString::fromStdString(leftOut));
    if (encodings_->currentText() == QStringLiteral("BIG5"))
      notes << QStringLiteral("（BIG5编码里没有简体字，朗读简体中文请选择GBK、GB18030或UTF8。）");
  }
  if (!notes.isEmpty()) prompts().Message(this, kNoticeTitle, notes.join(QStringLiteral("\r\n")));
  return true;
}

void TtsWindow::PlayOrSave() {
  TtsRunner& runner = ttsRunner();
  TtsJob job;
  const bool resuming = runner.Paused() && runner.Playing();
  if (!resuming && !ReadJob(job)) return;
  runner.PlayOrSave(std::move(job));
  ShowStatus(Utf8(kStatusWorking));
  SetRunning(true);
}

void TtsWindow::Pause() {
  if (ttsRunner().Pause()) ShowStatus(Utf8(kStatusPaused));
  play_->setEnabled(true);
}

void TtsWindow::Stop() {
  ttsRunner().Stop();
  ShowStatus(Utf8(kStatusStopped));
  SetRunning(false);
}

void TtsWindow::FindSavedFile() {
  const std::string folder = AudioOutputFolder();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    prompts().Message(this, kNoticeTitle, QStringLiteral("没有音频文件！"));
    return;
  }
  const QString path = QString::fromStdString(folder);
  if (!prompts().ShowFolder(path))
    prompts().Message(this, kNoticeTitle, QStringLiteral("无法打开文件夹：%1").arg(path));
}

void TtsWindow::SetRunning(bool running) {
  play_->setEnabled(!running);
  settings_->setEnabled(!running);
  findSaved_->setEnabled(!running);
}

void TtsWindow::ShowStatus(const QString& text) { status_->showMessage(text); }

QString TtsWindow::VoiceNote(int index) {
  for (const RegionVoice& voice : kRegionVoices)
    if (voice.index == index) return Utf8(voice.note);
  return {};
}

void TtsWindow::ShowVoiceNote(int index) {
  const QString note = VoiceNote(index);
  // The box's own tip follows the voice chosen.
  voices_->setToolTip(note);
  if (!note.isEmpty()) ShowStatus(note);
}

QWidget* NewTtsWindow() { return new TtsWindow; }

TtsSettings TtsWindow::ChosenSettings() const {
  TtsSettings settings;
  settings.voiceIndex = voices_->currentIndex();
  settings.speed = FromQString(speed_->text());
  settings.volume = std::to_string(volume_->value());
  settings.pitch = FromQString(pitch_->text());
  return settings;
}

TtsSettings ChosenTtsSettings() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<TtsWindow*>(widget); window != nullptr && window->isVisible())
      return LastShownSettings() = window->ChosenSettings();
  return LastShownSettings();
}

}  // namespace ombrix
