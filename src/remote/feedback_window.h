// "使用留言": leave a message with a contact, and read the messages so far.
#pragma once

#include <string>

#include "switching.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace ombrix {

class FeedbackListModel;

class FeedbackWindow : public ToolWindow {
  Q_OBJECT
 public:
  // `storeAddress`: raw address of the feedback store (GBK, from the admin document).
  explicit FeedbackWindow(std::string storeAddress);

  // Reads the store again and shows every entry, numbered from 1.
  void FillFeedbackList();
  // The handler of "提交".
  void SubmitFeedback();

 private:
  void OnContactChanged();
  void Tell(const QString& text);

  std::string storeAddress_;
  QLineEdit* contact_;
  QPlainTextEdit* message_;
  QPushButton* submit_;
  QLabel* outcome_;
  QTreeView* list_;
  FeedbackListModel* rows_;
};

}  // namespace ombrix
