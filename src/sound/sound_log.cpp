/*
 * Defines the ombrix.sound category; debug messages stay off unless enabled.
 */
#include "sound/sound_log.h"

namespace ombrix {

Q_LOGGING_CATEGORY(soundLog, "ombrix.sound", QtInfoMsg)

}  // namespace ombrix
