// amtone: an amplitude-modulated sine tone, played and drawn in real time.

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/command_line.h"
#include "app/control_keys.h"
#include "app/failure_report.h"
#include "app/shared_objects.h"
#include "audio/audio_setup.h"
#include "display/surface.h"
#include "platform/console_keys.h"
#include "platform/console_screen.h"
#include "platform/display_connection.h"
#include "platform/environment.h"
#include "platform/fatal_signals.h"
#include "platform/sound_server.h"
#include "platform/audio/soundlib.h"
#include "platform/standard_streams.h"
#include "synth/oscillator.h"
#include "synth/stream_fill.h"
#include "synth/stream_format.h"

namespace {

// Where the window's events cannot be waited on, how long the control loop
// waits for a key before it looks at them: short enough that closing the
// window feels immediate.
constexpr int kEventCheckMs = 25;
// The longest the loop spends on keys before it looks at the window's
// events again, so that closing the window is honoured at once however many
// keys wait: a paste, or a pipe that never runs dry.
constexpr auto kKeyBatchTime = std::chrono::milliseconds(10);

std::string pipeWireLatency() { return std::to_string(kPipeWireQuantumFrames) + "/" + std::to_string(mixRate); }

std::thread::id mainThread;
SOUNDLIB_STREAM* stream = nullptr;  // main thread only
// How long the control loop waits before it looks at the window's events
// unasked; negative: only when they come.
int eventCheckMs = -1;  // main thread only

// Takes every event the window has. The window system keeps no copy of
// what a window shows: covered and uncovered, or hidden and shown again, it
// asks for the picture again. Returns whether the window was closed. A
// Wayland compositor that went away also reads as a close here, so the
// connection is asked first, and a lost one ends the program as a loss.
bool windowClosed() {
    SDL_Event event;
    bool closed = false;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT: closed = true; break;
            case SDL_VIDEOEXPOSE: presenter.presentAgain(); break;
            case SDL_ACTIVEEVENT:
                if ((event.active.state & SDL_APPACTIVE) && event.active.gain) presenter.presentAgain();
                break;
        }
    }
    endIfDisplayLost();
    return closed;
}

// The control loop sleeps until a key, a stop or the window wakes it: on X
// and on Wayland, data on the display's connection; on Windows, a message
// for the window.
// A present on the streaming thread can take the window's events off the
// connection into the graphics library's queue, where that sleep would not
// see them, and later versions of the 1.2 compatibility layer finish a
// present made on another thread only when the window's own thread next
// looks at its events: so every present wakes the loop to look. Where the
// events cannot be waited on, the loop looks at them every kEventCheckMs.
void watchTheWindow() {
    WindowEvents events = windowEvents();
    // SDL 1.2 names no Wayland window; the display layer finds its
    // connection through SDL 2.
    if (events.source == WindowEvents::unknown && waylandConnection() >= 0) {
        events = {WindowEvents::displayConnection, waylandConnection()};
    }
    switch (events.source) {
        case WindowEvents::displayConnection:
        case WindowEvents::threadQueue:
            watchWindowEvents(events.descriptor);
            presenter.setAfterPresent(wakeForWindowEvents);
            break;
        case WindowEvents::none: break;
        case WindowEvents::unknown: eventCheckMs = kEventCheckMs; break;
    }
}

void handlePendingKeys() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point batchEnd = Clock::now() + kKeyBatchTime;
    while (keyPending() && Clock::now() < batchEnd) {
        const KeyRead read = readKey();
        if (read.kind != KeyRead::key) return;
        handleControlKey(read.code, *carrier, *modulator);
    }
}

// Runs until a stop signal arrives or the window is closed. It sleeps until
// something happens instead of polling without pause, and handles keys one
// read at a time, in batches between looks at the window's events.
void runControlLoop() {
    for (;;) {
        const WaitResult waited = waitForKey(eventCheckMs);
        if (waited == WaitResult::stopRequested) return;
        if (waited == WaitResult::keyPending) handlePendingKeys();
        if (windowClosed()) return;
    }
}

