// A Prompts implementation for window tests: records every prompt and answers
// from scripted queues (or a default), never blocking.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

#include "ui/prompts.h"

namespace ombrix::testkit {

struct PromptRecord {
  QString kind;  // "message", "question", "choice", "open", "openMany", "save", "chooseFolder",
                 // "url", "folder", "clipboard"
  QString title;
  QString text;  // message text, dialog filter, address, folder or clipboard text
  QWidget* owner = nullptr;
  PromptIcon icon = PromptIcon::None;
  QStringList buttons;  // a choice's buttons
};

class RecordingPrompts final : public Prompts {
 public:
  void Message(QWidget* owner, const QString& title, const QString& text, PromptIcon icon) override;
  bool Question(QWidget* owner, const QString& title, const QString& text) override;
  int Choose(QWidget* owner, const QString& title, const QString& text,
             const QStringList& buttons) override;
  QString OpenFile(QWidget* owner, const QString& title, const QString& filter,
                   const QString& folder = QString()) override;
  QStringList OpenFiles(QWidget* owner, const QString& title, const QString& filter) override;
  QString SaveFile(QWidget* owner, const QString& title, const QString& suggestedName,
                   const QString& filter) override;
  QString ChooseFolder(QWidget* owner, const QString& title) override;
  bool OpenUrl(const QString& url) override;
  bool ShowFolder(const QString& path) override;
  void SetClipboardText(const QString& text) override;

  // Scripted answers, used in order; when a queue is empty the default applies
  // (no / the last button, as Escape would / cancelled / success).
  std::deque<bool> questionAnswers;
  std::deque<int> choiceAnswers;    // button indexes
  std::deque<QString> fileAnswers;  // also answers ChooseFolder
  std::deque<QStringList> filesAnswers;
  bool openUrlResult = true;
  bool showFolderResult = true;

  std::vector<PromptRecord> records;
  std::vector<QString> openFolders;  // where each OpenFile dialog started, in order
  std::vector<PromptRecord> OfKind(const QString& kind) const;
};

// Installs a RecordingPrompts for the lifetime of the guard, restoring the previous one.
class ScopedRecordingPrompts {
 public:
  ScopedRecordingPrompts();
  ~ScopedRecordingPrompts();
  RecordingPrompts* operator->() { return fake_; }
  RecordingPrompts& operator*() { return *fake_; }

 private:
  RecordingPrompts* fake_;
  std::unique_ptr<Prompts> previous_;
};

}  // namespace ombrix::testkit
