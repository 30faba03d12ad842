// The screen boundary: GBK text in, QString out, and back.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ombrix {

QString ToQString(std::string_view gbk);
std::string FromQString(const QString& text);

}  // namespace ombrix
