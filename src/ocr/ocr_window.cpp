#include "ocr/ocr_window.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "base/folders.h"
#include "base/regular_file.h"
#include "base/settings.h"
#include "ocr/capture_file.h"
#include "ocr/capture_overlay.h"
#include "ocr/local_engine.h"
#include "ocr/ocr_request.h"
#include "ocr/ocr_state.h"
#include "ocr/picture_reader.h"
#include "ocr/portal_screenshot.h"
#include "ocr/recognition_job.h"
#include "text/text.h"
#include "ui/desktop_session.h"
#include "ui/post_to.h"
#include "ui/prompts.h"
#include "ui/qttext.h"
#include "ui/window_keys.h"

namespace ombrix {

namespace {

const char kPlaceholder[] = "请输入本地地址或是网络地址";

// What the user is told when a recognition gives no lines: "no text" only
// when the picture was read and held none, the reason otherwise. Empty for
// a recognition stopped because the window closed.
QString FailureMessage(const std::string& word, bool isRemote) {
  if (word == kLocalCancelled) return {};
  if (word == kNoSuchFile) return QStringLiteral("图片文件不存在！");
  if (word == kNotAFile) return QStringLiteral("这是一个文件夹，不是图片文件！");
  for (const auto& [special, kind] :
       {std::pair{kIsPipe, FileKind::Fifo}, std::pair{kIsDevice, FileKind::Device},
        std::pair{kIsSocket, FileKind::Socket}, std::pair{kIsSpecial, FileKind::Unknown}}) {
    if (word == special) {
      return QStringLiteral("这是一个") + QString::fromStdString(FileKindName(kind)) +
             QStringLiteral("，不是图片文件！");
    }
  }
  if (word == kUnreadableFile) return QStringLiteral("无法读取这个图片文件！");
  if (word == kNotAPicture) {
    return isRemote ? QStringLiteral("这个网络地址不是图片！")
                    : QStringLiteral("这个文件不是图片！");
  }
  if (word == kPictureTooLarge) {
    return QStringLiteral(
               "图片太大，无法识别！（PNG 和 JPEG 图片最多每边%1像素、共%2亿像素，"
               "其他格式最多%3万像素）")
        .arg(kMostPictureSide)
        .arg(kMostPicturePixels / 1e8)
        .arg(kMostWholePixels / 1e4);
  }
  if (word == kFileTooLarge) {
    return QStringLiteral("图片文件太大，无法识别！（最大%1 MB）").arg(kMostPictureFileBytes >> 20);
  }
  if (word == kDownloadFailed) return QStringLiteral("无法下载这个网络图片，请检查地址和网络！");
  if (word == kDownloadTooLarge) {
    return QStringLiteral("这个网络图片太大（超过%1 MB），已停止下载！")
        .arg(kMostPictureFileBytes >> 20);
  }
  if (word.starts_with(kDownloadStatus)) {
    const QString status = ToQString(word.substr(std::string_view(kDownloadStatus).size()));
    if (status == QLatin1String("404") || status == QLatin1String("410"))
      return QStringLiteral("没有找到这个网络图片（HTTP %1）！").arg(status);
    return QStringLiteral("无法下载这个网络图片：服务器回答 HTTP %1！").arg(status);
  }
  if (const std::string failed = DownloadFailure(""); word.starts_with(failed)) {
    return QStringLiteral("无法下载这个网络图片：") + ToQString(word.substr(failed.size())) +
           QStringLiteral("！");
  }
  if (word == kLocalEngineError) return QStringLiteral("文字识别引擎无法启动！");
  // Without a word there was no answer that could be read: the service is
  // out of reach or answered something else entirely.
  if (word.empty()) return QStringLiteral("识别服务暂时无法使用，请稍后再试！");
  return QStringLiteral("识别服务没有识别成功：") + ToQString(word);
}

// What the status line says about the picture besides its lines (empty
// when it was read whole and as it is).
QString NotesText(const PictureNotes& notes) {
  QStringList said;
  if (notes.damaged) said << QStringLiteral("图片文件已损坏，只识别了能读出的部分");
  if (notes.frames > 1) {
    said << (notes.pages ? QStringLiteral("只识别了第一页（共%1页）")
                         : QStringLiteral("动图只识别了第一帧（共%1帧）"))
                .arg(notes.frames);
  }
  if (notes.reduced()) {
    said << QStringLiteral("图片太大，已缩小到%1×%2识别")
                .arg(notes.readSize.width())
                .arg(notes.readSize.height());
  }
  return said.join(QStringLiteral("；"));
}

// The same at length, for the status line's tooltip.
QString NotesDetail(const PictureNotes& notes) {
  if (!notes.reduced()) return {};
  return QStringLiteral(
             "图片原为%1×%2像素，超过识别引擎能处理的大小（每边最多%3像素、共%4万像素），"
             "已缩小到%5×%6像素识别。")
      .arg(notes.fullSize.width())
      .arg(notes.fullSize.height())
      .arg(kEngineLongestSide)
      .arg(kEngineMostPixels / 1e4)
      .arg(notes.readSize.width())
      .arg(notes.readSize.height());
}

// The status line after a recognition that gave no lines: the first line
// of what the user was told, never "正在识别图片......" left standing.
QString FailureStatus(const QString& message) {
  QString first = message.section(QLatin1Char('\n'), 0, 0);
  if (first.endsWith(QStringLiteral("！"))) first.chop(1);
  return first;
}

// Why there is no screen to pick a region from. `grabWasBlank`: a direct
// grab came back one colour before the desktop was asked.
QString ScreenFailureMessage(PortalShot::Outcome outcome, bool grabWasBlank) {
  using Outcome = PortalShot::Outcome;
  switch (outcome) {
    case Outcome::Missing:
      return grabWasBlank
                 ? QStringLiteral(
                       "无法截取屏幕：截到的画面是一片空白（这个桌面不让程序直接截屏），"
                       "桌面也没有提供截屏服务。\n请安装 xdg-desktop-portal 和桌面对应的后端"
                       "（如 xdg-desktop-portal-gnome）后再试。")
                 : QStringLiteral(
                       "无法截取屏幕：这个桌面（Wayland）不让程序直接截屏，也没有提供截屏服务。\n"
                       "请安装 xdg-desktop-portal 和桌面对应的后端（如 "
                       "xdg-desktop-portal-gnome）后再试。");
    case Outcome::Refused:
      return QStringLiteral(
          "桌面拒绝了截屏请求，无法截取屏幕。\n请在系统设置里允许本程序截屏后再试。");
    case Outcome::Cancelled:
      return QStringLiteral("截屏请求被取消了，没有截取屏幕。");
    case Outcome::NoAnswer:
      return QStringLiteral("桌面没有回应截屏请求，无法截取屏幕。");
    case Outcome::Taken:
      return QStringLiteral("桌面截取的屏幕是一片空白，无法截取屏幕。");
    case Outcome::Unreadable:
      break;
  }
  return QStringLiteral("无法读取桌面截取的屏幕图片，无法截取屏幕。");
}

// The address box's text as the window keeps it: GBK, lines ending in CR LF.
std::string WithCrLf(const QString& text) {
  QString copy = text;
  copy.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return FromQString(copy);
}

QString WithoutCrLf(const std::string& text) {
  QString copy = ToQString(text);
  copy.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return copy;
}

}  // namespace

int ScreenDotsPerInch(const QScreen* screen) {
  if (screen == nullptr) return 0;
  return static_cast<int>(std::lround(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
}

OcrState& ocrState() {
  static OcrState state;
  return state;
}

OcrWindow::OcrWindow() : ToolWindow(QStringLiteral("图片转文字"), 583, 314) {
  setObjectName(QStringLiteral("OcrWindow"));
  setAcceptDrops(true);

  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("图片框1"));
  picture_->setGeometry(8, 8, 216, 256);
  picture_->setFrameShape(QFrame::StyledPanel);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setAccessibleName(QStringLiteral("要识别的图片"));

  lines_ = new QPlainTextEdit(this);
  lines_->setObjectName(QStringLiteral("编辑框3"));
  lines_->setGeometry(232, 8, 216, 256);
  lines_->setAccessibleName(QStringLiteral("识别出的文字"));
  TabMovesFocus(lines_);

  captureButton_ = new QPushButton(QStringLiteral("截屏识别"), this);
  captureButton_->setObjectName(QStringLiteral("按钮2"));
  captureButton_->setGeometry(456, 8, 112, 46);
  connect(captureButton_, &QPushButton::clicked, this, &OcrWindow::StartCapture);

  auto* caption = new QLabel(QStringLiteral("图片地址："), this);
  caption->setObjectName(QStringLiteral("标签1"));
  caption->setGeometry(456, 68, 104, 32);

  address_ = new QPlainTextEdit(QString::fromUtf8(kPlaceholder), this);
  address_->setObjectName(QStringLiteral("编辑框1"));
  address_->setGeometry(456, 100, 112, 104);
  address_->installEventFilter(this);
  caption->setBuddy(address_);
  TabMovesFocus(address_);

  openButton_ = new QPushButton(QStringLiteral("打开识别"), this);
  openButton_->setObjectName(QStringLiteral("按钮1"));
  openButton_->setGeometry(456, 218, 112, 46);
  connect(openButton_, &QPushButton::clicked, this, &OcrWindow::OpenAndRecognize);

  // The neural reader joins the lines of a paragraph; this keeps them as
  // they are on the picture instead.
  keepLines_ = new QCheckBox(QStringLiteral("保留换行"), this);
  keepLines_->setObjectName(QStringLiteral("复选框_保留换行"));
  keepLines_->setGeometry(456, 268, 112, 22);
  keepLines_->setChecked(ocrState().keepLines);
  connect(keepLines_, &QCheckBox::toggled, this, [](bool on) { ocrState().keepLines = on; });

  status_ = new QStatusBar(this);
  status_->setObjectName(QStringLiteral("状态条1"));
  status_->setSizeGripEnabled(false);
  status_->setGeometry(0, 314 - 20, 583, 20);

  // A drop anywhere on the window is a picture to show, never text for a box.
  for (QPlainTextEdit* box : {lines_, address_}) {
    box->setAcceptDrops(false);
    box->viewport()->setAcceptDrops(false);
  }

  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("时钟1"));
  connect(timer_, &QTimer::timeout, this, &OcrWindow::Tick);
}

OcrWindow::~OcrWindow() {
  closing_ = true;
  delete overlay_.data();
  job_.reset();
}

void OcrWindow::OnClosing() {
  closing_ = true;
  timer_->stop();
  if (overlay_) overlay_->close();
  // The engine and a transfer both stop at once: closing never waits for a
  // silent service's time-outs.
  job_.reset();
  showJob_.Cancel();
}

bool OcrWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == address_) {
    if (event->type() == QEvent::FocusIn &&
        address_->toPlainText() == QString::fromUtf8(kPlaceholder)) {
      address_->setPlainText(QString());
    } else if (event->type() == QEvent::FocusOut && address_->toPlainText().isEmpty()) {
      address_->setPlainText(QString::fromUtf8(kPlaceholder));
    }
  }
  return ToolWindow::eventFilter(watched, event);
}

void OcrWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void OcrWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  QStringList paths;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  std::string text;
  if (paths.size() == 1) {
    text = FromQString(paths.front());
  } else {
    for (const QString& path : paths) text += FromQString(path) + "\r\n";
  }
  SetAddressText(text);
  OcrState& state = ocrState();
  state.imageAddress = AddressText();
  ShowFileLater(state.imageAddress);
  SetStatus(state.imageAddress);
  state.imageIsRemote = false;
}

void OcrWindow::OpenAndRecognize() {
  if (recognising_) return;
  OcrState& state = ocrState();
  const std::string text = AddressText();
  if (text.compare(0, 4, "http") == 0) {
    state.imageIsRemote = true;
    state.imageAddress = text;
    SetStatus(state.imageAddress);
    // The picture is fetched once, on the worker, and shown before it is
    // read; until then, and when it cannot be had, the box is empty.
    ShowPicture(QImage());
    StartJob({.address = state.imageAddress, .isRemote = true}, true);
    return;
  }
  state.imageIsRemote = false;
  if (text.empty() || text == Gbk(kPlaceholder)) {
    const QString chosen = prompts().OpenFile(this, QString(), QStringLiteral("图片文件 (*)"));
    if (chosen.isEmpty()) return;
    SetAddressText(FromQString(chosen));
  }
  state.imageAddress = AddressText();
  SetStatus(state.imageAddress);
  // Read once, on the worker, and shown before it is recognised; until
  // then, and when it cannot be had, the box is empty.
  ShowPicture(QImage());
  StartJob({.address = state.imageAddress}, true);
}

