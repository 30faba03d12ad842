// "使用留言": leave a message with a contact, and read the messages so far.
#pragma once

#include <string>

#include "ui/tool_window.h"
#include "ui/window_request.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace ombrix {

class FeedbackListModel;
struct FeedbackSubmission;

class FeedbackWindow : public ToolWindow {
  Q_OBJECT
 public:
  // `storeAddress`: raw address of the feedback store (GBK, from the admin document).
  explicit FeedbackWindow(std::string storeAddress);

  // Empties the list, reads the store again off the window thread and then
  // shows every entry, numbered from 1.
  void FillFeedbackList();
  // The handler of "提交": the checks at once, the submission off the window
  // thread with "提交" off until its outcome is shown.
  void SubmitFeedback();
  // The list is being read or a submission is under way.
  bool Busy() const { return listRequest_.Running() || submitRequest_.Running(); }

 Q_SIGNALS:
  // The list shows what the store held (nothing when it could not be read).
  void ListFilled();

 protected:
  void OnClosing() override;

 private:
  void OnContactChanged();
  void Tell(const QString& text);
  void Submitted(const FeedbackSubmission& outcome);
  void ShowBusy();

  std::string storeAddress_;
  QLineEdit* contact_;
  QPlainTextEdit* message_;
  QPushButton* submit_;
  QLabel* outcome_;
  QTreeView* list_;
  FeedbackListModel* rows_;
  WindowRequest listRequest_;
  WindowRequest submitRequest_;
};

}  // namespace ombrix
