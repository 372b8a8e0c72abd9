/*
 * Puts the NUL device under any of descriptors 0 to 2 the process lacks, and can silence
 * descriptor 2 while keeping a duplicate of the original for crash lines.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<int> keptStandardError{2};

}  // namespace

void openMissingStandardStreams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (_get_osfhandle(fd) != -1) continue;
        const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        // When _open returned fd itself there is nothing to move or close.
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

void silenceLibraryDiagnostics() {
    std::fflush(stderr);
    const int nul = _open("NUL", _O_WRONLY);
    if (nul < 0) return;
    const int original = _dup(2);
    _dup2(nul, 2);
    _close(nul);
    // If the duplicate failed, originalStandardError stays 2, which now writes to NUL.
    if (original >= 0) keptStandardError.store(original);
}

int originalStandardError() { return keptStandardError.load(); }
