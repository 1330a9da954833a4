// Private shared-memory blocks (see shared_block.h).
#include "platform/ipc/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Turns 16 random bytes into 32 digits and a terminator, hence the 33. The loop is there because
// getrandom may deliver fewer bytes than asked for.
bool random_hex(char out[33]) {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return false;
        got += (size_t)n;
    }
    // Each call writes two digits and a null that the next call overwrites; the last null lands in
    // out[32].
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
    return true;
}

// On success the block takes over fd; on failure out is untouched and fd is still the caller's to
// close.
bool map_block(int fd, const std::string& name, size_t size, ipc_shared_block* out) {
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return false;
    *out = ipc_shared_block{name, static_cast<uint8_t*>(data), size, fd};
    return true;
}

}  // namespace

bool ipc_shared_block_create(const char* prefix, size_t size, ipc_shared_block* out) {
    if (!prefix || !out || size == 0) return false;
    char hex[33];
    if (!random_hex(hex)) return false;
    char name[256];
    std::snprintf(name, sizeof name, "/%s-%u-%s", prefix, (unsigned)getuid(), hex);
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The umask may only narrow the mode; make sure it is exactly 0600.
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, (off_t)size) != 0 ||
        !map_block(fd, name, size, out)) {
        // map_block comes last in the chain, so out is unwritten here. Removing the name is right
        // because O_EXCL proved that this call made the object.
        close(fd);
        shm_unlink(name);
        return false;
    }
    return true;
}

// The size must match exactly: touching mapped pages beyond the object's end would raise SIGBUS.
bool ipc_shared_block_open(const char* name, size_t size, ipc_shared_block* out) {
    if (!name || !out || size == 0) return false;
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st {};
    // Exactly the block the creator made: ours, 0600 and of the agreed size
    // (its sizes are never taken from the object itself).
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 07777) != 0600 ||
        (size_t)st.st_size != size || !map_block(fd, name, size, out)) {
        close(fd);
        return false;
    }
    return true;
}

void ipc_shared_block_unlink(const ipc_shared_block* block) {
    if (block && !block->name.empty()) shm_unlink(block->name.c_str());
}

void ipc_shared_block_close(ipc_shared_block* block) {
    if (!block || !block->data) return;
    munmap(block->data, block->size);
    close(block->fd);
    // A second close stops at the null check, so it cannot close a descriptor number that has been
    // reused since. The name stays set, so unlinking still works after closing.
    block->data = nullptr;
    block->fd = -1;
}
