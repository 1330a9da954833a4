#include "clients/pc/run_once.h"

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/ipc/run_once_ipc.h"

namespace {

const char kSemaphoreName[] = "VnSemaphore";
const char kPipeName[] = "VNnamedpipe";
constexpr uint32_t kSemaphoreMaximum = 1000;
// A client that connects and then stays silent must not block later
// hand-offs for ever.
constexpr int kClientSilenceMs = 5000;

// Written only by the server thread.
int32_t g_count;
char* g_slots[kRunOnceMaxArguments];
char g_arena[kRunOnceArenaSize];
char g_empty[1];

// Both held for the life of the first instance.
ipc_semaphore* g_semaphore;
ipc_pipe_server* g_server;

// Reads one hand-off into the slots; answers the count stored, or -1 when
// not even the count arrived.
int readHandOff(ipc_pipe* pipe) {
    unsigned char countBytes[4];
    if (ipc_pipe_read(pipe, countBytes, sizeof countBytes) != 4) return -1;
    g_count = static_cast<int32_t>(
        static_cast<uint32_t>(countBytes[0]) | static_cast<uint32_t>(countBytes[1]) << 8 |
        static_cast<uint32_t>(countBytes[2]) << 16 | static_cast<uint32_t>(countBytes[3]) << 24);
    // Only what the slots hold is handed on; the rest of a longer vector is
    // not read.
    int count = g_count < 0 ? 0 : (g_count > kRunOnceMaxArguments ? kRunOnceMaxArguments : g_count);
    for (int i = 0; i < count; ++i) g_slots[i] = g_empty;
    size_t used = 0;  // stays below kRunOnceArenaSize - 6
    for (int i = 0; i < count; ++i) {
        g_slots[i] = g_arena + used;
        size_t offered = used + 8 < kRunOnceArenaSize ? kRunOnceArenaSize - 8 - used : 0;
        long length = ipc_pipe_read(pipe, g_arena + used, offered);
        if (length < 0) {
            for (int j = i; j < count; ++j) g_slots[j] = g_empty;
            break;
        }
        g_arena[used + length] = 0;
        used += length + 1;
    }
    return count;
}

void handOn(int count, RelaunchFunction relaunched) {
    printf("desko: calling processRelaunched with %d arguments\n", count);
    for (int i = 0; i < count; ++i) printf("desko: argv[%d]=%s\n", i, g_slots[i]);
    if (relaunched) relaunched(count, g_slots);
}

void run_once_server(RelaunchFunction relaunched) {
    for (;;) {
        g_server = ipc_pipe_server_create(ipc_pipe_path(kPipeName));
        if (g_server) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (;;) {
        ipc_pipe* pipe = ipc_pipe_server_accept(g_server, kClientSilenceMs);
        if (!pipe) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            continue;
        }
        int count = readHandOff(pipe);
        ipc_pipe_close(pipe);
        if (count >= 0) handOn(count, relaunched);
    }
}

}  // namespace

bool run_once_hand_over(int argc, char** argv) {
    ipc_semaphore* semaphore = ipc_semaphore_open(kSemaphoreName);
    if (!semaphore) return false;
    ipc_pipe* pipe = ipc_pipe_connect(ipc_pipe_path(kPipeName));
    if (!pipe) {
        printf("desko run_once: Failed to open named pipe\n");
    } else {
        uint32_t count = static_cast<uint32_t>(argc);
        unsigned char countBytes[4] = {
            static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
            static_cast<unsigned char>(count >> 16), static_cast<unsigned char>(count >> 24)};
        if (ipc_pipe_write(pipe, countBytes, sizeof countBytes) == 4) {
            for (int i = 0; i < argc; ++i) {
                size_t length = strlen(argv[i]);
                if (ipc_pipe_write(pipe, argv[i], length) != static_cast<long>(length)) break;
            }
        }
        ipc_pipe_close(pipe);
    }
    if (!ipc_semaphore_release(semaphore)) printf("runonce: ReleaseSemaphore failed\n");
    ipc_semaphore_close(semaphore);
    return true;
}

bool run_once_first_instance() {
    return g_semaphore != nullptr;
}

void run_once(int argc, char** argv, RelaunchFunction relaunched) {
    if (run_once_hand_over(argc, argv)) {
        // Nothing else has started yet: no exit handlers need to run.
        fflush(nullptr);
        _exit(0);
    }
    g_semaphore = ipc_semaphore_create(kSemaphoreName, 0, kSemaphoreMaximum);
    if (!g_semaphore) return;
    std::thread(run_once_server, relaunched).detach();
}
