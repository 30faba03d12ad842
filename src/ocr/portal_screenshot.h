// The desktop portal's screenshot (org.freedesktop.portal.Screenshot): how
// the screen is had where the display server hides other programs' windows
// from a grab (Wayland, and X11 clients under Xwayland). Non-interactive: the
// desktop takes the whole screen without a dialog of its own, though it may
// ask once whether this program may take screenshots at all.
#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include "ui/portal_request.h"

namespace ombrix {

struct PortalShot {
  enum class Outcome {
    Taken,       // `picture` holds the screen
    Missing,     // no session bus, no portal, or a portal without screenshots
    Refused,     // the desktop said no (not allowed, or it failed)
    Cancelled,   // the user said no to the desktop's own question
    NoAnswer,    // no answer within the limit
    Unreadable,  // the desktop's picture could not be read
  };
  Outcome outcome = Outcome::Missing;
  QImage picture;
  QString detail;  // what the bus or the desktop said
};

class PortalScreenshot : public QObject {
  Q_OBJECT
 public:
  explicit PortalScreenshot(QObject* parent = nullptr);

  // Asks once; Finished follows exactly once, never from inside Take().
  // `parentWindow` is the portal's window identifier ("x11:<hex id>") or empty.
  void Take(const QString& parentWindow = QString());
  // How long the desktop may take to answer (it may first ask the user).
  void SetAnswerLimit(int milliseconds) { answerLimitMs_ = milliseconds; }

 Q_SIGNALS:
  void Finished(const ombrix::PortalShot& shot);

 private:
  void OnAnswered(uint code, const QVariantMap& results);
  void OnFailed(PortalRequest::Failure failure, const QString& detail);

  PortalRequest* request_ = nullptr;
  int answerLimitMs_ = 120000;
};

// The part of a picture of the whole desktop (every monitor, as the portal
// gives it) that shows the `primary` screen, when the desktop spans
// `desktop` (both in the same logical coordinates).
QImage PrimaryScreenPart(const QImage& wholeDesktop, const QRect& primary, const QRect& desktop);

// A picture of one colour: what an X11 grab gives where the display server
// hides the screen from it (black, usually).
bool IsBlankPicture(const QImage& picture);

}  // namespace ombrix
