// Exactly one window on screen: the launcher or one tool window.
#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <vector>

class QAbstractButton;

namespace ombrix {

class WindowKeys;

// The launcher that ShowLauncher() brings back.
void SetLauncher(QWidget* launcher);
QWidget* Launcher();
// What every tool window's close calls: the launcher becomes visible again,
// unless another tool window is still open (it never stands beside one).
void ShowLauncher();

// What a tool window is in the middle of, that closing it would stop.
struct ToolWork {
  QString doing;              // "录音", "转换"; empty: nothing under way
  bool endsByItself = false;  // a conversion ends by itself, a recording when stopped
};

// Base of the tool windows: a fixed client size, deleted when closed, and the
// common close pattern (own clean-up, then the launcher again; never refuses).
class ToolWindow : public QWidget {
  Q_OBJECT
 public:
  ToolWindow(const QString& title, int clientWidth, int clientHeight);

  // Asked before another tool takes this window's place and before the run
  // ends, so that a recording or a conversion is never cut off unasked.
  virtual ToolWork WorkInProgress() const { return {}; }

 protected:
  // The window's own clean-up before it goes.
  virtual void OnClosing() {}
  void closeEvent(QCloseEvent* event) final;
  // What Enter presses when the focus is on no button (window_keys.h).
  void SetDefaultButton(QAbstractButton* button);

 private:
  WindowKeys* keys_;
};

using ToolFactory = std::function<QWidget*()>;

// The handler of each opening button: hides the launcher, then creates and
// shows the tool window (or restores/activates it when it still exists).
// `slot` remembers the window between calls. One tool window at a time: one
// still open (a start from the command line reaches a hidden launcher) gives
// way to the new one, after asking when it is busy (WorkInProgress); kept,
// it comes forward and `caption` (the new tool's name) is not opened.
void OpenToolWindow(QPointer<QWidget>& slot, const ToolFactory& factory,
                    const QString& caption = QString());

// The windows OpenToolWindow opened that have not been closed since.
std::vector<QWidget*> OpenToolWindows();

// Whether the run may end now, asked by the windows whose close ends it (the
// launcher, the update window): work still under way is asked about first.
// The program installs the check; until then the answer is yes.
using EndOfRunCheck = std::function<bool(QWidget* closing)>;
void SetEndOfRunCheck(EndOfRunCheck check);
bool MayEndRun(QWidget* closing);

// A flat button (the strip along the launcher's top edge) with an optional click sound.
class FlatButton : public QToolButton {
  Q_OBJECT
 public:
  explicit FlatButton(const QString& caption, QWidget* parent = nullptr);
  void SetClickSound(bool on) { clickSound_ = on; }
  bool ClickSound() const { return clickSound_; }
  // What plays the click sound; the program installs one once its audio is up.
  static void SetClickSoundPlayer(std::function<void()> player);

 private:
  bool clickSound_ = false;
};

}  // namespace ombrix
