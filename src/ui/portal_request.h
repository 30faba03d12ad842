// One request to a desktop portal (org.freedesktop.portal.* on the session
// bus). A portal method returns at once with the path of a Request object and
// answers later with that object's Response signal; the path follows from the
// caller's bus name and a token the caller chooses, so the answer is listened
// for before the call goes out and cannot be missed.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusPendingCallWatcher;
class QTimer;

namespace ombrix {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// The object path where the portal answers a request made with `token` by the
// connection whose unique name is `uniqueName` (":1.42").
QString PortalRequestPath(const QString& uniqueName, const QString& token);

// A fresh token for a request or a session: letters, digits and underscores.
QString NewPortalToken();

// A portal method call for `interface`.`method` with `arguments`.
QDBusMessage PortalCall(const char* interface, const char* method, const QVariantList& arguments);

class PortalRequest : public QObject {
  Q_OBJECT
 public:
  enum class Failure {
    Missing,   // no session bus, no portal, or a portal without this interface
    Rejected,  // the portal answered the call itself with an error
    NoAnswer,  // no Response within the limit
  };

  explicit PortalRequest(QObject* parent = nullptr);
  ~PortalRequest() override;

  // Sends `call`, whose options must carry "handle_token" = `token`. Exactly
  // one of Answered or Failed follows, never from inside Send().
  void Send(const QDBusMessage& call, const QString& token, int answerLimitMs);

 Q_SIGNALS:
  // The Response signal: 0 success, 1 cancelled by the user, 2 anything else.
  void Answered(uint code, const QVariantMap& results);
  void Failed(ombrix::PortalRequest::Failure failure, const QString& detail);

 private Q_SLOTS:
  void OnResponse(uint code, const QVariantMap& results);

 private:
  void OnCalled(QDBusPendingCallWatcher* call);
  bool Listen(const QString& path);
  void StopListening();
  void Fail(Failure failure, const QString& detail);

  QDBusConnection bus_;
  QString path_;
  QTimer* deadline_ = nullptr;
  bool done_ = false;
};

}  // namespace ombrix
