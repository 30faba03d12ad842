#include "recorder/recorder_window.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cerrno>

#include "base/folders.h"
#include "recorder/saved_file.h"
#include "sound/process_objects.h"
#include "sound/sound_log.h"
#include "sound/speech_service.h"
#include "ui/prompts.h"
#include "ui/qttext.h"

namespace ombrix {

namespace {

const QString kReady = QStringLiteral("准备录音…");
const QString kRecording = QStringLiteral("正在录音…");
const QString kNoticeTitle = QStringLiteral("提示信息");
const QString kErrorTitle = QStringLiteral("错误提示");

const QString kDiskFull = QStringLiteral("写入时出错，磁盘可能已满。");

// Why a save went wrong, in the user's terms.
QString SaveFailureReason(const SavedFile& result, const QString& name) {
  const QFileInfo target(name);
  const int error = result.error;
  switch (result.failed) {
    case SavedFile::Step::Create:
      if (error == ENOSPC || error == EDQUOT) return kDiskFull;
      if ((error == ENOENT || error == ENOTDIR) && !target.absoluteDir().exists())
        return QStringLiteral("要保存到的文件夹不存在。");
      return QStringLiteral("不能在这个文件夹里写文件（没有写入权限，或是只读的位置）。");
    case SavedFile::Step::Write:
      if (error == ENOSPC || error == EDQUOT) return kDiskFull;
      if (error == EFBIG) return QStringLiteral("写入时出错，文件超过了这个位置允许的大小。");
      return QStringLiteral("写入时出错（错误码 %1）。").arg(error);
    case SavedFile::Step::Replace:
      if (error == EISDIR) return QStringLiteral("这个名字已经是一个文件夹。");
      return QStringLiteral("不能替换同名的文件（可能是文件夹，或没有权限）。");
    case SavedFile::Step::Done:
      break;
  }
  return QString();
}

QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(geometry);
  return label;
}

QPushButton* AddButton(QWidget* parent, const char* name, const QString& caption,
                       const QRect& geometry) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setGeometry(geometry);
  return button;
}

QComboBox* AddChoice(QWidget* parent, const char* name, const QStringList& items,
                     const QRect& geometry) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromUtf8(name));
  box->addItems(items);
  box->setGeometry(geometry);
  return box;
}

}  // namespace

RecorderState& recorderState() {
  static RecorderState state;
  return state;
}

RecorderCanvas::RecorderCanvas(const QString& name, const QRect& geometry, QWidget* parent)
    : QWidget(parent), image_(geometry.size(), QImage::Format_RGB32) {
  setObjectName(name);
  setGeometry(geometry);
  image_.fill(Qt::white);
}

void RecorderCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, image_);
}

std::string RecorderWindow::RecordingFile() { return CachePath("录音/1"); }

RecorderWindow::RecorderWindow() : ToolWindow(QStringLiteral("录音机"), 332, 224) {
  setObjectName(QStringLiteral("RecorderWindow"));
  move(50, 50);
  MakePrivateFolder(CachePath("录音"));
  BuildControls();
}

RecorderWindow::~RecorderWindow() {
  // Normally done by OnClosing; a window deleted without closing gets the same.
  OnClosing();
}

