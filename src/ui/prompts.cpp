/*
 * Implements Prompts with Qt's modal message boxes, file dialogs, desktop services and the
 * clipboard, and keeps the one installed implementation for the process. The installed pointer is
 * a function-local static that starts out holding the Qt implementation. prompts() dereferences
 * whatever is installed, and InstallPrompts swaps a new one in, handing the replaced one back to
 * the caller, who then owns it.
 */
#include "ui/prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace ombrix {

namespace {

class QtPrompts final : public Prompts {
 public:
  void Message(QWidget* owner, const QString& title, const QString& text,
               PromptIcon icon) override {
    // The box lives on the stack; exec() runs a nested event loop until the box is dismissed.
    QMessageBox box(ToQtIcon(icon), title, text, QMessageBox::Ok, owner);
    // What a message says (an address, a path, a reason) can be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
  }
  bool Question(QWidget* owner, const QString& title, const QString& text) override {
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  // Every caption but the last gets AcceptRole and the last RejectRole. For {"Save", "Discard",
  // "Cancel"}, Escape and closing the box both count as "Cancel", so the result is 2.
  int Choose(QWidget* owner, const QString& title, const QString& text,
             const QStringList& buttons) override {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    QList<QAbstractButton*> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
      const bool last = i + 1 == buttons.size();
      added.append(
          box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!added.isEmpty()) {
      box.setEscapeButton(added.last());
      // addButton with a caption creates a QPushButton, so the cast finds it.
      box.setDefaultButton(qobject_cast<QPushButton*>(added.last()));
    }
    box.exec();
    const qsizetype chosen = added.indexOf(box.clickedButton());
    // When the clicked button is none of the added ones, the last index is returned. With no
    // captions this gives -1.
    return static_cast<int>(chosen >= 0 ? chosen : added.size() - 1);
  }
  QString OpenFile(QWidget* owner, const QString& title, const QString& filter,
                   const QString& folder) override {
    // Qt takes the start folder before the filter, the reverse of this interface's order.
    return QFileDialog::getOpenFileName(owner, title, folder, filter);
  }
  QStringList OpenFiles(QWidget* owner, const QString& title, const QString& filter) override {
    return QFileDialog::getOpenFileNames(owner, title, QString(), filter);
  }
  QString SaveFile(QWidget* owner, const QString& title, const QString& suggestedName,
                   const QString& filter) override {
    // The suggested name goes in Qt's directory argument, so it may be a bare file name or a path
    // to start in.
    return QFileDialog::getSaveFileName(owner, title, suggestedName, filter);
  }
  QString ChooseFolder(QWidget* owner, const QString& title) override {
    return QFileDialog::getExistingDirectory(owner, title);
  }
  bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
  bool ShowFolder(const QString& path) override {
    // A file: URL lets the desktop open the folder itself rather than treat the path as a web
    // address.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
  void SetClipboardText(const QString& text) override { QApplication::clipboard()->setText(text); }

 private:
  // Error maps to Qt's Critical icon; None, and any value outside the enum, fall through to
  // NoIcon.
  static QMessageBox::Icon ToQtIcon(PromptIcon icon) {
    switch (icon) {
      case PromptIcon::Information:
        return QMessageBox::Information;
      case PromptIcon::Warning:
        return QMessageBox::Warning;
      case PromptIcon::Error:
        return QMessageBox::Critical;
      case PromptIcon::Question:
        return QMessageBox::Question;
      case PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
  }
};

std::unique_ptr<Prompts>& Installed() {
  static std::unique_ptr<Prompts> current = MakeQtPrompts();
  return current;
}

}  // namespace

std::unique_ptr<Prompts> MakeQtPrompts() { return std::make_unique<QtPrompts>(); }

// A reference kept across InstallPrompts refers to the replaced object, which lives only as long
// as the caller keeps the returned pointer.
Prompts& prompts() { return *Installed(); }

std::unique_ptr<Prompts> InstallPrompts(std::unique_ptr<Prompts> p) {
  // After the swap, p holds the previous implementation, so a test can install its fake and later
  // put the returned one back.
  std::swap(Installed(), p);
  return p;
}

}  // namespace ombrix
