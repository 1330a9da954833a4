// Private shared-memory blocks for a helper process of the same user: a
// POSIX shared-memory object made with O_CREAT | O_EXCL and mode 0600 under
// a name holding 128 random bits, so no other user can open it and no
// process can guess it or plant one in its place. The creator passes the
// name to the helper and unlinks it once the helper has it mapped.
//
// Ownership: the creator (ipc_shared_block_close unmaps and closes). A
// block is used by one thread at a time; the mapped bytes are shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ipc_shared_block {
    std::string name;  // "/<prefix>-<uid>-<32 hex digits>"
    uint8_t* data;
    size_t size;
    int fd;
};

// Creates and maps a zero-filled block; false (out untouched) on failure.
bool ipc_shared_block_create(const char* prefix, size_t size, ipc_shared_block* out);
// Maps a block another process created (read-write); false on failure, and
// for an object of another owner, another mode than 0600 or another size.
bool ipc_shared_block_open(const char* name, size_t size, ipc_shared_block* out);
// Removes the name; the mappings stay valid.
void ipc_shared_block_unlink(const ipc_shared_block* block);
void ipc_shared_block_close(ipc_shared_block* block);  // null or closed is fine