void OcrWindow::RunRecognition() {
  const OcrState& state = ocrState();
  StartJob({.address = state.imageAddress, .isRemote = state.imageIsRemote}, false);
}

void OcrWindow::StartJob(RecognitionRequest request, bool showPicture) {
  if (recognising_ || closing_) return;
  recognising_ = true;
  // The recognition shows its own picture; one still being read for a drop
  // would come after it.
  showJob_.Cancel();
  captureNote_.clear();
  openButton_->setEnabled(false);
  SetStatus(Gbk("正在识别图片......"));
  lines_->setPlainText(QString());
  setCursor(Qt::BusyCursor);

  if (showPicture) {
    // Reduced on the worker: a photo of many megapixels would hold the window up.
    const QSize room = picture_->contentsRect().size();
    request.showPicture = [self = QPointer<OcrWindow>(this), room](const QImage& picture) {
      QImage fitted = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      PostTo(self, [fitted = std::move(fitted)](OcrWindow& w) { w.ShowPicture(fitted); });
    };
  }
  request.keepLines = ocrState().keepLines;
  asked_ = {.address = request.address,
            .isRemote = request.isRemote,
            .capture = request.capture,
            .captureDotsPerInch = request.captureDotsPerInch,
            .captureFile = request.captureFile,
            .localOnly = request.localOnly,
            .keepLines = request.keepLines};
  // Deliveries go through this window's event queue: the worker may outlive
  // the window (base/jobs.h), and a window that has gone drops them.
  const bool isRemote = request.isRemote;
  job_ = std::make_unique<RecognitionJob>(
      std::move(request),
      [self = QPointer<OcrWindow>(this), isRemote](std::string answer, PictureNotes notes) {
        PostTo(self, [answer = std::move(answer), isRemote, notes](OcrWindow& w) {
          w.Finish(answer, isRemote, notes);
        });
      });
}

