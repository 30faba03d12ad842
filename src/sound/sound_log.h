// A debug log for sound: reasons that the windows do not show (a file the
// audio engine could not open, a microphone that would not start), to help a
// user whose audio setup is broken. Off by default; on with
// QT_LOGGING_RULES="ombrix.sound.debug=true".
#pragma once

#include <QLoggingCategory>

namespace ombrix {

Q_DECLARE_LOGGING_CATEGORY(soundLog)

}  // namespace ombrix
