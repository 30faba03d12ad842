// The screen boundary: GBK text in, QString out, and back.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ombrix {

QString ToQString(std::string_view gbk);
std::string FromQString(const QString& text);

// A caption or name written in the source (UTF-8) as a QString.
inline QString Utf8(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace ombrix
