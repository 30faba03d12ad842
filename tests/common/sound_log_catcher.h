// Lines of the sound debug log ("ombrix.sound") while it is on, caught for
// one test: the log is switched on for as long as a catcher lives.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <string_view>

namespace ombrix::testkit {

class SoundLogCatcher {
 public:
  SoundLogCatcher() {
    QLoggingCategory::setFilterRules(QStringLiteral("ombrix.sound.debug=true"));
    previous_ = qInstallMessageHandler(&Catch);
  }
  ~SoundLogCatcher() {
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
    lines.clear();
  }
  SoundLogCatcher(const SoundLogCatcher&) = delete;
  SoundLogCatcher& operator=(const SoundLogCatcher&) = delete;

  static inline QStringList lines;

  // Every line caught, in one text.
  static QString Joined() { return lines.join(QStringLiteral(" | ")); }

 private:
  static void Catch(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (context.category != nullptr && std::string_view(context.category) == "ombrix.sound") {
      lines << text;
    }
  }
  QtMessageHandler previous_ = nullptr;
};

}  // namespace ombrix::testkit
