#include "platform/console_keys.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <deque>

#include "platform/windows/pipe_reader.h"

namespace {

// conio's prefixes of a key that has no character: 0xE0 for the keys of the
// enhanced keyboard's own blocks (gray cursor keys, Insert, Delete, Home,
// End, Page Up and Down), 0 for the function keys and the numeric keypad.
constexpr unsigned char kEnhancedKeyPrefix = 0xE0;
constexpr unsigned char kFunctionKeyPrefix = 0x00;

// After a close, logoff or shutdown event the system ends the process as
// soon as the handler returns, and in any case after about five seconds.
// The handler holds the process this long so that the main thread's orderly
// shutdown, which ends the process itself, can run first.
constexpr DWORD kCloseGraceMs = 4000;

HANDLE input = INVALID_HANDLE_VALUE;
bool onConsole = false;
DWORD savedMode = 0;
std::atomic<bool> keyModeActive{false};

// Set by the console control handler, on the thread the system runs it on.
HANDLE stopEvent = nullptr;
std::atomic<bool> stopFlag{false};

// Set by wakeForWindowEvents(); reset by the wait it ends.
HANDLE wakeEvent = nullptr;
// Whether waitForKey() also wakes for the messages of this thread's windows.
bool watchingWindow = false;

// The console's input failed, or the pipe's reader saw its end: no more
// bytes will come.
bool sourceEnded = false;
// The end of input was handed out; from then on only a stop ends a wait.
bool inputEnded = false;

// Keys read from the console and not yet handed out (main thread only).
std::deque<KeyRead> keys;

// Where standard input is a pipe or a file. Never destroyed: a thread the
// system could not cancel may still be inside it while the process exits.
PipeReader& reader = *new PipeReader;

void stopInputReader() { reader.stop(); }

// --- the console ---------------------------------------------------------

// The only place that switches the console into key mode. Processed input
// stays on: Ctrl-C comes as a control event, not as a key.
void enableKeyMode() {
    const DWORD keyMode = (savedMode | ENABLE_PROCESSED_INPUT) & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    if (SetConsoleMode(input, keyMode)) keyModeActive.store(true);
}

BOOL WINAPI onConsoleControl(DWORD event) {
    stopFlag.store(true);
    SetEvent(stopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(kCloseGraceMs);
    }
    return TRUE;
}

bool isConioFunctionKey(WORD virtualKey) {
    return (virtualKey >= VK_F1 && virtualKey <= VK_F12) || (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) ||
           virtualKey == VK_INSERT || virtualKey == VK_DELETE || virtualKey == VK_CLEAR;
}

void queueKey(unsigned char code, bool inSequence) {
    keys.push_back({KeyRead::key, static_cast<signed char>(code), inSequence});
}

// One key press as conio reads it: its character, or the two codes of a key
// without one. Shift, Ctrl, Alt and the lock keys alone are no key.
void translateKeyPress(const KEY_EVENT_RECORD& press) {
    const auto character = static_cast<unsigned char>(press.uChar.AsciiChar);
    const int repeats = press.wRepeatCount > 0 ? press.wRepeatCount : 1;
    for (int i = 0; i < repeats; i++) {
        if (character != 0) {
            queueKey(character, false);
        } else if (press.wVirtualKeyCode == VK_ESCAPE) {
            // Wine's console, reading a terminal, reports a lone ESC with no
            // character; Windows gives it code 27.
            queueKey(static_cast<unsigned char>(kEscapeKey), false);
        } else if (isConioFunctionKey(press.wVirtualKeyCode)) {
            const bool enhanced = (press.dwControlKeyState & ENHANCED_KEY) != 0;
            queueKey(enhanced ? kEnhancedKeyPrefix : kFunctionKeyPrefix, true);
            queueKey(static_cast<unsigned char>(press.wVirtualScanCode), true);
        }
    }
}

// Moves every event waiting in the console's input into keys. Events that
// are no key press (releases, mouse, focus, resize) are dropped here, so that
// the console's input handle is signalled only while something waits.
void takeConsoleEvents() {
    for (;;) {
        DWORD count = 0;
        if (!GetNumberOfConsoleInputEvents(input, &count)) {
            sourceEnded = true;
            return;
        }
        if (count == 0) return;
        INPUT_RECORD records[64];
        DWORD got = 0;
        if (!ReadConsoleInputA(input, records, count < 64 ? count : 64, &got) || got == 0) {
            sourceEnded = true;
            return;
        }
        for (DWORD i = 0; i < got; i++) {
            if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) {
                translateKeyPress(records[i].Event.KeyEvent);
            }
        }
    }
}

bool stopRequested() { return stopFlag.load(); }