void OcrWindow::Finish(const std::string& answer, bool isRemote, const PictureNotes& notes) {
  job_.reset();
  unsetCursor();
  if (closing_) return;
  bool readHere = false;
  if (AnswerStatus(answer) == "success") {
    ShowLines(answer, notes);
  } else {
    const std::string& failure = RecognitionFailureText();
    const std::string word =
        answer.compare(0, failure.size(), failure) == 0 ? answer.substr(failure.size()) : answer;
    const QString message = FailureMessage(word, isRemote);
    if (!message.isEmpty())
      status_->showMessage(QStringLiteral("识别失败：") + FailureStatus(message));
    if (ServiceFailed(asked_, word)) {
      // The picture itself is fine: this machine can still read it.
      readHere = prompts().Question(
          this, QStringLiteral("提示"),
          message + QStringLiteral("\n\n要改用本机的文字识别引擎识别这张图片吗？"));
    } else if (!message.isEmpty()) {
      prompts().Message(this, QStringLiteral("提示"), message);
    }
  }
  openButton_->setEnabled(true);
  recognising_ = false;
  if (readHere && !closing_) {
    RecognitionRequest local = asked_;
    local.localOnly = true;
    StartJob(std::move(local), false);
    return;
  }
  Q_EMIT RecognitionFinished();
}

