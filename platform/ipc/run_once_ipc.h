// The single-instance sign and the hand-off channel between two instances of
// the program run by one user: a named counting semaphore that exists exactly
// while its creator runs, and a message channel (local, same user only) over
// which a second instance sends its arguments as separate messages.
//
// Both live in the user's runtime folder ($XDG_RUNTIME_DIR when it is an
// absolute folder owned by the user with mode 0700, else a folder of that
// kind made under /tmp); names are per user and per runtime folder. Handles
// are owned by the caller and closed with the matching close function. A
// handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The user's runtime folder (created 0700 when missing); empty when no safe
// folder can be had.
std::string ipc_runtime_folder();

typedef struct ipc_semaphore ipc_semaphore;

// The semaphore of that name when its creator still runs; null otherwise.
ipc_semaphore* ipc_semaphore_open(const char* name);
// Creates the semaphore (initial count, maximum count); it stays visible to
// ipc_semaphore_open until closed or until this process ends. Null when it
// cannot be made or already belongs to a running process.
ipc_semaphore* ipc_semaphore_create(const char* name, uint32_t initial, uint32_t maximum);
// Raises the count by one; false when it is at its maximum.
bool ipc_semaphore_release(ipc_semaphore* semaphore);
// The current count (for tests and diagnostics); -1 on failure.
int ipc_semaphore_count(ipc_semaphore* semaphore);
void ipc_semaphore_close(ipc_semaphore* semaphore);  // null is fine

typedef struct ipc_pipe_server ipc_pipe_server;
typedef struct ipc_pipe ipc_pipe;

// Path of the channel of that name in the runtime folder (in the user's
// folder under /tmp where the runtime folder is too deep for a socket's
// address); empty when there is no runtime folder.
std::string ipc_pipe_path(const char* name);

// Listens at the path (a stale socket file there is replaced). Null on
// failure.
ipc_pipe_server* ipc_pipe_server_create(const std::string& path);
// Blocks until a client of the same user connects and returns its channel;
// clients of other users are refused (closed) and waited past. A channel
// that stays silent for receiveTimeoutMs fails its reads. Null on failure.
ipc_pipe* ipc_pipe_server_accept(ipc_pipe_server* server, int receiveTimeoutMs);
void ipc_pipe_server_close(ipc_pipe_server* server);  // null is fine

// Connects to an existing channel; null when none listens there.
ipc_pipe* ipc_pipe_connect(const std::string& path);
// Sends one message (length may be 0); answers the bytes of the message
// delivered, or -1.
long ipc_pipe_write(ipc_pipe* pipe, const void* data, size_t length);
// Receives one message into buffer. Answers its length, or -1 when the read
// fails, the peer has gone, or the message is longer than size.
long ipc_pipe_read(ipc_pipe* pipe, void* buffer, size_t size);
void ipc_pipe_close(ipc_pipe* pipe);  // null is fine
