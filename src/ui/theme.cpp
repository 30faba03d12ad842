/*
 * Builds one application-wide Qt style sheet and sets it on the application.
 */
#include "ui/theme.h"

#include <QApplication>

namespace ombrix {

QString ThemedStyleSheet() {
  // "QToolButton:hover" is more specific than the plain "QToolButton" rule, so a tool button has a
  // transparent border until hovered. The ":focus" rules likewise outrank the shared frame colour
  // for each control listed.
  return QStringLiteral(
      "QPushButton, QToolButton:hover, QLineEdit, QTextEdit, QPlainTextEdit, QComboBox,"
      " QListWidget, QListView, QTreeWidget, QTableWidget, QSpinBox, QGroupBox {"
      " border: 1px solid rgb(164, 185, 127); }"
      "QPushButton { border-radius: 3px; padding: 2px 6px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfdf7, stop:1 #e4ecd6); }"
      "QPushButton:hover { background: #eef4e2; }"
      "QPushButton:pressed { background: #d6e2c2; }"
      "QPushButton:disabled { color: #9a9a9a; border-color: #c8d2b8; }"
      "QToolButton { border: 1px solid transparent; padding: 1px; }"
      "QToolButton:pressed { background: #d6e2c2; }"
      "QGroupBox { margin-top: 8px; padding-top: 4px; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 2px; }"
      // The keyboard's place: with their frames drawn here, the style draws
      // no focus of its own on these (a flat button none at all).
      "QPushButton:focus, QToolButton:focus, QLineEdit:focus, QTextEdit:focus,"
      " QPlainTextEdit:focus, QComboBox:focus, QListWidget:focus, QListView:focus,"
      " QTreeView:focus, QTableWidget:focus, QSpinBox:focus {"
      " border: 1px solid rgb(64, 96, 24); }"
      "QToolButton:focus:!pressed { background: #eef4e2; }");
}

// This needs an application object to exist already. Calling it again replaces the whole sheet
// rather than adding to it.
void ApplyThemedLook() { qApp->setStyleSheet(ThemedStyleSheet()); }

}  // namespace ombrix
