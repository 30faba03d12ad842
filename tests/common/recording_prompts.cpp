/*
 * A prompts implementation for tests that shows nothing. Each call appends a PromptRecord (kind,
 * title, text, owner, icon, buttons) to records and, where an answer is needed, takes it from the
 * front of a queue the test fills beforehand, falling back to a fixed answer when that queue is
 * empty. ScopedRecordingPrompts installs one through InstallPrompts for its lifetime, keeping a
 * plain pointer to it after handing it over, and reinstalls whatever InstallPrompts gave back when
 * it ends.
 */
#include "recording_prompts.h"

namespace ombrix::testkit {

void RecordingPrompts::Message(QWidget* owner, const QString& title, const QString& text,
                               PromptIcon icon) {
  records.push_back({QStringLiteral("message"), title, text, owner, icon, {}});
}

bool RecordingPrompts::Question(QWidget* owner, const QString& title, const QString& text) {
  records.push_back({QStringLiteral("question"), title, text, owner, PromptIcon::Question, {}});
  // An empty queue answers no.
  if (questionAnswers.empty()) return false;
  const bool answer = questionAnswers.front();
  questionAnswers.pop_front();
  return answer;
}

int RecordingPrompts::Choose(QWidget* owner, const QString& title, const QString& text,
                             const QStringList& buttons) {
  records.push_back({QStringLiteral("choice"), title, text, owner, PromptIcon::Question, buttons});
  // With no queued choice the last button's index is returned, e.g. 2 for three buttons, or -1
  // when there are none.
  if (choiceAnswers.empty()) return static_cast<int>(buttons.size()) - 1;
  const int answer = choiceAnswers.front();
  choiceAnswers.pop_front();
  return answer;
}

QString RecordingPrompts::OpenFile(QWidget* owner, const QString& title, const QString& filter,
                                   const QString& folder) {
  // The filter fills the text slot; the starting folder is kept apart in openFolders, one entry
  // per call.
  records.push_back({QStringLiteral("open"), title, filter, owner, PromptIcon::None, {}});
  openFolders.push_back(folder);
  // OpenFile, SaveFile and ChooseFolder all take from the one fileAnswers queue, in the order they
  // are called.
  if (fileAnswers.empty()) return {};
  QString answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

QStringList RecordingPrompts::OpenFiles(QWidget* owner, const QString& title,
                                        const QString& filter) {
  records.push_back({QStringLiteral("openMany"), title, filter, owner, PromptIcon::None, {}});
  if (filesAnswers.empty()) return {};
  QStringList answer = filesAnswers.front();
  filesAnswers.pop_front();
  return answer;
}

QString RecordingPrompts::SaveFile(QWidget* owner, const QString& title,
                                   const QString& suggestedName, const QString& filter) {
  // The suggested name and filter share the text slot, joined with '|', e.g. "a.txt|Text (*.txt)".
  records.push_back({QStringLiteral("save"),
                     title,
                     suggestedName + QLatin1Char('|') + filter,
                     owner,
                     PromptIcon::None,
                     {}});
  if (fileAnswers.empty()) return {};
  QString answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

QString RecordingPrompts::ChooseFolder(QWidget* owner, const QString& title) {
  records.push_back({QStringLiteral("chooseFolder"), title, {}, owner, PromptIcon::None, {}});
  if (fileAnswers.empty()) return {};
  QString answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

bool RecordingPrompts::OpenUrl(const QString& url) {
  // URL, folder and clipboard records carry no owner and no title; the text holds the argument.
  records.push_back({QStringLiteral("url"), {}, url, nullptr, PromptIcon::None, {}});
  return openUrlResult;
}

bool RecordingPrompts::ShowFolder(const QString& path) {
  records.push_back({QStringLiteral("folder"), {}, path, nullptr, PromptIcon::None, {}});
  return showFolderResult;
}

void RecordingPrompts::SetClipboardText(const QString& text) {
  records.push_back({QStringLiteral("clipboard"), {}, text, nullptr, PromptIcon::None, {}});
}

std::vector<PromptRecord> RecordingPrompts::OfKind(const QString& kind) const {
  std::vector<PromptRecord> out;
  // Matches keep the order in which they were recorded.
  for (const auto& r : records)
    if (r.kind == kind) out.push_back(r);
  return out;
}

ScopedRecordingPrompts::ScopedRecordingPrompts() {
  auto fake = std::make_unique<RecordingPrompts>();
  fake_ = fake.get();
  // Whatever InstallPrompts returns is held in previous_ and handed back when this object is
  // destroyed.
  previous_ = InstallPrompts(std::move(fake));
}

ScopedRecordingPrompts::~ScopedRecordingPrompts() { InstallPrompts(std::move(previous_)); }

}  // namespace ombrix::testkit
