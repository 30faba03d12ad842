// Whether a label shows its text as written, tags and all, rather than as
// markup: it must look exactly like a plain-text label with the same text in
// the same place.
#pragma once

#include <QImage>
#include <QLabel>
#include <memory>

namespace ombrix::testkit {

inline bool ShownLiterally(QLabel* label) {
  auto reference = std::make_unique<QLabel>(label->parentWidget());
  reference->setTextFormat(Qt::PlainText);
  reference->setText(label->text());
  reference->setAlignment(label->alignment());
  reference->setWordWrap(label->wordWrap());
  reference->setAutoFillBackground(label->autoFillBackground());
  reference->setGeometry(label->geometry());
  reference->show();
  const auto drawn = [](QLabel* l) {
    return l->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  };
  return drawn(label) == drawn(reference.get());
}

}  // namespace ombrix::testkit
