// The run-once hand-off as the running instance reads it: the fuzzer plays a
// second instance (or anything else of the user's that reaches the channel).
//   Input: messages one after another, each a 16-bit little-endian length
//   and that many bytes; the first is the count (4 bytes, little-endian).
//   A read offered fewer bytes than its message fails, as the channel's
//   does; the input running out fails the read (the sender went away).
// Checks: every stored argument lies in the arena (or is the empty text)
// and ends within it, and the log line made of it shows no credential value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "clients/pc/shell/launch_query_text.h"
#include "clients/pc/shell/run_once.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at;
};

long readMessage(void* context, void* buffer, size_t size) {
    auto* in = static_cast<Input*>(context);
    if (in->size - in->at < 2) return -1;
    const size_t length = in->data[in->at] | static_cast<size_t>(in->data[in->at + 1]) << 8;
    in->at += 2;
    if (in->size - in->at < length) {
        in->at = in->size;
        return -1;
    }
    const uint8_t* message = in->data + in->at;
    in->at += length;
    if (length > size) return -1;
    if (length) std::memcpy(buffer, message, length);
    return static_cast<long>(length);
}

// The log line shows each credential piece as its key alone: split as the
// link handler splits, the redacted text has no credential piece with a value.
void checkRedacted(const char* text) {
    const std::string line = run_once_argument_line(0, text);
    const std::string redacted = Desko::redactedLaunchText(text);
    if (line.find(redacted) == std::string::npos) std::abort();
    const size_t skip = !redacted.empty() && redacted[0] == '?' ? 1 : 0;
    Desko::forEachLaunchQueryPiece(
        redacted.data() + skip, redacted.size() - skip, [](const char* p, size_t n) {
            for (const char* key : {"guestJid=", "guestPw=", "passcode="}) {
                const size_t k = std::strlen(key);
                if (n > k && std::memcmp(p, key, k) == 0) std::abort();
            }
        });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size, 0};
    auto handOff = std::make_unique<RunOnceHandOff>();
    const int count = run_once_read_hand_off(readMessage, &in, handOff.get());
    if (count < -1 || count > kRunOnceMaxArguments) std::abort();
    const char* arenaEnd = handOff->arena + sizeof handOff->arena;
    for (int i = 0; i < count; ++i) {
        const char* text = handOff->texts[i];
        if (!text) std::abort();
        if (text >= handOff->arena && text < arenaEnd) {
            if (!std::memchr(text, 0, static_cast<size_t>(arenaEnd - text))) std::abort();
        } else if (text[0] != 0) {
            std::abort();
        }
        checkRedacted(text);
    }
    return 0;
}
