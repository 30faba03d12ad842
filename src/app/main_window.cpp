/*
 * Builds the launcher: a fixed-size window with six tool buttons and a strip of four flat buttons
 * along the top. The first two flat buttons open tool windows as the push buttons do, and the last
 * two open the update check and the settings. Each button with a factory gets its own slot in
 * `open_`, which OpenToolWindow uses to track that tool's window. Construction ends by registering
 * the launcher and running the creation steps, whose answer ShowAtStart reports; closing runs the
 * close steps.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QPushButton>

#include "app/launcher_events.h"
#include "remote/remote_tools.h"
#include "ui/settings_opener.h"
#include "ui/window_keys.h"

namespace ombrix {

MainWindow::MainWindow(ToolSet tools, QWidget* parent) : QWidget(parent), tools_(std::move(tools)) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Ombrix"));
  setFixedSize(361, 231);
  move(50, 50);

  struct Push {
    const char* name;
    const char* caption;
    int x, y;
    const ToolFactory* factory;
  };
  // Positions are in pixels inside the fixed 361×231 window; each push button is 94×45.
  const Push pushes[] = {
      {"按钮1", "文字转语音", 18, 39, &tools_.tts},
      {"按钮2", "语音转文字", 132, 39, &tools_.asr},
      {"按钮3", "图片转文字", 246, 39, &tools_.ocr},
      {"按钮4", "有道翻译", 18, 123, &tools_.translate},
      {"按钮5", "音频转换", 132, 123, &tools_.converter},
      {"按钮6", "录音机", 246, 123, &tools_.recorder},
  };
  // Slots count across both tables: six push buttons plus the two flat buttons with a factory make
  // eight, the size of `open_`. The update and settings buttons take none.
  size_t slot = 0;
  for (const Push& p : pushes) {
    auto* button = new QPushButton(QString::fromUtf8(p.caption), this);
    button->setObjectName(QString::fromUtf8(p.name));
    button->setGeometry(p.x, p.y, 94, 45);
    AddToolButton(button, *p.factory, slot++);
  }

  struct Flat {
    const char* name;
    const char* caption;
    int x;
    const ToolFactory* factory;
  };
  const Flat flats[] = {
      {"超级按钮1", "关于软件", 0, &tools_.about},
      {"超级按钮2", "使用留言", 64, &tools_.feedback},
      {"超级按钮3", "检测更新", 128, nullptr},
      {"超级按钮4", "设置", 192, nullptr},
  };
  for (const Flat& f : flats) {
    auto* button = new FlatButton(QString::fromUtf8(f.caption), this);
    button->setObjectName(QString::fromUtf8(f.name));
    button->setGeometry(f.x, 0, 64, 24);
    if (f.factory) AddToolButton(button, *f.factory, slot++);
  }
  // The flat buttons are found again by the object names set above, so those names and these
  // lookups have to stay in step.
  connect(findChild<FlatButton*>(QStringLiteral("超级按钮3")), &QToolButton::clicked, this,
          [this] { ShowUpdateCheck(this); });
  // The settings open over the launcher, which stays where it is.
  connect(findChild<FlatButton*>(QStringLiteral("超级按钮4")), &QToolButton::clicked, this,
          [this] { OpenSettings(this); });

  // Enter presses the focused button; Escape closes, as the close button does.
  new WindowKeys(this);

  SetLauncher(this);
  // Runs last, once every button exists; false means another window was opened in the launcher's
  // place.
  showAtStart_ = OnLauncherCreated(this);
}

void MainWindow::AddToolButton(QWidget* button, const ToolFactory& factory, size_t slot) {
  // A tool without a factory keeps its button, disabled.
  button->setEnabled(static_cast<bool>(factory));
  if (auto* push = qobject_cast<QAbstractButton*>(button)) {
    connect(push, &QAbstractButton::clicked, this,
            [this, &factory, slot, push] { OpenToolWindow(open_[slot], factory, push->text()); });
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close is always accepted; the close steps remove the cache folder unless another Ombrix
  // still uses it.
  OnLauncherClosing();
  event->accept();
}

}  // namespace ombrix
