// Every message box, file dialog, "open this address", "show this folder"
// and clipboard write goes through Prompts, so that tests can answer them.
// The program installs the Qt implementation; tests install a recording fake.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace ombrix {

enum class PromptIcon { None, Information, Warning, Error, Question };

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A modal message with an OK button.
  virtual void Message(QWidget* owner, const QString& title, const QString& text,
                       PromptIcon icon = PromptIcon::Information) = 0;
  // A modal yes/no question: true for yes.
  virtual bool Question(QWidget* owner, const QString& title, const QString& text) = 0;
  // A modal question answered with one of `buttons` (captions, left to right):
  // the index of the one pressed. The last is the safe answer: it is the
  // default button, and Escape or closing the box choose it too.
  virtual int Choose(QWidget* owner, const QString& title, const QString& text,
                     const QStringList& buttons) = 0;
  // File dialogs: "" / empty list when cancelled. `filter` is a Qt name filter;
  // `folder` is where the dialog starts ("": the working directory).
  virtual QString OpenFile(QWidget* owner, const QString& title, const QString& filter,
                           const QString& folder = QString()) = 0;
  virtual QStringList OpenFiles(QWidget* owner, const QString& title, const QString& filter) = 0;
  virtual QString SaveFile(QWidget* owner, const QString& title, const QString& suggestedName,
                           const QString& filter) = 0;
  // A folder dialog: "" when cancelled.
  virtual QString ChooseFolder(QWidget* owner, const QString& title) = 0;
  // Hands an address to the desktop's browser; false when that failed.
  virtual bool OpenUrl(const QString& url) = 0;
  // Shows a folder in the desktop's file manager; false when that failed.
  virtual bool ShowFolder(const QString& path) = 0;
  virtual void SetClipboardText(const QString& text) = 0;
};

// The installed implementation (the Qt one unless a test installed another).
Prompts& prompts();
// Installs `p` and returns the one it replaces.
std::unique_ptr<Prompts> InstallPrompts(std::unique_ptr<Prompts> p);
std::unique_ptr<Prompts> MakeQtPrompts();

}  // namespace ombrix
