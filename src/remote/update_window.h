// "软件更新": shown in the launcher's place when a newer version is published.
// Closing it ends the run; the cache folder stays for the next start.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "remote/admin_info.h"

class QLabel;
class QPushButton;

namespace ombrix {

class UpdateWindow : public QWidget {
  Q_OBJECT
 public:
  // `endProgram` runs when the window closes; by default the event loop quits
  // without the launcher's close steps.
  explicit UpdateWindow(const AdminInfo& info, std::function<void()> endProgram = {});

  // Shows the window, then tells the user when there is nothing to download.
  void Start();

  const std::vector<std::string>& DownloadList() const { return downloadList_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OpenDownload(size_t index);
  void TellAddressError();

  std::string addresses_;
  std::vector<std::string> downloadList_;
  std::function<void()> endProgram_;
  QLabel* notes_;
  QPushButton* baidu_;
  QPushButton* lanzou_;
};

// The update window's notes: one line per piece of the "|"-separated text.
QString UpdateNotesCaption(const std::string& gbkNotes);
// What the window says when there is no download address, with the
// operators' contact: "QQ：" before a bare number, a named contact as it is.
QString AddressErrorText(const QString& contact);

}  // namespace ombrix
