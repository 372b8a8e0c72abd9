#include "platform/console_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/posix/signals.h"

namespace {

// How long after an ESC byte the rest of a cursor or function key may take
// to arrive. Terminals send the whole sequence at once, so anything later is
// a separate key press; a person cannot type ESC and another key this fast.
constexpr int kEscapeSequenceTimeoutMs = 50;
// Longest sequence we collect; real keys are far shorter.
constexpr int kMaxSequenceBytes = 16;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool onTerminal = false;
termios savedTermios;
std::atomic<bool> keyModeActive{false};

std::atomic<int> pendingStopSignal{0};
int stopPipe[2] = {-1, -1};

// Written by wakeForWindowEvents(), read empty by the wait it ends.
int wakePipe[2] = {-1, -1};
// The display's connection, once watched.
int displayConnection = -1;

bool inputEnded = false;

// Bytes of an escape sequence read ahead, handed out one per readKey().
KeyRead queued[kMaxSequenceBytes];
int queuedCount = 0;
int queuedNext = 0;
// A byte read while looking for a sequence that turned out not to belong.
int pushedBack = -1;

// The only place that switches the terminal into key mode.
void enableKeyMode() {
    termios raw = savedTermios;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) keyModeActive.store(true);
}

void onStopSignal(int sig) {
    const int savedErrno = errno;
    int none = 0;
    pendingStopSignal.compare_exchange_strong(none, sig);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

void installSuspendHandler();

// Ctrl-Z: give the terminal back while stopped, take it again on resume.
void onSuspend(int) {
    const int savedErrno = errno;
    restoreTerminal();
    raiseWithDefaultAction(SIGTSTP);  // stops here until SIGCONT
    installSuspendHandler();
    enableKeyMode();
    errno = savedErrno;
}

void installHandler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

void installSuspendHandler() { installHandler(SIGTSTP, onSuspend); }

bool stopRequested() { return pendingStopSignal.load() != 0; }

enum class Ready { input, window, timedOut, stop };

void drainWakePipe() {
    char bytes[64];
    while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

// Waits for standard input to become readable (or reach its end) or a stop
// to arrive and, with withWindow, for the display's connection to become
// readable or a wake. A negative timeout waits without limit.
Ready pollInput(int timeoutMs, bool withWindow) {
    pollfd fds[4];
    nfds_t count = 0;
    fds[count++] = {stopPipe[0], POLLIN, 0};
    const nfds_t input = count;
    if (!inputEnded) fds[count++] = {STDIN_FILENO, POLLIN, 0};
    const nfds_t wake = count;
    if (withWindow) fds[count++] = {wakePipe[0], POLLIN, 0};
    const nfds_t display = count;
    if (withWindow && displayConnection >= 0) fds[count++] = {displayConnection, POLLIN, 0};
    for (;;) {
        if (stopRequested()) return Ready::stop;
        const int ready = poll(fds, count, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (stopRequested()) return Ready::stop;
        if (ready <= 0) return Ready::timedOut;
        if (input < wake && fds[input].revents != 0) return Ready::input;
        if (wake < display && fds[wake].revents != 0) {
            drainWakePipe();
            return Ready::window;
        }
        // A connection that was closed or failed reads as ready too: the
        // graphics library then finds out why.
        if (display < count && fds[display].revents != 0) return Ready::window;
    }
}

// One byte of input: the byte, or -1 at the end of input (closed, hung up or
// unreadable standard input all end it).
int readByte() {
    for (;;) {
        unsigned char byte;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return -1;
    }
}

// A further byte that arrives within the sequence timeout, or -1.
int nextSequenceByte() {
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    int ready;
    while ((ready = poll(&fd, 1, kEscapeSequenceTimeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0 || (fd.revents & POLLIN) == 0) return -1;
    return readByte();
}

void queueSequenceByte(int byte) {
    queued[queuedCount++] = {KeyRead::key, static_cast<signed char>(byte), true};
}

// After an ESC byte on a terminal: collects the rest of a cursor or function
// key (ESC [ ... final, ESC O x, or ESC x for Alt+x). Returns false for a
// lone ESC.
bool collectEscapeSequence() {
    queuedCount = queuedNext = 0;
    const int second = nextSequenceByte();
    if (second < 0) return false;
    if (second == kEscapeKey) {  // two ESC presses, not one sequence
        pushedBack = second;
        return false;
    }
    queueSequenceByte(second);
    if (second == '[') {
        // Parameters and intermediates until a final byte in 0x40..0x7E.
        while (queuedCount < kMaxSequenceBytes) {
            const int byte = nextSequenceByte();
            if (byte < 0) break;
            queueSequenceByte(byte);
            if (byte >= 0x40 && byte <= 0x7E) break;
        }
    } else if (second == 'O') {
        const int byte = nextSequenceByte();
        if (byte >= 0) queueSequenceByte(byte);
    }
    return true;
}

// Bytes already read from the input and not yet handed out.
bool keysHeldBack() { return queuedNext < queuedCount || pushedBack >= 0; }

}  // namespace

void restoreTerminal() {
    if (keyModeActive.exchange(false)) tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTermios);
}

void startConsoleKeys() {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    for (const int sig : kStopSignals) installHandler(sig, onStopSignal);

    onTerminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &savedTermios) == 0;
    if (!onTerminal) return;
    // The layer that takes the terminal gives it back: whichever of the
    // program's ways out through exit() is taken (ESC in a menu, a failure
    // at start-up, the end of main), the handler runs.
    std::atexit(restoreTerminal);
    installSuspendHandler();
    enableKeyMode();
}

bool keyPending() {
    if (keysHeldBack()) return true;
    if (inputEnded) return false;
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

KeyRead readKey() {
    if (stopRequested()) return {KeyRead::stopRequested, 0, false};
    if (queuedNext < queuedCount) return queued[queuedNext++];

    int byte = pushedBack;
    pushedBack = -1;
    if (byte < 0) {
        if (inputEnded) {
            pollInput(-1, false);  // nothing more to read: only a stop ends this
            return {KeyRead::stopRequested, 0, false};
        }
        if (pollInput(-1, false) == Ready::stop) return {KeyRead::stopRequested, 0, false};
        byte = readByte();
    }
    if (byte < 0) {
        inputEnded = true;
        return {KeyRead::endOfInput, 0, false};
    }
    // Escape sequences exist only where a terminal sends keys; in a pipe
    // every byte stands for itself.
    const bool sequence = onTerminal && byte == kEscapeKey && collectEscapeSequence();
    return {KeyRead::key, static_cast<signed char>(byte), sequence};
}

WaitResult waitForKey(int timeoutMs) {
    if (stopRequested()) return WaitResult::stopRequested;
    if (keysHeldBack()) return WaitResult::keyPending;
    switch (pollInput(timeoutMs, true)) {
        case Ready::input: return WaitResult::keyPending;
        case Ready::window: return WaitResult::windowEvent;
        case Ready::timedOut: return WaitResult::timedOut;
        case Ready::stop: break;
    }
    return WaitResult::stopRequested;
}

void watchWindowEvents(int connection) { displayConnection = connection; }

void wakeForWindowEvents() {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakePipe[1], &byte, 1);  // full: a wake is pending
    errno = savedErrno;
}

bool stopArrived() { return stopRequested(); }

// Only this layer knows which signal asked: the process ends by it, as the
// shell expects. With none to answer (a wait that failed), an orderly end
// with status 0, the exit handlers run.
void endByStopSignal() {
    restoreTerminal();
    const int sig = pendingStopSignal.load();
    if (sig == 0) std::exit(0);
    endBySignal(sig);
}
