// Qt's own texts in Chinese: message box buttons and the file dialog, read
// off real dialogs on an X server. Dialogs are opened without blocking and
// closed from a timer.
#include "ui/qt_chinese.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

// "是(&Y)" and "&Open" both read as the words on the button.
QString Shown(QString text) {
  text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
  text.remove(QLatin1Char('&'));
  return text.trimmed();
}

class QtChineseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loaded_ = ombrix::InstallQtChinese(); }
  // Closes `dialog` from the event loop, as a user would, and waits for it.
  static void CloseSoon(QDialog* dialog) {
    QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
    EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 5000));
  }
  static inline QString loaded_;
};

TEST_F(QtChineseTest, LoadsQtsOwnChineseTranslation) {
  EXPECT_TRUE(loaded_.endsWith(QStringLiteral("qtbase_zh_CN.qm"))) << loaded_.toStdString();
  EXPECT_EQ(ombrix::InstallQtChinese(), loaded_) << "installed once";
}

TEST_F(QtChineseTest, AMessageBoxSpeaksChinese) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("提示信息"),
                  QStringLiteral("是否现在打开设置？"),
                  QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
  box.open();
  ASSERT_TRUE(QTest::qWaitFor([&box] { return box.isVisible(); }, 5000));
  const struct {
    QMessageBox::StandardButton button;
    const char* shown;
  } expected[] = {{QMessageBox::Ok, "确定"},
                  {QMessageBox::Cancel, "取消"},
                  {QMessageBox::Yes, "是"},
                  {QMessageBox::No, "否"}};
  for (const auto& e : expected) {
    QAbstractButton* button = box.button(e.button);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(Shown(button->text()), QString::fromUtf8(e.shown)) << button->text().toStdString();
  }
  CloseSoon(&box);
}

TEST_F(QtChineseTest, AFileDialogSpeaksChinese) {
  QFileDialog dialog(nullptr, QStringLiteral("选择图片"));
  // Qt's own dialog, the one a desktop without a native one gets.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.open();
  ASSERT_TRUE(QTest::qWaitFor([&dialog] { return dialog.isVisible(); }, 5000));
  auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
  auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  ASSERT_TRUE(fileName && lookIn && buttons);
  EXPECT_TRUE(Shown(fileName->text()).startsWith(QStringLiteral("文件名")))
      << fileName->text().toStdString();
  EXPECT_FALSE(Shown(lookIn->text()).contains(QStringLiteral("Look")))
      << lookIn->text().toStdString();
  EXPECT_EQ(Shown(buttons->button(QDialogButtonBox::Open)->text()), QStringLiteral("打开"));
  EXPECT_EQ(Shown(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("取消"));
  CloseSoon(&dialog);
}

}  // namespace
