#include "platform/sound_server.h"

// Windows has no ALSA devices; its own audio systems keep their defaults.
SoundServer soundServerBehindAlsaDevice(const char*) { return SoundServer::Other; }
