// Finding a window's controls by object name, as the window tests drive them.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <string>

namespace ombrix::testkit {

// The descendant of `parent` named `name` (UTF-8), or nullptr.
template <class T = QWidget>
T* Find(const QObject* parent, const char* name) {
  return parent->findChild<T*>(QString::fromUtf8(name));
}

template <class T = QWidget>
T* Find(const QObject* parent, const std::string& name) {
  return Find<T>(parent, name.c_str());
}

}  // namespace ombrix::testkit
