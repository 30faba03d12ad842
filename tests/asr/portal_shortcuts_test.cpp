// Global shortcuts through the desktop portal, against a stand-in portal on a
// private session bus: a session is opened, our keys bound as preferences,
// presses of our session's keys (only) reported, the session closed with the
// client; a desktop that refuses or has no such portal is reported as such.
#include "asr/portal_shortcuts.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>
#include <memory>

#include "private_bus.h"

namespace {

using ombrix::PortalShortcuts;
using ombrix::testkit::FakePortal;

// Before QApplication is made, so that no part of Qt opens the session bus first.
ombrix::testkit::PrivateSessionBus& Bus() {
  static ombrix::testkit::PrivateSessionBus bus;
  return bus;
}
const bool kBusStarted = Bus().ok();

const QList<PortalShortcuts::Shortcut> kKeys = {
    {QStringLiteral("start"), QStringLiteral("开始说话"), QStringLiteral("Home")},
    {QStringLiteral("stop"), QStringLiteral("停止说话"), QStringLiteral("End")},
};

// The stand-in portal "presses" `id` in `session` (empty: the last one opened).
void Press(const QString& id, const QString& session = {}) {
  QDBusMessage press = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("test.ombrix.Control"),
      QStringLiteral("Press"));
  press.setArguments(session.isEmpty() ? QVariantList{id} : QVariantList{id, session});
  const QDBusMessage reply = QDBusConnection::sessionBus().call(press);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

struct Outcome {
  bool bound = false;
  QMap<QString, QString> triggers;
  bool failed = false;
  PortalShortcuts::Problem problem{};
  QStringList activated;
};

void Watch(PortalShortcuts& client, Outcome& out) {
  QObject::connect(&client, &PortalShortcuts::Bound, &client,
                   [&out](const QMap<QString, QString>& t) {
                     out.bound = true;
                     out.triggers = t;
                   });
  QObject::connect(&client, &PortalShortcuts::Failed, &client,
                   [&out](PortalShortcuts::Problem p, const QString&) {
                     out.failed = true;
                     out.problem = p;
                   });
  QObject::connect(&client, &PortalShortcuts::Activated, &client,
                   [&out](const QString& id) { out.activated << id; });
}

TEST(PortalShortcuts, BindsOurKeysAndReportsOnlyOurSessionsPresses) {
  ASSERT_TRUE(kBusStarted);
  FakePortal portal(OMBRIX_FAKE_PORTAL, {"--shortcuts", "bind"});
  ASSERT_TRUE(portal.ok());
  Outcome out;
  std::string session;
  {
    PortalShortcuts client;
    Watch(client, out);
    client.Bind(kKeys);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.bound || out.failed; }, 10000));
    ASSERT_TRUE(out.bound);
    EXPECT_EQ(out.triggers.value(QStringLiteral("start")), QStringLiteral("Press Home"));
    EXPECT_EQ(out.triggers.value(QStringLiteral("stop")), QStringLiteral("Press End"));

    const auto log = portal.Log();
    ASSERT_EQ(log.size(), 3u);
    ASSERT_EQ(log[0].rfind("CreateSession /org/freedesktop/portal/desktop/session/", 0), 0u)
        << log[0];
    session = log[0].substr(std::string("CreateSession ").size());
    EXPECT_EQ(log[1], "Bind session=" + session + " id=start trigger=Home description=开始说话");
    EXPECT_EQ(log[2], "Bind session=" + session + " id=stop trigger=End description=停止说话");

    Press(QStringLiteral("stop"));
    Press(QStringLiteral("start"));
    Press(QStringLiteral("start"),
          QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/other"));
    Press(QStringLiteral("unknown"));
    QTest::qWait(300);
    EXPECT_EQ(out.activated, (QStringList{QStringLiteral("stop"), QStringLiteral("start")}));
  }
  // The session ends with the client: the desktop lets the keys go.
  ASSERT_TRUE(QTest::qWaitFor([&] { return portal.Log().size() == 4; }, 5000));
  EXPECT_EQ(portal.Log()[3], "Close " + session);
}

TEST(PortalShortcuts, ARefusingOrMissingPortalIsReported) {
  ASSERT_TRUE(kBusStarted);
  const struct {
    std::vector<std::string> args;  // empty: no portal on the bus
    PortalShortcuts::Problem problem;
  } cases[] = {
      {{"--shortcuts", "refuse"}, PortalShortcuts::Problem::Refused},
      {{"--shortcuts", "none"}, PortalShortcuts::Problem::Missing},  // a portal without shortcuts
      {{}, PortalShortcuts::Problem::Missing},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FakePortal> portal;
    if (!c.args.empty()) {
      portal = std::make_unique<FakePortal>(OMBRIX_FAKE_PORTAL, c.args);
      ASSERT_TRUE(portal->ok());
    }
    Outcome out;
    PortalShortcuts client;
    Watch(client, out);
    client.Bind(kKeys);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.bound || out.failed; }, 10000));
    EXPECT_TRUE(out.failed) << (c.args.empty() ? "no portal" : c.args[1]);
    EXPECT_EQ(out.problem, c.problem) << (c.args.empty() ? "no portal" : c.args[1]);
  }
}

}  // namespace
