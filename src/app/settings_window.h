// "设置": every setting of the programs, grouped by tool, written back to the
// same INI file the programs read.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/settings_catalog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTabWidget;

namespace ombrix {

class TransferCancel;

class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  // A window of its own over `owner` (which it keeps from being used while it
  // is open), deleted when closed.
  explicit SettingsWindow(QWidget* owner = nullptr);
  // Stops the "测试" requests still running and waits for them.
  ~SettingsWindow() override;

  // Shows the tab of `settingName` and puts the focus in its field.
  void GoTo(const char* settingName);
  // Writes every changed value into the settings file. False, after telling
  // the user why, when a value is refused or the file cannot be written; the
  // file is then as it was and the window keeps what was typed.
  bool Save();
  // Whether a field differs from what the file held when the window opened.
  bool HasChanges() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Field {
    const SettingEntry* entry = nullptr;
    QLineEdit* edit = nullptr;
    QString original;  // what the file held
    bool fromEnvironment = false;
    int tab = 0;
  };
  struct Check;

  QWidget* AddGroup(const char* group);
  void AddField(const SettingEntry& entry, QWidget* page, int tab);
  void Choose(Field& field);
  QString Refusal(const Field& field) const;
  static bool Changed(const Field& field);
  Field* FindField(const char* name);
  QString FieldValue(const char* name) const;
  void Tell(const QString& text);
  void RunCheck(const char* group, std::function<QString(TransferCancel&)> work);
  void TestTranslation();
  void TestOcrService();
  void TestAdminDocument();

  std::string path_;
  bool readable_ = true;
  bool discard_ = false;
  QTabWidget* tabs_ = nullptr;
  std::vector<QScrollArea*> pages_;
  std::vector<Field> fields_;
  QLabel* status_ = nullptr;
  QPushButton* save_ = nullptr;
  std::vector<std::unique_ptr<Check>> checks_;
};

// Opens the settings window over `parent` at `settingName`, or brings the one
// already open forward and moves it there (OpenSettings of settings_opener.h).
void ShowSettingsWindow(QWidget* parent, const char* settingName);
// Makes OpenSettings show this window.
void InstallSettingsWindow();

}  // namespace ombrix