void RecorderWindow::BuildControls() {
  AddLabel(this, "标签4", QStringLiteral("录制时间："), QRect(0, 0, 304, 40));
  elapsed_ = AddLabel(this, "标签5", QString(), QRect(64, 0, 72, 40));
  save_ = AddButton(this, "按钮5", QStringLiteral("保  存"), QRect(153, 9, 72, 24));
  save_->setEnabled(false);
  status_ = AddLabel(this, "提示标签", kReady, QRect(238, 8, 80, 24));
  visible_ = new RecorderCanvas(QStringLiteral("画板1"), QRect(0, 48, 320, 64), this);
  visible_->setAccessibleName(QStringLiteral("录音波形"));
  // The drawing buffer lies outside the client area, as designed: never seen.
  buffer_ = new RecorderCanvas(QStringLiteral("画板"), QRect(432, 48, 312, 64), this);
  // The input monitor has no look of its own; it keeps its place and name.
  auto* monitorControl = new QWidget(this);
  monitorControl->setObjectName(QStringLiteral("录音音波1"));
  monitorControl->setGeometry(16, 56, 18, 15);
  monitorControl->hide();
  auto* unusedTimer = new QTimer(this);  // 时钟1: no event is bound to it
  unusedTimer->setObjectName(QStringLiteral("时钟1"));

  start_ = AddButton(this, "按钮1", QStringLiteral("开始录音"), QRect(0, 120, 72, 24));
  stop_ = AddButton(this, "按钮2", QStringLiteral("停止录音"), QRect(81, 120, 72, 24));
  play_ = AddButton(this, "按钮3", QStringLiteral("播放录音"), QRect(162, 120, 72, 24));
  stopPlay_ = AddButton(this, "按钮4", QStringLiteral("停止播放"), QRect(243, 120, 72, 24));
  AddLabel(this, "标签1", QStringLiteral("线路数"), QRect(6, 147, 80, 17));
  AddLabel(this, "标签2", QStringLiteral("采样率"), QRect(112, 144, 80, 24));
  AddLabel(this, "标签3", QStringLiteral("采样大小"), QRect(218, 144, 80, 24));
  channels_ = AddChoice(this, "组合框1", {QStringLiteral("单声道"), QStringLiteral("立体声双声道")},
                        QRect(3, 168, 100, 20));
  rates_ = AddChoice(this, "组合框2",
                     {QStringLiteral("8000"), QStringLiteral("16000"), QStringLiteral("11025"),
                      QStringLiteral("22050"), QStringLiteral("44100")},
                     QRect(110, 168, 100, 20));
  bits_ = AddChoice(this, "组合框3", {QStringLiteral("8"), QStringLiteral("16")},
                    QRect(218, 168, 100, 20));
  // Each list is named by its caption, for screen readers.
  const std::pair<const char*, QWidget*> captions[] = {
      {"标签1", channels_}, {"标签2", rates_}, {"标签3", bits_}};
  for (const auto& [caption, field] : captions)
    findChild<QLabel*>(QString::fromUtf8(caption))->setBuddy(field);
  channels_->setCurrentIndex(0);
  rates_->setCurrentIndex(1);
  bits_->setCurrentIndex(1);

  clock_ = new QTimer(this);
  clock_->setInterval(kClockMs);
  connect(clock_, &QTimer::timeout, this, &RecorderWindow::ClockTick);
  playbackPoll_ = new QTimer(this);
  playbackPoll_->setInterval(kPlaybackPollMs);
  connect(playbackPoll_, &QTimer::timeout, this, &RecorderWindow::PollPlayback);

  connect(start_, &QPushButton::clicked, this, &RecorderWindow::StartRecording);
  connect(stop_, &QPushButton::clicked, this, &RecorderWindow::StopRecording);
  connect(play_, &QPushButton::clicked, this, &RecorderWindow::PlayRecording);
  connect(stopPlay_, &QPushButton::clicked, this, &RecorderWindow::StopPlayback);
  connect(save_, &QPushButton::clicked, this, &RecorderWindow::SaveRecording);
}

void RecorderWindow::StartRecording() {
  RecorderState& state = recorderState();
  if (state.recordingActive) return;
  RecordingFormat format;
  format.channels = channels_->currentIndex() + 1;
  format.bits = bits_->currentText().toInt();
  format.rate = rates_->currentText().toInt();

  std::string message;
  // The capture file's first four bytes carry its count, not sound: the
  // file may be that much longer than the WAV data it gives.
  const std::uint64_t limit = std::min(state.sizeLimit, MaxWavDataBytes(format)) + 4;
  const int status = StartCapture(format.channels, format.bits, format.rate, RecordingFile(),
                                  nullptr, &message, limit);
  if (status != kCaptureStarted) {
    // Without a capture there is nothing to time or to keep: say why and
    // leave the last recording as it was.
    prompts().Message(this, kNoticeTitle, ToQString(message), PromptIcon::None);
    return;
  }
  state.recordingAvailable = false;
  state.recordingActive = true;
  state.format = format;
  state.elapsedMs = 0;
  // The waveform is a view only: a monitor that cannot open leaves the axis;
  // the reason goes to the sound log.
  if (std::string why; !monitor_.Start(&why)) {
    qCDebug(soundLog) << "no input level for the waveform:" << QString::fromStdString(why);
  }
  status_->setText(kRecording);
  start_->setEnabled(false);
  // What 保存 would write is the take before this one: not until this stops.
  save_->setEnabled(false);
  clock_->start();
}

void RecorderWindow::ClockTick() {
  RecorderState& state = recorderState();
  if (!state.recordingActive) {
    clock_->stop();
    return;
  }
  state.elapsedMs += kClockMs;
  elapsed_->setText(ToQString(ClockCaption(state.elapsedMs)));
  DrawRecordingWave();
  if (CaptureFull()) {
    // Any more and the WAV file's sizes would wrap: keep what fits.
    StopRecording();
    Notify(
        QStringLiteral("录音已达到 WAV 文件能容纳的最大长度（约 4 GB），已自动停止。\n"
                       "这段录音可以播放和保存；要接着录，请再点“开始录音”。"));
  }
}

void RecorderWindow::DrawRecordingWave() {
  QImage& image = buffer_->image();
  const int height = image.height();
  const int width = image.width();
  const int mid = height / 2;
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.drawLine(0, mid, width, mid);
    if (recorderState().recordingActive) {
      const std::vector<int> columns = WaveColumns(monitor_.Latest(), width, height);
      for (int x = 1; x <= width; ++x) {
        const int half = columns[static_cast<std::size_t>(x - 1)];
        if (half > 0) painter.fillRect(QRect(x, mid - half, 1, 2 * half), Qt::black);
      }
    }
  }
  {
    QPainter painter(&visible_->image());
    painter.drawImage(0, 0, image);
  }
  visible_->update();
}