// A key, or the end of input not yet handed out.
bool keysWaiting() {
    if (inputEnded) return false;
    if (onConsole) {
        if (keys.empty() && !sourceEnded) takeConsoleEvents();
        return !keys.empty() || sourceEnded;
    }
    return reader.hasBytes() || sourceEnded;
}

// What ended a wait.
enum class Ready { input, window, timedOut, stop };

// Waits for a key (or the end of input) or a stop, at most timeoutMs
// (INFINITE for no limit) and, with withWindow, for a message for this
// thread's windows or a wake.
Ready waitForInput(DWORD timeoutMs, bool withWindow) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (stopRequested()) return Ready::stop;
        if (keysWaiting()) return Ready::input;
        DWORD left = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG spent = GetTickCount64() - start;
            if (spent >= timeoutMs) return Ready::timedOut;
            left = static_cast<DWORD>(timeoutMs - spent);
        }
        HANDLE handles[3] = {stopEvent};
        DWORD count = 1;
        const DWORD inputAt = count;
        if (!inputEnded) handles[count++] = onConsole ? input : reader.available();
        const DWORD wakeAt = count;
        const bool window = withWindow && watchingWindow;
        if (window) handles[count++] = wakeEvent;
        // MWMO_INPUTAVAILABLE: also for a message that came in before the
        // wait began and that nothing has taken yet.
        const DWORD woken = window ? MsgWaitForMultipleObjectsEx(count, handles, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE)
                                   : WaitForMultipleObjects(count, handles, FALSE, left);
        if (woken == WAIT_TIMEOUT) return stopRequested() ? Ready::stop : Ready::timedOut;
        if (window && (woken == WAIT_OBJECT_0 + wakeAt || woken == WAIT_OBJECT_0 + count)) {
            return stopRequested() ? Ready::stop : Ready::window;
        }
        if (woken == WAIT_FAILED && inputAt < wakeAt) sourceEnded = true;  // it cannot be waited on: over
    }
}

}  // namespace

void restoreTerminal() {
    if (keyModeActive.exchange(false)) SetConsoleMode(input, savedMode);
}

void startConsoleKeys() {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // resets itself for the wait it ends
    if (!stopEvent || !wakeEvent) std::abort();
    SetConsoleCtrlHandler(onConsoleControl, TRUE);

    input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        sourceEnded = onConsole = true;  // no input at all: it has ended
        return;
    }
    onConsole = GetConsoleMode(input, &savedMode) != 0;
    if (!onConsole) {
        reader.start(input);
        // Every thread is joined on every way out: whichever of the
        // program's ways out through exit() is taken, the handler runs.
        std::atexit(stopInputReader);
        return;
    }
    // The layer that takes the console gives it back, on every way out
    // through exit().
    std::atexit(restoreTerminal);
    enableKeyMode();
    // Wine's console, drawing on a Unix terminal, takes that terminal into
    // its own raw mode only when a program first looks at its input: until
    // then the terminal echoes what is typed, and the keys reach no one.
    // Looking once, now, costs Windows nothing.
    INPUT_RECORD record;
    DWORD seen = 0;
    PeekConsoleInputA(input, &record, 1, &seen);
}

bool keyPending() { return !stopRequested() && keysWaiting(); }

KeyRead readKey() {
    if (stopRequested()) return {KeyRead::stopRequested, 0, false};
    // After the end of input only a stop ends this wait.
    if (keys.empty() && waitForInput(INFINITE, false) == Ready::stop) return {KeyRead::stopRequested, 0, false};
    if (!keys.empty()) {
        const KeyRead read = keys.front();
        keys.pop_front();
        return read;
    }
    const int byte = onConsole ? -1 : reader.take();
    if (byte < 0) {
        inputEnded = true;
        return {KeyRead::endOfInput, 0, false};
    }
    return {KeyRead::key, static_cast<signed char>(byte), false};
}

WaitResult waitForKey(int timeoutMs) {
    switch (waitForInput(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs), true)) {
        case Ready::input: return WaitResult::keyPending;
        case Ready::window: return WaitResult::windowEvent;
        case Ready::timedOut: return WaitResult::timedOut;
        case Ready::stop: break;
    }
    return WaitResult::stopRequested;
}

void watchWindowEvents(int) { watchingWindow = true; }

void wakeForWindowEvents() {
    if (wakeEvent) SetEvent(wakeEvent);
}

bool stopArrived() { return stopRequested(); }

// What cmd shows for a program that Ctrl-C ended. Windows has no signal to
// end by, so the status is the only trace of the stop, and the platform
// layer is where it is known. The input thread is stopped by its exit
// handler.
void endByStopSignal() {
    restoreTerminal();
    std::exit(stopRequested() ? static_cast<int>(STATUS_CONTROL_C_EXIT) : 0);
}
