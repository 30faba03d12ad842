// Exactly one window on screen: the launcher or one tool window.
#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>

class QAbstractButton;

namespace ombrix {

class WindowKeys;

// The launcher that ShowLauncher() brings back.
void SetLauncher(QWidget* launcher);
QWidget* Launcher();
// What every tool window's close calls: the launcher becomes visible again.
void ShowLauncher();

// Base of the tool windows: a fixed client size, deleted when closed, and the
// common close pattern (own clean-up, then the launcher again; never refuses).
class ToolWindow : public QWidget {
  Q_OBJECT
 public:
  ToolWindow(const QString& title, int clientWidth, int clientHeight);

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
// `slot` remembers the window between calls.
void OpenToolWindow(QPointer<QWidget>& slot, const ToolFactory& factory);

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
