// Code of this build on each kind of thread the Windows program runs on.
//
// 32-bit Windows starts a thread with its stack aligned to 4 bytes only,
// and Wine does as Windows does. The i686 build computes with SSE2, whose
// aligned loads and stores (movaps) fault on an address that is not a
// multiple of 16: the compiler must realign the stack in every function
// that keeps such a value on it (-mstackrealign, cmake/mingw-i686.cmake),
// or the program crashes on the first thread Windows started for it. The
// function below keeps one there, built as the program is, and runs on
// each way the program's threads begin. The 64-bit Windows ABI keeps the
// stack aligned to 16 bytes everywhere: there it must simply work too.
#include <emmintrin.h>
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Long enough for any thread to start on a machine that is busy with
// something else; only a thread that never runs waits this long.
constexpr DWORD kThreadStartBoundMs = 60000;

// {first, first + 1, first + 2, first + 3} kept in a 16-byte aligned slot of
// its own stack frame, plus first in each lane; the sum of the four. The
// compiler moves vectors with unaligned moves (movups), which never fault,
// but folds the slot's load into the addition (addps from memory), which
// faults on an address that is not a multiple of 16.
__attribute__((noinline)) float sumThroughAlignedStackSlot(float first) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_set_ps(first + 3, first + 2, first + 1, first));
    // The slot's address escapes: it stays in memory, not in a register.
    asm volatile("" : : "r"(lanes) : "memory");
    const __m128 sums = _mm_add_ps(_mm_set1_ps(first), _mm_load_ps(lanes));
    alignas(16) float back[4];
    _mm_store_ps(back, sums);
    asm volatile("" : : "r"(back) : "memory");
    return back[0] + back[1] + back[2] + back[3];
}

struct Job {
    float result = 0.0f;
    void run() { result = sumThroughAlignedStackSlot(1.0f); }
};

DWORD WINAPI runFromCreateThread(void* job) {
    static_cast<Job*>(job)->run();
    return 0;
}

unsigned __stdcall runFromBeginThreadEx(void* job) {
    static_cast<Job*>(job)->run();
    return 0;
}

// Whether a thread a Windows call started ran to its end. One that has not
// ended within the bound is ended here: it holds the caller's job.
bool ranToItsEnd(HANDLE thread) {
    if (!thread) return false;
    const bool ended = WaitForSingleObject(thread, kThreadStartBoundMs) == WAIT_OBJECT_0;
    if (!ended) TerminateThread(thread, 1);
    CloseHandle(thread);
    return ended;
}

struct ThreadStart {
    std::string name;
    std::function<bool(Job&)> runOnIt;
};

TEST(ThreadStack, CodeKeepingSseValuesOnItsStackRunsOnEveryKindOfThreadTheProgramHas) {
    const std::vector<ThreadStart> starts = {
        // The thread that reads keys from a pipe.
        {"CreateThread",
         [](Job& job) { return ranToItsEnd(CreateThread(nullptr, 0, runFromCreateThread, &job, 0, nullptr)); }},
        // PortAudio's DirectSound and MME hosts, whose threads call the
        // device callback.
        {"_beginthreadex",
         [](Job& job) {
             return ranToItsEnd(
                 reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, runFromBeginThreadEx, &job, 0, nullptr)));
         }},
        // The stream runner's thread.
        {"std::thread",
         [](Job& job) {
             std::thread([&job] { job.run(); }).join();
             return true;
         }},
    };
    for (const ThreadStart& start : starts) {
        SCOPED_TRACE(start.name);
        Job job;
        ASSERT_TRUE(start.runOnIt(job));
        EXPECT_EQ(job.result, 14.0f);  // 2 + 3 + 4 + 5
    }
}

}  // namespace
