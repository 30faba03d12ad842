/*
 * Asks the desktop's screenshot portal for a shot without a dialog, reads the file it names into a
 * picture, and reports every ending, answered or failed, as one PortalShot through Finished.
 * PrimaryScreenPart then cuts the primary screen out of a picture of the whole desktop.
 * IsBlankPicture tells whether a grab holds a single colour.
 */
#include "ocr/portal_screenshot.h"

#include <QImageReader>
#include <QUrl>
#include <cmath>

namespace ombrix {

PortalScreenshot::PortalScreenshot(QObject* parent) : QObject(parent) {}

void PortalScreenshot::Take(const QString& parentWindow) {
  // While a request is held, a further Take does nothing, so only one request is open at a time.
  if (request_) return;
  request_ = new PortalRequest(this);
  connect(request_, &PortalRequest::Answered, this, &PortalScreenshot::OnAnswered);
  connect(request_, &PortalRequest::Failed, this, &PortalScreenshot::OnFailed);
  const QString token = NewPortalToken();
  const QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("interactive"), false}};
  request_->Send(
      PortalCall("org.freedesktop.portal.Screenshot", "Screenshot", {parentWindow, options}), token,
      answerLimitMs_);
}

void PortalScreenshot::OnAnswered(uint code, const QVariantMap& results) {
  PortalShot shot;
  // Portal response codes: 1 means the user cancelled; any other nonzero code is taken as a
  // refusal.
  if (code != 0) {
    shot.outcome = code == 1 ? PortalShot::Outcome::Cancelled : PortalShot::Outcome::Refused;
    shot.detail = QStringLiteral("response %1").arg(code);
    Q_EMIT Finished(shot);
    return;
  }
  const QUrl uri(results.value(QStringLiteral("uri")).toString());
  shot.detail = uri.toString();
  // A URI that is not a local file leaves the picture null, so the outcome is Unreadable and the
  // detail keeps the URI.
  if (uri.isLocalFile()) {
    QImageReader reader(uri.toLocalFile());
    // Applies the file's stored orientation, so the picture is upright as shown on screen.
    reader.setAutoTransform(true);
    shot.picture = reader.read();
    if (shot.picture.isNull()) shot.detail += QStringLiteral(": ") + reader.errorString();
  }
  // The file stays: the desktop chose where to keep it (often the user's
  // pictures folder), and it is not ours to delete.
  shot.outcome =
      shot.picture.isNull() ? PortalShot::Outcome::Unreadable : PortalShot::Outcome::Taken;
  Q_EMIT Finished(shot);
}

// Maps each way the request failed onto its own outcome; the detail passes through unchanged.
void PortalScreenshot::OnFailed(PortalRequest::Failure failure, const QString& detail) {
  PortalShot shot;
  shot.detail = detail;
  switch (failure) {
    case PortalRequest::Failure::Missing:
      shot.outcome = PortalShot::Outcome::Missing;
      break;
    case PortalRequest::Failure::Rejected:
      shot.outcome = PortalShot::Outcome::Refused;
      break;
    case PortalRequest::Failure::NoAnswer:
      shot.outcome = PortalShot::Outcome::NoAnswer;
      break;
  }
  Q_EMIT Finished(shot);
}

QImage PrimaryScreenPart(const QImage& wholeDesktop, const QRect& primary, const QRect& desktop) {
  if (wholeDesktop.isNull() || primary.isEmpty() || desktop.isEmpty() || primary == desktop)
    return wholeDesktop;
  // The desktop's picture is in device pixels: one scale for the whole of it.
  const double scale = static_cast<double>(wholeDesktop.width()) / desktop.width();
  const double scaleY = static_cast<double>(wholeDesktop.height()) / desktop.height();
  if (std::abs(scale - scaleY) > 0.01) return wholeDesktop;  // not the layout we know
  // Example: a logical desktop of 3840x1080 in a 7680x2160 picture gives a scale of 2. A primary
  // screen at (1920,0) of 1920x1080 becomes the part (3840,0,3840,2160).
  const QPoint offset = primary.topLeft() - desktop.topLeft();
  const QRect part(static_cast<int>(std::lround(offset.x() * scale)),
                   static_cast<int>(std::lround(offset.y() * scale)),
                   static_cast<int>(std::lround(primary.width() * scale)),
                   static_cast<int>(std::lround(primary.height() * scale)));
  // Clipped to the picture; if nothing is left, the whole desktop is returned rather than an empty
  // image.
  const QRect inside = part & wholeDesktop.rect();
  return inside.isEmpty() ? wholeDesktop : wholeDesktop.copy(inside);
}

bool IsBlankPicture(const QImage& picture) {
  if (picture.isNull()) return true;
  // One fixed format lets every pixel be compared as a QRgb against the first; the first
  // difference ends the scan.
  const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
  const QRgb first = pixels.pixel(0, 0);
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < pixels.width(); ++x)
      if (line[x] != first) return false;
  }
  return true;
}

}  // namespace ombrix
