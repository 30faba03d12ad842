// A stand-in for the desktop portal on a private session bus: answers
// Screenshot with a picture file the test rendered (or refuses), and opens
// GlobalShortcuts sessions whose keys the test "presses" through a control
// method. Every request is written to a log the test reads.
//
//   ombrix_fake_portal --log FILE [--screenshot answer:FILE|refuse|cancel|deny|silent|none]
//                      [--shortcuts bind|refuse|none]
// Control (interface test.ombrix.Control on the portal's path):
//   Press(s id [, s session]) emits Activated for the last session (or `session`).
// Prints "ready" once it owns org.freedesktop.portal.Desktop.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "asr/portal_shortcuts.h"
#include "ui/portal_request.h"

namespace {

using ombrix::PortalShortcutEntry;

// Handles every call to the portal's path and the paths below it, choosing a branch by path,
// interface, member and argument count. A request that starts work is answered at once with its
// request path, and its outcome follows later as a Response signal on that path.
class FakePortal final : public QDBusVirtualObject {
 public:
  // The three modes come from the command line; "none" switches an interface off, so its calls end
  // in Unknown.
  FakePortal(QString log, QString screenshot, QString shortcuts)
      : log_(std::move(log)),
        screenshot_(std::move(screenshot)),
        shortcuts_(std::move(shortcuts)) {}

  // No introspection data is offered, so callers must already know the methods they call.
  QString introspect(const QString&) const override { return {}; }

  // Every branch sends one reply or error before returning true, so Qt never adds an answer of its
  // own.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // A copy, because Reply, Respond and Unknown take the connection by non-const reference.
    QDBusConnection bus(connection);
    const QString member = message.member();
    const QString iface = message.interface();
    const QVariantList args = message.arguments();
    // Session objects sit below the portal path, reached through SubPath registration; Close on
    // any of them is logged and acknowledged, whatever its interface.
    if (message.path().startsWith(QLatin1String("/org/freedesktop/portal/desktop/session/")) &&
        member == QLatin1String("Close")) {
      Log(QStringLiteral("Close %1").arg(message.path()));
      bus.send(message.createReply());
      return true;
    }
    // Anything else off the portal path is refused as unknown.
    if (message.path() != QLatin1String(ombrix::kPortalPath)) return Unknown(bus, message);