// Only the main thread and the streaming thread use the display, and the
// audio layer is the main thread's to drive. When the streaming thread is
// the one that noticed, it never returns to the layer: that stops the stream.
void stopStreamAfterDisplayLoss() {
    if (std::this_thread::get_id() != mainThread) return;
    if (stream) SOUNDLIB_Stream_Stop(stream);
    SOUNDLIB_Close();
}

// Runs once, on whichever thread noticed the display gone. The display
// layer then ends the process with status 1 itself, without the exit
// handlers: the graphics library's would loop on the dead connection.
void reportDisplayLoss() {
    displayLost.store(true);
    restoreTerminal();
    printFailure("The display was lost.");
    std::fflush(stdout);
    stopStreamAfterDisplayLoss();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything touches the terminal, the streams or the libraries.
    const int answered = answerCommandLine(readCommandLine(argc, argv));
    if (answered >= 0) return answered;
    mainThread = std::this_thread::get_id();
    openMissingStandardStreams();
    silenceLibraryDiagnostics();
    handleFatalSignals();
    // We answer stop signals ourselves, with an orderly shutdown.
    setEnvironmentDefault("SDL_NO_SIGNAL_HANDLERS", "1");
    // The cheapest way to the screen, measured under X without a graphics
    // card's driver (bench/program_cost.py): SDL 2, under the 1.2
    // compatibility layer, copies the surface into the window's shared
    // memory image, instead of uploading it to Mesa's software OpenGL and
    // drawing it from there, which costs twice the CPU per picture and
    // starts two rendering threads. The picture is the same, pixel for
    // pixel. SDL 1.2 itself does not read them.
    setEnvironmentDefault("SDL_RENDER_DRIVER", "software");
    setEnvironmentDefault("SDL_FRAMEBUFFER_ACCELERATION", "0");
    // PipeWire runs its whole graph in quanta of the shortest latency any
    // stream asks for, and its ALSA device would ask for the device's
    // period. Whenever the machine stalls longer than a quantum, the server
    // misses its deadline and every stream loses a quantum; every frame of
    // a quantum is also heard as delay after a key. So the program asks for
    // a quantum of its own, 512 frames (11.6 ms), whatever its period, and
    // the device is kept filled with three quanta (see soundlib.cpp).
    // Only PipeWire's clients read it.
    setEnvironmentDefault("PIPEWIRE_LATENCY", pipeWireLatency().c_str());
    SDL_Init(SDL_INIT_NOPARACHUTE);
    // Registered before anything else, so that it runs last on every way out
    // through exit(): after the terminal and the audio layer are given back.
    std::atexit(SDL_Quit);
    prepareConsoleOutput();
    startConsoleKeys();

    if (!setupAudioOutput()) return 1;  // it printed why

    screen = openDisplay();
    if (!screen) endWithFailure(SDL_GetError());
    watchDisplayConnection(reportDisplayLoss);
    watchTheWindow();
    clearConsole();
    std::printf("aqzsedrf pour modifier les trucs \n");

    carrier = new Oscillator(1.0f, 440.0f);
    modulator = new Oscillator(1.0f, 1.0f);

    stream = SOUNDLIB_Stream_Create(streamFill, streamBlockBytes, SOUNDLIB_STREAM_MODE_16BIT_SIGNED_STEREO,
                                  mixRate, carrier);
    if (!stream || SOUNDLIB_Stream_Play(0, stream) == -1) endWithFailure(audioErrorText(SOUNDLIB_GetError()));

    runControlLoop();

    // The stream stops before the graphics library shuts down, so no draw
    // races the shutdown.
    SOUNDLIB_Stream_Stop(stream);
    SOUNDLIB_Stream_Close(stream);
    stream = nullptr;
    SOUNDLIB_Close();
    if (stopArrived()) {
        SDL_Quit();
        endByStopSignal();
    }
    return 0;
}
