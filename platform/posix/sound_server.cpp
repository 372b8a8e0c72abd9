#include "platform/sound_server.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// Asking a server its name costs a connection at start-up; one that has
// not answered in this time is left to the device's own adaptation.
constexpr std::chrono::milliseconds kServerAnswerTime{2000};

// ALSA describes a device, and the devices it leads to, in its dump; each
// I/O plugin by its own name ("ALSA <-> PipeWire PCM I/O Plugin"). The
// device is opened a moment for that, before it is opened to play.
std::string dumpOf(const char* name) {
    std::string text;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return text;
    snd_output_t* dump = nullptr;
    if (snd_output_buffer_open(&dump) == 0) {
        snd_pcm_dump(pcm, dump);
        char* buffer = nullptr;
        const std::size_t length = snd_output_buffer_string(dump, &buffer);
        if (buffer) text.assign(buffer, length);
        snd_output_close(dump);
    }
    snd_pcm_close(pcm);
    return text;
}

// Runs the loop until done() or the deadline; false at the deadline or
// when the loop fails. Each wait is bounded by the time left.
template <typename Done>
bool iterateUntil(pa_mainloop* loop, Clock::time_point deadline, Done done) {
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
        if (pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) return false;
    }
    return true;
}

bool connected(pa_context* context) { return pa_context_get_state(context) == PA_CONTEXT_READY; }

bool connectionEnded(pa_context* context) { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }

// The name of the PulseAudio server that libpulse, and so the pulse
// device, finds (PULSE_SERVER, client.conf, the user's runtime directory);
// empty if none answers in time. No server is started for the question.
std::string pulseServerName() {
    std::string name;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return name;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "amtone");
    const Clock::time_point deadline = Clock::now() + kServerAnswerTime;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        iterateUntil(loop, deadline, [&] { return connected(context) || connectionEnded(context); }) &&
        connected(context)) {
        auto keepName = [](pa_context*, const pa_server_info* info, void* result) {
            if (info && info->server_name) *static_cast<std::string*>(result) = info->server_name;
        };
        if (pa_operation* asking = pa_context_get_server_info(context, keepName, &name)) {
            auto answered = [&] { return pa_operation_get_state(asking) != PA_OPERATION_RUNNING; };
            if (!iterateUntil(loop, deadline, answered)) pa_operation_cancel(asking);
            pa_operation_unref(asking);
        }
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return name;
}

bool mentions(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

SoundServer soundServerBehindAlsaDevice(const char* name) {
    // Sound cards, listed as "card: device (hw:0,0)", are not opened: they
    // lead to no server, and may be busy.
    if (mentions(name, "(hw:")) return SoundServer::Other;
    const std::string dump = dumpOf(name);
    if (mentions(dump, "PipeWire")) return SoundServer::PipeWire;
    // pipewire-pulse names itself "PulseAudio (on PipeWire 0.3.65)".
    if (mentions(dump, "PulseAudio") && mentions(pulseServerName(), "PipeWire")) return SoundServer::PipeWirePulse;
    return SoundServer::Other;
}
