#include "platform/windows/pipe_reader.h"

#include <cstddef>
#include <cstdlib>

namespace {

constexpr std::size_t kInputReadBytes = 256;
// How long the end of the program waits for the input thread to take its
// cancellation: ten looks, 50 ms apart.
constexpr int kCancelAttempts = 10;
constexpr DWORD kCancelWaitMs = 50;

}  // namespace

void PipeReader::start(HANDLE input) {
    input_ = input;
    available_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    if (!available_ || !thread_) std::abort();
}

void PipeReader::stop() {
    if (!thread_) return;
    stopping_.store(true);
    for (int attempt = 0; attempt < kCancelAttempts; attempt++) {
        // Cancelled again each time: the thread may have been between
        // two reads when asked.
        CancelSynchronousIo(thread_);
        if (WaitForSingleObject(thread_, kCancelWaitMs) != WAIT_TIMEOUT) break;
    }
    CloseHandle(thread_);
    thread_ = nullptr;
}

int PipeReader::take() {
    std::lock_guard lock(mutex_);
    if (bytes_.empty()) return -1;
    const int byte = bytes_.front();
    bytes_.pop_front();
    if (bytes_.empty() && !ended_) ResetEvent(available_);
    return byte;
}

bool PipeReader::hasBytes() {
    std::lock_guard lock(mutex_);
    return !bytes_.empty() || ended_;
}

DWORD WINAPI PipeReader::run(void* self) {
    static_cast<PipeReader*>(self)->readUntilEnd();
    return 0;
}

void PipeReader::readUntilEnd() {
    unsigned char buffer[kInputReadBytes];
    for (;;) {
        DWORD got = 0;
        const BOOL ok = ReadFile(input_, buffer, sizeof buffer, &got, nullptr);
        if (stopping_.load()) break;
        if (!ok || got == 0) break;  // end of file, broken pipe, any error
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), buffer, buffer + got);
        SetEvent(available_);
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    SetEvent(available_);
}
