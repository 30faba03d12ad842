/*
 * Lets the "添加文件" dialog keep file names that contain a double quote. Wavmp3Prompts owns a base
 * Prompts and forwards every call to it except OpenFiles, which runs FileDialog in ExistingFiles
 * mode. When that dialog is accepted with quotes in its name field, FileDialog splits the field
 * with SplitQuotedNames against the files listed in the dialog's folder. It keeps the resulting
 * absolute paths in chosen_, and Chosen returns those instead of selectedFiles.
 */
#include "wavmp3/file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <algorithm>

namespace ombrix {

namespace {

// Qt's file dialog, except that a list of quoted names in its name field is
// read with SplitQuotedNames.
class FileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  // The files chosen, once accepted.
  QStringList Chosen() const { return chosen_.isEmpty() ? selectedFiles() : chosen_; }

  void accept() override {
    // The dialog's own widgets only: a desktop's dialog hands over whole names.
    const auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // Any other mode, or a field without quotes, takes Qt's usual path. So does text that
    // SplitQuotedNames cannot read, because its empty result falls through to QFileDialog::accept.
    if (fileMode() == ExistingFiles && field && field->text().contains(QLatin1Char('"'))) {
      const QDir folder = directory();
      const QStringList names = SplitQuotedNames(
          field->text(),
          folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
      if (!names.isEmpty()) {
        chosen_.clear();
        for (const QString& name : names) chosen_ << folder.absoluteFilePath(name);
        // QDialog::accept closes the dialog without running QFileDialog::accept, whose own reading
        // of the field is what would split a quoted name.
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  // Stays empty until accept reads the field itself; until then Chosen falls back to
  // selectedFiles.
  QStringList chosen_;
};

class Wavmp3Prompts final : public Prompts {
 public:
  explicit Wavmp3Prompts(std::unique_ptr<Prompts> base) : base_(std::move(base)) {}

  QStringList OpenFiles(QWidget* owner, const QString& title, const QString& filter) override {
    FileDialog dialog(owner, title, QString(), filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // A cancelled dialog gives an empty list, which Form1 treats as nothing chosen.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.Chosen();
  }

  void Message(QWidget* owner, const QString& title, const QString& text,
               PromptIcon icon) override {
    base_->Message(owner, title, text, icon);
  }
  bool Question(QWidget* owner, const QString& title, const QString& text) override {
    return base_->Question(owner, title, text);
  }
  int Choose(QWidget* owner, const QString& title, const QString& text,
             const QStringList& buttons) override {
    return base_->Choose(owner, title, text, buttons);
  }
  QString OpenFile(QWidget* owner, const QString& title, const QString& filter,
                   const QString& folder) override {
    return base_->OpenFile(owner, title, filter, folder);
  }
  QString SaveFile(QWidget* owner, const QString& title, const QString& suggestedName,
                   const QString& filter) override {
    return base_->SaveFile(owner, title, suggestedName, filter);
  }
  QString ChooseFolder(QWidget* owner, const QString& title) override {
    return base_->ChooseFolder(owner, title);
  }
  bool OpenUrl(const QString& url) override { return base_->OpenUrl(url); }
  bool ShowFolder(const QString& path) override { return base_->ShowFolder(path); }
  void SetClipboardText(const QString& text) override { base_->SetClipboardText(text); }

 private:
  std::unique_ptr<Prompts> base_;
};

}  // namespace

QStringList SplitQuotedNames(const QString& text, const QStringList& existing) {
  // The longest name first: of "a" and "a" "b", the one that reads further wins.
  QStringList names = existing;
  std::stable_sort(names.begin(), names.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  QStringList result;
  const qsizetype size = text.size();
  qsizetype at = 0;
  for (;;) {
    while (at < size && text.at(at).isSpace()) ++at;
    if (at == size) break;
    // Anything other than spaces between names, or a name without an opening quote, makes the
    // whole field unreadable.
    if (text.at(at) != QLatin1Char('"')) return {};
    bool found = false;
    for (const QString& name : names) {
      const qsizetype close = at + 1 + name.size();
      // An empty name would match a bare pair of quotes. A close at or past the end leaves no room
      // for the closing quote.
      if (name.isEmpty() || close >= size || text.at(close) != QLatin1Char('"')) continue;
      // A quote followed by anything but a space or the end lies inside a longer name. Example:
      // with a.wav and say "hi".wav in the folder, the field "a.wav" "say "hi".wav" is read like
      // this. At the first quote, the longer name's close lands on the quote before hi; h follows
      // it, so a.wav is taken. At the second quote, say "hi".wav fits and ends the text.
      if (close + 1 < size && !text.at(close + 1).isSpace()) continue;
      if (QStringView(text).mid(at + 1, name.size()) != name) continue;
      result << name;
      at = close + 1;
      found = true;
      break;
    }
    if (!found) return {};
  }
  // Empty or all-space text also gives an empty list.
  return result;
}

std::unique_ptr<Prompts> MakeWavmp3Prompts(std::unique_ptr<Prompts> base) {
  return std::make_unique<Wavmp3Prompts>(std::move(base));
}

}  // namespace ombrix