void OcrWindow::ShowLines(const std::string& answer, const PictureNotes& notes) {
  const std::vector<std::string> lines = AnswerLines(answer);
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  QString said = NotesText(notes);
  if (!captureNote_.isEmpty())
    said += (said.isEmpty() ? QString() : QStringLiteral("；")) + captureNote_;
  if (joined.empty()) {
    // A picture without text is not a finished recognition with an empty
    // result: the address stays, so that another picture is easily tried.
    QString message = QStringLiteral("没有识别到文本！");
    if (!said.isEmpty()) message += QStringLiteral("\n（") + said + QStringLiteral("）");
    status_->showMessage(FailureStatus(message));
    prompts().Message(this, QStringLiteral("提示"), message);
    return;
  }
  const QString text = WithoutCrLf(joined);
  lines_->setPlainText(text);
  // Which engine of this machine read it (a service's answer names none),
  // and why the chosen one could not.
  const std::string engine = AnswerEngine(answer);
  const std::string note = AnswerNote(answer);
  std::string done = Gbk("识别图片完成！");
  if (!engine.empty()) {
    done += Gbk("（") + engine + Gbk(note.empty() ? "识别）" : "识别，神经网络识别不可用）");
  }
  QStringList tips = {NotesDetail(notes), ToQString(note)};
  tips.removeAll(QString());
  status_->setToolTip(tips.join(QLatin1Char('\n')));
  // What became of the picture on the way comes before the clipboard.
  if (!said.isEmpty()) done += FromQString(said);
  if (SettingOn("OcrCopyResult", true)) {
    prompts().SetClipboardText(text);
    SetStatus(done + Gbk(said.isEmpty() ? "文字已复制到剪贴板" : "；文字已复制到剪贴板"));
  } else {
    SetStatus(done);
  }
  // Empty, not the placeholder: the next "打开识别" asks for a file.
  address_->setPlainText(QString());
}

void OcrWindow::StartCapture() {
  // An overlay that has closed may still wait for its deferred deletion.
  if (capturePending_ || (overlay_ && overlay_->isVisible())) return;
  capturePending_ = true;
  showMinimized();
  QTimer::singleShot(kMinimiseSettleMs, this, &OcrWindow::TakeScreen);
}

void OcrWindow::TakeScreen() {
  if (closing_) {
    capturePending_ = false;
    return;
  }
  if (CurrentDesktopSession() == DesktopSession::Wayland) {
    AskDesktopForScreen(false);
    return;
  }
  QImage snapshot;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QPixmap shot = screen->grabWindow(0);
    snapshot = shot.toImage().convertToFormat(QImage::Format_RGB888);
    snapshot.setDevicePixelRatio(shot.devicePixelRatio());
  }
  // A display server that keeps the screen from us hands back one colour
  // (black): never an overlay over that, the desktop is asked instead.
  if (IsBlankPicture(snapshot)) {
    AskDesktopForScreen(true);
    return;
  }
  capturePending_ = false;
  OpenOverlay(snapshot);
}

void OcrWindow::AskDesktopForScreen(bool grabWasBlank) {
  delete portal_.data();
  portal_ = new PortalScreenshot(this);
  connect(portal_, &PortalScreenshot::Finished, this,
          [this, grabWasBlank](const PortalShot& shot) { OnDesktopScreen(shot, grabWasBlank); });
  QString parent;
  if (QGuiApplication::platformName() == QLatin1String("xcb"))
    parent = QStringLiteral("x11:%1").arg(static_cast<qulonglong>(winId()), 0, 16);
  portal_->Take(parent);
}