CaptureResult RecorderWindow::FinishCapture() {
  RecorderState& state = recorderState();
  CaptureResult result;
  {
    // The temporary speech service opens the output device for playback
    // (a second opening fails harmlessly) and logs out when it goes.
    SpeechService service;
    result = StopCapture();
    state.recordingAvailable = true;
    state.recordingActive = false;
    state.recordingWav = std::make_shared<const std::string>(
        RecordingWavFromCaptureFile(RecordingFile(), state.format));
  }
  monitor_.Stop();
  return result;
}

void RecorderWindow::Notify(const QString& text) {
  prompts().Message(this, kNoticeTitle, text, PromptIcon::None);
}

void RecorderWindow::StopRecording() {
  const CaptureResult result = FinishCapture();
  clock_->stop();
  start_->setEnabled(true);
  save_->setEnabled(true);
  status_->setText(kReady);
  // A take without a single sample looks like a recording and plays as
  // silence: say what happened instead.
  if (result.ran && result.sampleBytes == 0) Notify(ToQString(NothingRecordedText(result)));
}

void RecorderWindow::PlayRecording() {
  RecorderState& state = recorderState();
  if (!state.recordingAvailable) {
    prompts().Message(this, kNoticeTitle, QStringLiteral("正在录制或没有音频！"), PromptIcon::None);
    return;
  }
  if (!ProcessObjectsExist()) return;
  Playback playback;
  playback.bytes = state.recordingWav;
  playback.stream = recorderPlayer().CreateStream({}, *playback.bytes);
  state.playbackStream = playback.stream;
  recorderPlayer().Play(playback.stream);
  if (playback.stream == 0) return;
  playbacks_.push_back(std::move(playback));
  playbackPoll_->start();
}

void RecorderWindow::PollPlayback() {
  if (!ProcessObjectsExist()) return;
  AudioPlayer& player = recorderPlayer();
  for (auto it = playbacks_.begin(); it != playbacks_.end();) {
    if (player.IsActive(it->stream) != 0) {
      ++it;
      continue;
    }
    player.FreeStream(it->stream);
    if (recorderState().playbackStream == it->stream) recorderState().playbackStream = 0;
    it = playbacks_.erase(it);
  }
  if (playbacks_.empty()) playbackPoll_->stop();
}

void RecorderWindow::StopPlayback() {
  const StreamHandle stream = recorderState().playbackStream;
  if (stream != 0 && ProcessObjectsExist()) recorderPlayer().Stop(stream);
}

void RecorderWindow::FreeAllStreams() {
  if (ProcessObjectsExist()) {
    AudioPlayer& player = recorderPlayer();
    for (const Playback& playback : playbacks_) {
      player.Stop(playback.stream);
      player.FreeStream(playback.stream);
    }
  }
  playbacks_.clear();
  recorderState().playbackStream = 0;
  if (playbackPoll_) playbackPoll_->stop();
}

void RecorderWindow::SaveRecording() {
  const RecorderState& state = recorderState();
  if (!state.recordingAvailable) return;  // nothing finished to save
  QString name = prompts().SaveFile(this, QString(), QString(), QStringLiteral("*.wav"));
  if (name.isEmpty()) return;
  if (!name.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive)) {
    name += QStringLiteral(".wav");
    // The dialog asked about the name as typed, not about this one.
    const QFileInfo added(name);
    if ((added.isFile() || added.isSymLink()) &&
        !prompts().Question(
            this, kNoticeTitle,
            QStringLiteral("%1 已存在。\n要替换它吗？").arg(QDir::toNativeSeparators(name)))) {
      return;
    }
  }
  const QFileInfo target(name);
  QString reason;
  if (target.isDir()) {
    reason = QStringLiteral("这个名字已经是一个文件夹。");
  } else if (target.exists() && !target.isWritable()) {
    reason = QStringLiteral("同名的文件是只读的，不能替换。");
  } else {
    // A link keeps pointing where it did: the file behind it is replaced.
    const QString path = target.isSymLink() && !target.canonicalFilePath().isEmpty()
                             ? target.canonicalFilePath()
                             : name;
    const std::shared_ptr<const std::string> wav = state.recordingWav;
    // Written beside the target and put in its place only when complete: a
    // failed save leaves no partial file, and an older file of that name
    // stays as it was.
    const SavedFile saved =
        SaveFileReplacing(QFile::encodeName(path).toStdString(), *wav, state.write);
    if (saved.ok()) return;
    reason = SaveFailureReason(saved, path);
  }
  prompts().Message(this, kErrorTitle,
                    QStringLiteral("保存失败！\n") + QDir::toNativeSeparators(name) +
                        QStringLiteral("\n") + reason +
                        QStringLiteral("\n录音还在，可以换一个位置再保存。"),
                    PromptIcon::Error);
}

ToolWork RecorderWindow::WorkInProgress() const {
  if (!recorderState().recordingActive) return {};
  return {QStringLiteral("录音"), false};
}

void RecorderWindow::OnClosing() {
  if (clock_) clock_->stop();
  // A recording that runs when the window goes is completed, so that the
  // window opened again can still play or save it.
  if (recorderState().recordingActive) FinishCapture();
  monitor_.Stop();
  FreeAllStreams();
}

QWidget* NewRecorderWindow() { return new RecorderWindow; }

}  // namespace ombrix
