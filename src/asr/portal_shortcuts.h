// Global shortcuts through the desktop portal
// (org.freedesktop.portal.GlobalShortcuts): where the display server keeps
// key grabs from us (Wayland), the desktop itself watches the keys and tells
// us when one of ours is pressed. The desktop decides the actual keys: ours
// are only preferences, and it may ask the user first.
#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "ui/portal_request.h"

namespace ombrix {

// One entry of the portal's shortcut lists (D-Bus "(sa{sv})").
struct PortalShortcutEntry {
  QString id;
  QVariantMap properties;
};

class PortalShortcuts : public QObject {
  Q_OBJECT
 public:
  struct Shortcut {
    QString id;
    QString description;       // shown by the desktop
    QString preferredTrigger;  // "Home", "CTRL+F2": a wish, the desktop decides
  };
  enum class Problem {
    Missing,   // no portal, or one without global shortcuts
    Refused,   // the desktop or the user said no
    NoAnswer,  // no answer within the limit
  };

  explicit PortalShortcuts(QObject* parent = nullptr);
  // Closes the session: the desktop forgets the keys for this run.
  ~PortalShortcuts() override;

  // Opens a session and binds `shortcuts`; Bound or Failed follows once.
  void Bind(const QList<Shortcut>& shortcuts);
  void SetAnswerLimit(int milliseconds) { answerLimitMs_ = milliseconds; }

 Q_SIGNALS:
  // Each shortcut's id with the desktop's description of its trigger (empty
  // when the desktop gave none).
  void Bound(const QMap<QString, QString>& triggers);
  void Failed(ombrix::PortalShortcuts::Problem problem, const QString& detail);
  void Activated(const QString& id);

 private Q_SLOTS:
  void OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);

 private:
  void OnSession(uint code, const QVariantMap& results);
  void OnBound(uint code, const QVariantMap& results);
  void OnFailed(PortalRequest::Failure failure, const QString& detail);
  void Fail(Problem problem, const QString& detail);
  PortalRequest* NewRequest();

  QList<Shortcut> wanted_;
  QString session_;
  bool listening_ = false;
  bool finished_ = false;
  int answerLimitMs_ = 300000;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry);

}  // namespace ombrix

Q_DECLARE_METATYPE(ombrix::PortalShortcutEntry)
