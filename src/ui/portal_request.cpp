/*
 * Runs one portal request from call to outcome. Send subscribes to the Response signal at the path
 * derived from the bus's unique name and the token, starts a single-shot deadline and sends the
 * call without waiting for it. OnCalled then either moves the subscription to the path the portal
 * returned or turns an error reply into Missing or Rejected. The timer turns silence into
 * NoAnswer. Whichever of OnResponse or Fail runs first sets done_, drops the subscription and
 * stops the timer, so any later arrival is ignored and only one signal is emitted.
 */
#include "ui/portal_request.h"

#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QTimer>

namespace ombrix {

namespace {

constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";

// Errors that mean nobody there can take the request, as opposed to a portal
// that took it and said no.
bool MeansMissing(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::NoNetwork:
      return true;
    default:
      break;
  }
  const QString name = error.name();
  return name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         name == QLatin1String("org.freedesktop.DBus.Error.Spawn.ServiceNotFound") ||
         name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
}

}  // namespace

QString PortalRequestPath(const QString& uniqueName, const QString& token) {
  QString sender = uniqueName;
  // Example: ":1.42" becomes "1_42", giving
  // "/org/freedesktop/portal/desktop/request/1_42/<token>".
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QString NewPortalToken() {
  // The counter keeps tokens from this process apart even when the random part, the low 24 bits of
  // one draw, repeats.
  static quint32 count = 0;
  return QStringLiteral("ombrix_%1_%2")
      .arg(++count)
      .arg(QRandomGenerator::global()->generate() & 0xFFFFFF);
}

QDBusMessage PortalCall(const char* interface, const char* method, const QVariantList& arguments) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                     QLatin1String(interface), QLatin1String(method));
  call.setArguments(arguments);
  return call;
}

PortalRequest::PortalRequest(QObject* parent)
    : QObject(parent), bus_(QDBusConnection::sessionBus()) {}

PortalRequest::~PortalRequest() { StopListening(); }

void PortalRequest::Send(const QDBusMessage& call, const QString& token, int answerLimitMs) {
  if (!bus_.isConnected()) {
    const QString detail = bus_.lastError().message();
    // Reported from the event loop, as every other outcome is.
    QMetaObject::invokeMethod(
        this, [this, detail] { Fail(Failure::Missing, detail); }, Qt::QueuedConnection);
    return;
  }
  Listen(PortalRequestPath(bus_.baseService(), token));
  // The deadline starts before the call goes out, so the limit covers both the call's own reply
  // and the later Response.
  deadline_ = new QTimer(this);
  deadline_->setSingleShot(true);
  connect(deadline_, &QTimer::timeout, this,
          [this] { Fail(Failure::NoAnswer, QStringLiteral("no answer from the portal")); });
  deadline_->start(answerLimitMs);
  // The call returns at once; its reply arrives later in OnCalled.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalRequest::OnCalled);
}

void PortalRequest::OnCalled(QDBusPendingCallWatcher* call) {
  // deleteLater, because this runs inside the watcher's own finished signal.
  call->deleteLater();
  // A Response or the deadline may already have settled the request before the call's reply
  // arrives.
  if (done_) return;
  const QDBusPendingReply<QDBusObjectPath> reply = *call;
  if (reply.isError()) {
    const QDBusError error = reply.error();
    Fail(MeansMissing(error) ? Failure::Missing : Failure::Rejected,
         error.name() + QStringLiteral(": ") + error.message());
    return;
  }
  // Portals older than the token scheme answer on a path of their choosing.
  const QString path = reply.value().path();
  // When the returned path is the one derived from the token, the subscription made in Send stays
  // as it is.
  if (path != path_) {
    StopListening();
    Listen(path);
  }
}

bool PortalRequest::Listen(const QString& path) {
  path_ = path;
  return bus_.connect(QLatin1String(kPortalService), path_, QLatin1String(kRequestInterface),
                      QStringLiteral("Response"), this, SLOT(OnResponse(uint, QVariantMap)));
}

void PortalRequest::StopListening() {
  // An empty path means no subscription is held, for example after a failure or before Send.
  if (path_.isEmpty()) return;
  bus_.disconnect(QLatin1String(kPortalService), path_, QLatin1String(kRequestInterface),
                  QStringLiteral("Response"), this, SLOT(OnResponse(uint, QVariantMap)));
  path_.clear();
}

void PortalRequest::OnResponse(uint code, const QVariantMap& results) {
  if (done_) return;
  done_ = true;
  StopListening();
  // deadline_ stays null when Send found no bus connection.
  if (deadline_) deadline_->stop();
  Q_EMIT Answered(code, results);
}

void PortalRequest::Fail(Failure failure, const QString& detail) {
  if (done_) return;
  done_ = true;
  StopListening();
  if (deadline_) deadline_->stop();
  Q_EMIT Failed(failure, detail);
}

}  // namespace ombrix
