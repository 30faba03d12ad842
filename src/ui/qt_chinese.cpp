#include "ui/qt_chinese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace ombrix {

QString InstallQtChinese() {
  // Owned by the application, so it goes with it.
  static QPointer<QTranslator> installed;
  if (installed) return installed->filePath();
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return {};
  }
  installed = translator;
  // Dates and numbers in the dialogs follow the same language.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  return translator->filePath();
}

}  // namespace ombrix
