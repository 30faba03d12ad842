// The one way from a worker thread to a window: a call queued on the window
// thread that finds out there whether the window still exists.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <utility>

namespace ombrix {

// Runs `action(*window)` on the window thread once the events queued before
// it are done, unless the window has gone by then; nothing without an
// application object. Callable from any thread.
template <class W, class F>
void PostTo(QPointer<W> window, F action) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [window = std::move(window), action = std::move(action)]() mutable {
        if (window) action(*window);
      },
      Qt::QueuedConnection);
}

// The same from the window's own thread (a QPointer is made here).
template <class W, class F>
void PostTo(W* window, F action) {
  PostTo(QPointer<W>(window), std::move(action));
}

}  // namespace ombrix