    // Screenshot takes exactly two arguments: the parent window and an options map.
    if (iface == QLatin1String("org.freedesktop.portal.Screenshot") &&
        screenshot_ != QLatin1String("none") && member == QLatin1String("Screenshot") &&
        args.size() == 2) {
      const QVariantMap options = Map(args[1]);
      Log(QStringLiteral("Screenshot parent=%1 interactive=%2 token=%3")
              .arg(args[0].toString(),
                   options.value(QStringLiteral("interactive")).toBool() ? QStringLiteral("true")
                                                                         : QStringLiteral("false"),
                   options.value(QStringLiteral("handle_token")).toString()));
      // Deny answers with an error instead of a request path, so no Response ever follows.
      if (screenshot_ == QLatin1String("deny")) {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                                          QStringLiteral("not allowed")));
        return true;
      }
      // The request path goes back first; in silent mode the caller holds it but waits forever for
      // a Response.
      const QString path = Reply(bus, message, options);
      if (screenshot_ == QLatin1String("silent")) return true;  // never answers
      if (screenshot_.startsWith(QLatin1String("answer:"))) {
        // Drops the seven characters of "answer:": "answer:/tmp/a.png" gives "/tmp/a.png", sent as
        // a file URI with code 0.
        const QString file = screenshot_.mid(7);
        Respond(bus, path, 0, {{QStringLiteral("uri"), QUrl::fromLocalFile(file).toString()}});
      } else {
        // Code 1 for cancel; 2 for refuse and any other unrecognised mode.
        Respond(bus, path, screenshot_ == QLatin1String("cancel") ? 1 : 2, {});
      }
      return true;
    }

    if (iface == QLatin1String("org.freedesktop.portal.GlobalShortcuts") &&
        shortcuts_ != QLatin1String("none")) {
      if (member == QLatin1String("CreateSession") && args.size() == 1) {
        const QVariantMap options = Map(args[0]);
        const QString path = Reply(bus, message, options);
        // The session path is built from the caller's unique name and its token: sender ":1.42"
        // with token "s1" gives ".../session/1_42/s1". It is kept as the last session for Press.
        session_ = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                       .arg(Sender(message),
                            options.value(QStringLiteral("session_handle_token")).toString());
        Log(QStringLiteral("CreateSession %1").arg(session_));
        Respond(bus, path, 0, {{QStringLiteral("session_handle"), session_}});
        return true;
      }
      // Arguments are session, shortcut list, parent window and options; the list decodes only
      // because main registered the entry types.
      if (member == QLatin1String("BindShortcuts") && args.size() == 4) {
        QList<PortalShortcutEntry> entries;
        args[1].value<QDBusArgument>() >> entries;
        const QString session = args[0].value<QDBusObjectPath>().path();
        QList<PortalShortcutEntry> bound;
        for (const PortalShortcutEntry& e : entries) {
          const QString trigger =
              e.properties.value(QStringLiteral("preferred_trigger")).toString();
          Log(QStringLiteral("Bind session=%1 id=%2 trigger=%3 description=%4")
                  .arg(session, e.id, trigger,
                       e.properties.value(QStringLiteral("description")).toString()));
          // Each bound shortcut echoes its description and gets a trigger description of "Press "
          // plus its preferred trigger.
          bound.append(
              {e.id,
               {{QStringLiteral("description"), e.properties.value(QStringLiteral("description"))},
                {QStringLiteral("trigger_description"), QStringLiteral("Press ") + trigger}}});
        }
        const QString path = Reply(bus, message, Map(args[3]));
        // In refuse mode the entries are still logged, but the answer is code 2 with no shortcuts.
        if (shortcuts_ == QLatin1String("refuse"))
          Respond(bus, path, 2, {});
        else
          Respond(bus, path, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        return true;
      }
    }

    // Press works whatever the shortcuts mode. Activated carries the session, the id, a timestamp
    // of 0 and an empty options map.
    if (iface == QLatin1String("test.ombrix.Control") && member == QLatin1String("Press")) {
      // Press(id): a key of the last session; Press(id, session): of any session.
      const QString session = args.size() > 1 ? args[1].toString() : session_;
      QDBusMessage activated = QDBusMessage::createSignal(
          QLatin1String(ombrix::kPortalPath),
          QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
      activated.setArguments({QVariant::fromValue(QDBusObjectPath(session)), args.value(0),
                              QVariant::fromValue(qulonglong(0)), QVariantMap()});
      bus.send(activated);
      bus.send(message.createReply());
      return true;
    }
    return Unknown(bus, message);
  }

 private:
  // The options may arrive already demarshalled as a map or still as a D-Bus argument; both are
  // read.
  static QVariantMap Map(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QVariantMap>()) return v.toMap();
    QVariantMap map;
    v.value<QDBusArgument>() >> map;
    return map;
  }
  // Turns a unique bus name such as ":1.42" into "1_42" by dropping the colon and replacing dots
  // with underscores.
  static QString Sender(const QDBusMessage& message) {
    QString sender = message.service();
    sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
  }
  // The request object's path, from the caller's name and token, as the real portal makes it.
  QString Reply(QDBusConnection& bus, const QDBusMessage& message, const QVariantMap& options) {
    const QString path = ombrix::PortalRequestPath(
        message.service(), options.value(QStringLiteral("handle_token")).toString());
    // The reply's single argument is the request path, as an object path.
    bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    return path;
  }
  // Later, as a desktop answers after its own work.
  void Respond(QDBusConnection& bus, const QString& path, uint code, const QVariantMap& results) {
    // The 20 ms delay lets the method reply reach the caller before the Response. Everything is
    // captured by value because the references and locals are gone by the time the timer fires.
    QTimer::singleShot(20, qApp, [bus, path, code, results]() mutable {
      QDBusMessage response = QDBusMessage::createSignal(
          path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
      response.setArguments({QVariant::fromValue(code), results});
      bus.send(response);
    });
  }
  bool Unknown(QDBusConnection& bus, const QDBusMessage& message) {
    Log(QStringLiteral("Unknown %1.%2").arg(message.interface(), message.member()));
    bus.send(
        message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method here")));
    return true;
  }
  // The file is reopened for every line, so each line is on disk when the call returns; a line is
  // dropped if the file cannot be opened.
  void Log(const QString& line) {
    QFile file(log_);
    if (file.open(QIODevice::Append)) file.write(line.toUtf8() + '\n');
  }

  QString log_, screenshot_, shortcuts_;
  // Path of the most recently created session.
  QString session_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Needed for decoding the BindShortcuts list and for sending the bound list back in the
  // Response.
  qDBusRegisterMetaType<PortalShortcutEntry>();
  qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
  QString log, screenshot = QStringLiteral("none"), shortcuts = QStringLiteral("none");
  const QStringList args = app.arguments();
  // Options are read in flag–value pairs; unknown flags are skipped, and a trailing flag without a
  // value is ignored.
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--log")) log = args[i + 1];
    if (args[i] == QLatin1String("--screenshot")) screenshot = args[i + 1];
    if (args[i] == QLatin1String("--shortcuts")) shortcuts = args[i + 1];
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  FakePortal portal(log, screenshot, shortcuts);
  // SubPath also routes the session paths below the portal path to handleMessage.
  if (!bus.registerVirtualObject(QLatin1String(ombrix::kPortalPath), &portal,
                                 QDBusConnection::SubPath)) {
    std::fprintf(stderr, "fake portal: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  // The stand-in of the case before may have ended a moment ago: the bus
  // frees its name once it has seen it go.
  bool named = false;
  // Up to 100 tries, 50 ms apart: about five seconds.
  for (int attempt = 0; attempt < 100 && !named; ++attempt) {
    named = bus.registerService(QLatin1String(ombrix::kPortalService));
    if (!named) QThread::msleep(50);
  }
  if (!named) {
    std::fprintf(stderr, "fake portal: the portal's name stays taken\n");
    return 1;
  }
  // Printed only once the name is owned, and flushed so that a reader on a pipe sees it at once.
  std::printf("ready\n");
  std::fflush(stdout);
  // The event loop has to run for the queued Response timers to fire.
  return app.exec();
}
