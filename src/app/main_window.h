// The launcher: one button per tool, and the strip of flat buttons along the top.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>

#include "ui/tool_window.h"

class QPushButton;

namespace ombrix {

class FlatButton;

// The windows the launcher opens; a tool without a factory has its button disabled.
struct ToolSet {
  ToolFactory tts;        // 按钮1 "文字转语音"
  ToolFactory asr;        // 按钮2 "语音转文字"
  ToolFactory ocr;        // 按钮3 "图片转文字"
  ToolFactory translate;  // 按钮4 "有道翻译"
  ToolFactory converter;  // 按钮5 "音频转换"
  ToolFactory recorder;   // 按钮6 "录音机"
  ToolFactory about;      // 超级按钮1 "关于软件"
  ToolFactory feedback;   // 超级按钮2 "使用留言"
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(ToolSet tools, QWidget* parent = nullptr);

  // False when the creation steps opened another window instead (an update).
  bool ShowAtStart() const { return showAtStart_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void AddToolButton(QWidget* button, const ToolFactory& factory, size_t slot);

  ToolSet tools_;
  std::array<QPointer<QWidget>, 8> open_;
  bool showAtStart_ = true;
};

}  // namespace ombrix
