/*
 * Drives the portal's GlobalShortcuts sequence on the session bus. Bind sends CreateSession;
 * OnSession keeps the session handle, subscribes to Activated and sends BindShortcuts; OnBound
 * reports each wanted id with its trigger through Bound. Each step is a self-deleting
 * PortalRequest whose failures go to OnFailed, and finished_ lets only the first of Bound or
 * Failed be emitted. While the session lives, OnActivated forwards presses of our own ids in our
 * own session, and the destructor drops the subscription and closes the session.
 */
#include "asr/portal_shortcuts.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace ombrix {

namespace {

constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";

void RegisterTypes() {
  // The static's initializer runs once, so the D-Bus marshalling of the entry type and of its list
  // is registered at the first construction only, before any call carries them.
  static const bool once = [] {
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
    return true;
  }();
  (void)once;
}

// Older portals give the session handle as a string, newer ones as a path.
QString SessionHandle(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return value.value<QDBusObjectPath>().path();
  return value.toString();
}

QList<PortalShortcutEntry> Entries(const QVariant& value) {
  QList<PortalShortcutEntry> entries;
  // A value that is not a D-Bus argument gives an empty list, which leaves every trigger empty in
  // OnBound.
  if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> entries;
  return entries;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
  // Written as a structure of a string and a variant map, the portal's (sa{sv}); operator>> reads
  // the fields in the same order.
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

PortalShortcuts::PortalShortcuts(QObject* parent) : QObject(parent) { RegisterTypes(); }

PortalShortcuts::~PortalShortcuts() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Only a subscription that succeeded is removed, and the match needs the same signal and slot
  // signature that OnSession connected.
  if (listening_) {
    bus.disconnect(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                   QLatin1String(kInterface), QStringLiteral("Activated"), this,
                   SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  }
  // Close is sent without waiting for a reply, as the object is going away.
  if (!session_.isEmpty()) {
    bus.send(QDBusMessage::createMethodCall(QLatin1String(kPortalService), session_,
                                            QStringLiteral("org.freedesktop.portal.Session"),
                                            QStringLiteral("Close")));
  }
}

PortalRequest* PortalShortcuts::NewRequest() {
  // Each request is parented to this object, passes its failure to OnFailed and deletes itself
  // once it has answered or failed. The caller connects Answered to the next step.
  auto* request = new PortalRequest(this);
  connect(request, &PortalRequest::Failed, this, &PortalShortcuts::OnFailed);
  connect(request, &PortalRequest::Answered, request, &QObject::deleteLater);
  connect(request, &PortalRequest::Failed, request, &QObject::deleteLater);
  return request;
}

void PortalShortcuts::Bind(const QList<Shortcut>& shortcuts) {
  // A second Bind after one has started, or an empty list, does nothing.
  if (!wanted_.isEmpty() || shortcuts.isEmpty()) return;
  wanted_ = shortcuts;
  PortalRequest* request = NewRequest();
  connect(request, &PortalRequest::Answered, this, &PortalShortcuts::OnSession);
  // The handle token goes both into the options and to Send, and the session gets a token of its
  // own.
  const QString token = NewPortalToken();
  const QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("session_handle_token"), NewPortalToken()}};
  request->Send(PortalCall(kInterface, "CreateSession", {options}), token, answerLimitMs_);
}

void PortalShortcuts::OnSession(uint code, const QVariantMap& results) {
  // Any nonzero response code is reported as Refused, with the code in the detail.
  if (code != 0) {
    Fail(Problem::Refused, QStringLiteral("CreateSession: response %1").arg(code));
    return;
  }
  session_ = SessionHandle(results.value(QStringLiteral("session_handle")));
  if (session_.isEmpty()) {
    Fail(Problem::Refused, QStringLiteral("CreateSession: no session handle"));
    return;
  }
  // Presses may come as soon as the keys are bound.
  listening_ = QDBusConnection::sessionBus().connect(
      QLatin1String(kPortalService), QLatin1String(kPortalPath), QLatin1String(kInterface),
      QStringLiteral("Activated"), this,
      SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

  // Each wanted shortcut becomes an entry with its description and, only when one is set, its
  // preferred trigger.
  QList<PortalShortcutEntry> entries;
  for (const Shortcut& s : wanted_) {
    QVariantMap properties{{QStringLiteral("description"), s.description}};
    if (!s.preferredTrigger.isEmpty())
      properties.insert(QStringLiteral("preferred_trigger"), s.preferredTrigger);
    entries.append({s.id, properties});
  }
  PortalRequest* request = NewRequest();
  connect(request, &PortalRequest::Answered, this, &PortalShortcuts::OnBound);
  const QString token = NewPortalToken();
  // The arguments are the session path, the entries, an empty parent-window string, and options
  // carrying a fresh handle token.
  request->Send(
      PortalCall(kInterface, "BindShortcuts",
                 {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(entries),
                  QString(), QVariantMap{{QStringLiteral("handle_token"), token}}}),
      token, answerLimitMs_);
}

void PortalShortcuts::OnBound(uint code, const QVariantMap& results) {
  if (code != 0) {
    Fail(Problem::Refused, QStringLiteral("BindShortcuts: response %1").arg(code));
    return;
  }
  QMap<QString, QString> triggers;
  // Every wanted id starts with an empty trigger, so Bound always lists all of them even when the
  // portal reports fewer. Ids the portal returns that were not asked for are ignored.
  for (const Shortcut& s : wanted_) triggers.insert(s.id, QString());
  for (const PortalShortcutEntry& entry : Entries(results.value(QStringLiteral("shortcuts")))) {
    if (triggers.contains(entry.id))
      triggers[entry.id] = entry.properties.value(QStringLiteral("trigger_description")).toString();
  }
  // If a failure has already been reported, this result is dropped.
  if (finished_) return;
  finished_ = true;
  Q_EMIT Bound(triggers);
}

void PortalShortcuts::OnFailed(PortalRequest::Failure failure, const QString& detail) {
  // Each request failure maps one to one onto a Problem.
  switch (failure) {
    case PortalRequest::Failure::Missing:
      Fail(Problem::Missing, detail);
      break;
    case PortalRequest::Failure::Rejected:
      Fail(Problem::Refused, detail);
      break;
    case PortalRequest::Failure::NoAnswer:
      Fail(Problem::NoAnswer, detail);
      break;
  }
}

void PortalShortcuts::Fail(Problem problem, const QString& detail) {
  // The first outcome wins: a later failure, or a Bound after Failed, emits nothing.
  if (finished_) return;
  finished_ = true;
  Q_EMIT Failed(problem, detail);
}

void PortalShortcuts::OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                  const QVariantMap&) {
  // The signal goes to every client of the portal: only our session's count.
  if (session.path() != session_) return;
  // Only ids we asked to bind are passed on.
  for (const Shortcut& s : wanted_)
    if (s.id == id) Q_EMIT Activated(id);
}

}  // namespace ombrix
