#include "clients/pc/shell/run_once.h"

#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "clients/pc/shell/launch_query_text.h"
#include "platform/ipc/run_once_ipc.h"

namespace {

const char kSemaphoreName[] = "VnSemaphore";
const char kPipeName[] = "VNnamedpipe";
constexpr uint32_t kSemaphoreMaximum = 1000;
// A client that connects and then stays silent must not block later
// hand-offs for ever.
constexpr int kClientSilenceMs = 5000;

// Written only by the server thread.
RunOnceHandOff g_handOff;

// Both held for the life of the first instance.
ipc_semaphore* g_semaphore;
ipc_pipe_server* g_server;

long readPipe(void* context, void* buffer, size_t size) {
    return ipc_pipe_read(static_cast<ipc_pipe*>(context), buffer, size);
}

void handOn(int count, RelaunchFunction relaunched) {
    printf("desko: calling processRelaunched with %d arguments\n", count);
    for (int i = 0; i < count; ++i)
        fputs(run_once_argument_line(i, g_handOff.texts[i]).c_str(), stdout);
    if (relaunched) relaunched(count, g_handOff.texts);
}

void run_once_server(RelaunchFunction relaunched) {
    for (bool told = false;; told = true) {
        const std::string path = ipc_pipe_path(kPipeName);
        g_server = ipc_pipe_server_create(path);
        if (g_server) break;
        // Links started later run on their own until this succeeds.
        if (!told) printf("desko run_once: cannot listen for links at \"%s\"\n", path.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (;;) {
        ipc_pipe* pipe = ipc_pipe_server_accept(g_server, kClientSilenceMs);
        if (!pipe) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            continue;
        }
        int count = run_once_read_hand_off(readPipe, pipe, &g_handOff);
        ipc_pipe_close(pipe);
        if (count >= 0) handOn(count, relaunched);
    }
}

}  // namespace

int run_once_read_hand_off(RunOnceReadFunction read, void* context, RunOnceHandOff* handOff) {
    static char empty[1];
    unsigned char countBytes[4];
    if (!read || !handOff || read(context, countBytes, sizeof countBytes) != 4) return -1;
    const int32_t sent = static_cast<int32_t>(
        static_cast<uint32_t>(countBytes[0]) | static_cast<uint32_t>(countBytes[1]) << 8 |
        static_cast<uint32_t>(countBytes[2]) << 16 | static_cast<uint32_t>(countBytes[3]) << 24);
    // Only what the texts hold is handed on; the rest of a longer vector is
    // not read.
    const int count = sent < 0 ? 0 : (sent > kRunOnceMaxArguments ? kRunOnceMaxArguments : sent);
    for (int i = 0; i < count; ++i) handOff->texts[i] = empty;
    size_t used = 0;  // bytes of the arena taken, NULs included
    for (int i = 0; i < count; ++i) {
        // Each text needs its NUL: once the arena is full not even an empty
        // argument fits.
        if (used >= sizeof handOff->arena) break;
        const size_t offered = used + kRunOnceArenaReserve < sizeof handOff->arena
                                   ? sizeof handOff->arena - kRunOnceArenaReserve - used
                                   : 0;
        const long length = read(context, handOff->arena + used, offered);
        if (length < 0 || static_cast<size_t>(length) > offered) break;
        handOff->texts[i] = handOff->arena + used;
        handOff->arena[used + static_cast<size_t>(length)] = 0;
        used += static_cast<size_t>(length) + 1;
    }
    return count;
}

std::string run_once_argument_line(int index, const char* text) {
    char head[48];
    snprintf(head, sizeof head, "desko: argv[%d]=", index);
    return head + Desko::redactedLaunchText(text) + "\n";
}

namespace {

// How long a second start waits for the running instance's channel.
constexpr int kChannelWaitMs = 3000;
constexpr int kChannelPollMs = 100;

void sendHandOff(ipc_pipe* pipe, int argc, char** argv) {
    uint32_t count = static_cast<uint32_t>(argc);
    unsigned char countBytes[4] = {
        static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
        static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
    if (ipc_pipe_write(pipe, countBytes, sizeof countBytes) != 4) return;
    for (int i = 0; i < argc; ++i) {
        size_t length = strlen(argv[i]);
        if (ipc_pipe_write(pipe, argv[i], length) != static_cast<long>(length)) break;
    }
}

}  // namespace

bool run_once_hand_over(int argc, char** argv) {
    // The running instance takes its lock before its server thread opens the
    // channel, and an ending one closes the channel before its lock goes:
    // while the lock is held the channel is waited for a while. Without one
    // this start runs on its own rather than exit with its link.
    for (int waited = 0;; waited += kChannelPollMs) {
        ipc_semaphore* semaphore = ipc_semaphore_open(kSemaphoreName);
        if (!semaphore) return false;
        if (ipc_pipe* pipe = ipc_pipe_connect(ipc_pipe_path(kPipeName))) {
            sendHandOff(pipe, argc, argv);
            ipc_pipe_close(pipe);
            if (!ipc_semaphore_release(semaphore)) printf("runonce: ReleaseSemaphore failed\n");
            ipc_semaphore_close(semaphore);
            return true;
        }
        ipc_semaphore_close(semaphore);
        if (waited >= kChannelWaitMs) {
            printf("desko run_once: Failed to open named pipe\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kChannelPollMs));
    }
}

bool run_once_first_instance() {
    return g_semaphore != nullptr;
}

void run_once(int argc, char** argv, RelaunchFunction relaunched, bool handOver) {
    if (handOver && run_once_hand_over(argc, argv)) {
        // Nothing else has started yet: no exit handlers need to run.
        fflush(nullptr);
        _exit(0);
    }
    // A new process beside a running instance leaves the links to that one.
    g_semaphore = ipc_semaphore_create(kSemaphoreName, 0, kSemaphoreMaximum);
    if (!g_semaphore) return;
    std::thread(run_once_server, relaunched).detach();
}
