// Qt's own texts (the buttons and labels of message boxes, file, colour and
// font dialogs, the edit boxes' menus) in Chinese, like every other text.
#pragma once

#include <QString>

namespace ombrix {

// Installs Qt's simplified Chinese translation (qtbase_zh_CN) on the running
// application, whatever the user's locale, from Qt's translations folder
// (Debian's qt6-translations-l10n). Returns the file loaded, "" when there is
// none (Qt's texts then stay English).
QString InstallQtChinese();

}  // namespace ombrix