void OcrWindow::OnDesktopScreen(const PortalShot& shot, bool grabWasBlank) {
  capturePending_ = false;
  if (portal_) portal_->deleteLater();
  if (closing_) return;
  QImage snapshot;
  if (shot.outcome == PortalShot::Outcome::Taken) {
    QScreen* screen = QGuiApplication::primaryScreen();
    snapshot = screen != nullptr
                   ? PrimaryScreenPart(shot.picture, screen->geometry(), screen->virtualGeometry())
                   : shot.picture;
    snapshot = snapshot.convertToFormat(QImage::Format_RGB888);
  }
  if (snapshot.isNull() || IsBlankPicture(snapshot)) {
    RestoreAfterCapture();
    prompts().Message(this, QStringLiteral("提示"),
                      ScreenFailureMessage(shot.outcome, grabWasBlank));
    return;
  }
  OpenOverlay(snapshot);
}

void OcrWindow::OpenOverlay(const QImage& snapshot) {
  ocrState().screenSnapshot = snapshot;
  ocrState().snapshotDotsPerInch = ScreenDotsPerInch(QGuiApplication::primaryScreen());
  timer_->start(10);
  overlay_ = new CaptureOverlay(this);
  overlay_->Open();
}

void OcrWindow::Tick() {
  OcrState& state = ocrState();
  // A capture made while a recognition runs waits for the next tick after it.
  if (state.captureReady != 2 || recognising_) return;
  state.captureReady = 0;
  state.imageIsRemote = false;
  state.imageAddress = Utf8ToGbk(CachePath(std::string(kCaptureFolder) + "/" + kCaptureName));
  // The pixels the overlay handed over, whether or not its file could be
  // written; the file only when there are none.
  StartJob({.address = state.imageAddress,
            .capture = std::exchange(state.capture, QImage()),
            .captureDotsPerInch = state.snapshotDotsPerInch,
            .captureFile = true},
           false);
  captureNote_ = QString::fromStdString(std::exchange(state.captureNotSaved, std::string()));
  timer_->setInterval(1000);
}

void OcrWindow::ShowPicture(const QImage& picture) {
  if (picture.isNull()) {
    picture_->clear();
    return;
  }
  const QSize room = picture_->contentsRect().size();
  const QImage fitted = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  picture_->setPixmap(QPixmap::fromImage(fitted));
}

void OcrWindow::RestoreAfterCapture() {
  if (closing_) return;  // an overlay closed along with this window
  setWindowState(windowState() & ~Qt::WindowMinimized);
  showNormal();
  raise();
  activateWindow();
}

void OcrWindow::ShowFileLater(const std::string& path) {
  ShowPicture(QImage());
  // Read and decoded on a worker: the window's thread never opens a file
  // (a slow disk, a picture of many megapixels).
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const QSize room = picture_->contentsRect().size();
  showJob_ = ombrix::StartJob(
      [self = QPointer<OcrWindow>(this), path, room, cancelled] {
        std::string problem;
        const std::string bytes = ReadPictureFile(path, problem);
        if (bytes.empty() || cancelled->load()) return;
        const QImage picture = DecodePicture(bytes).image;
        if (picture.isNull() || cancelled->load()) return;
        QImage fitted = picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        PostTo(self, [fitted = std::move(fitted), cancelled](OcrWindow& w) {
          if (!cancelled->load()) w.ShowPicture(fitted);
        });
      },
      [cancelled] { cancelled->store(true); });
}

std::string OcrWindow::AddressText() const { return WithCrLf(address_->toPlainText()); }

void OcrWindow::SetAddressText(const std::string& text) {
  address_->setPlainText(WithoutCrLf(text));
}

void OcrWindow::SetStatus(const std::string& text) { status_->showMessage(ToQString(text)); }

QWidget* NewOcrWindow() { return new OcrWindow; }

}  // namespace ombrix
