/*
 * Maps the layer's output types to PortAudio host audio systems and back, picks a host system for
 * a requested type (falling back to the platform default or the first one with a known type), and
 * lists that system's devices that have output channels. The session wraps Pa_Initialize and
 * Pa_Terminate around a ready flag. Name lookups and the ALSA sound-server query read the device
 * list PortAudio built when it last started.
 */
#include "platform/audio/host_outputs.h"

#include "platform/audio/soundlib.h"

namespace {

// Returned for any host type the switch below has no output type for.
constexpr int kUnknownOutput = -1;

PaHostApiTypeId hostTypeFor(int outputType) {
    switch (outputType) {
        case SOUNDLIB_OUTPUT_WINMM: return paMME;
        case SOUNDLIB_OUTPUT_DSOUND: return paDirectSound;
        case SOUNDLIB_OUTPUT_OSS: return paOSS;
        case SOUNDLIB_OUTPUT_ALSA: return paALSA;
        case SOUNDLIB_OUTPUT_ASIO: return paASIO;
        default: return paInDevelopment;  // matches no host here
    }
}

int outputTypeFor(PaHostApiTypeId hostType) {
    switch (hostType) {
        case paMME: return SOUNDLIB_OUTPUT_WINMM;
        case paDirectSound: return SOUNDLIB_OUTPUT_DSOUND;
        case paOSS: return SOUNDLIB_OUTPUT_OSS;
        case paALSA: return SOUNDLIB_OUTPUT_ALSA;
        case paASIO: return SOUNDLIB_OUTPUT_ASIO;
        default: return kUnknownOutput;
    }
}

int outputTypeOfHostApi(PaHostApiIndex api) {
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    return info ? outputTypeFor(info->type) : kUnknownOutput;
}

// The platform's default host audio system, or the first one we can name.
PaHostApiIndex fallbackHostApi() {
    const PaHostApiIndex preferred = Pa_GetDefaultHostApi();
    // The default is used only if it maps to a known output type. Otherwise the lowest-indexed
    // host with a known type wins.
    if (preferred >= 0 && outputTypeOfHostApi(preferred) != kUnknownOutput) return preferred;
    for (PaHostApiIndex api = 0; api < Pa_GetHostApiCount(); api++) {
        if (outputTypeOfHostApi(api) != kUnknownOutput) return api;
    }
    return -1;
}

bool canPlay(PaDeviceIndex device) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info && info->maxOutputChannels > 0;
}

std::vector<Driver> listDrivers(PaHostApiIndex api) {
    std::vector<Driver> drivers;
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (!info) return drivers;
    // The name is copied into a std::string, so it stays valid after PortAudio terminates.
    auto add = [&drivers](PaDeviceIndex device) { drivers.push_back({device, Pa_GetDeviceInfo(device)->name}); };
    // The default device goes in first. The loop skips it, so it is listed only once.
    if (info->defaultOutputDevice >= 0 && canPlay(info->defaultOutputDevice)) add(info->defaultOutputDevice);
    for (int i = 0; i < info->deviceCount; i++) {
        const PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        if (device != info->defaultOutputDevice && canPlay(device)) add(device);
    }
    return drivers;
}

}  // namespace

bool PortAudioSession::start() {
    // A failed initialize leaves ready_ false, so the next call tries again.
    if (!ready_) ready_ = Pa_Initialize() == paNoError;
    return ready_;
}

void PortAudioSession::stop() {
    // Pa_Terminate runs only after a successful Pa_Initialize, which keeps the two calls paired.
    if (!ready_) return;
    Pa_Terminate();
    ready_ = false;
}

bool PortAudioSession::restart() {
    stop();
    return start();
}

HostOutput findHostOutput(int requestedOutput) {
    PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(hostTypeFor(requestedOutput));
    if (api < 0) api = fallbackHostApi();
    if (api < 0) return withoutHost(requestedOutput);
    // The reported output type is the one actually found, which can differ from the one requested.
    return {outputTypeOfHostApi(api), Pa_GetHostApiInfo(api)->type, listDrivers(api)};
}

PaDeviceIndex findDeviceNamed(PaHostApiTypeId hostType, const std::string& name) {
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(hostType);
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    // A host type the platform lacks gives a negative index and no info.
    if (!info) return paNoDevice;
    for (int i = 0; i < info->deviceCount; i++) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        // The first playable device in host order with an exact name match is returned.
        if (canPlay(index) && name == Pa_GetDeviceInfo(index)->name) return index;
    }
    return paNoDevice;
}

SoundServer soundServerBehind(PaDeviceIndex index) {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
    if (!device || Pa_GetHostApiInfo(device->hostApi)->type != paALSA) return SoundServer::Other;
    return soundServerBehindAlsaDevice(device->name);
}
