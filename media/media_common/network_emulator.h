// A simple network emulator for testing media under bad networks: while
// enabled it queues packets and releases them from its own thread after an
// emulated delay, with loss, corruption, jitter, reordering, delay spikes and
// a token-bucket bandwidth limit; while disabled it forwards every packet at
// once. One per direction per framework instance, made on first use.
//
// Threads: any thread may send and configure. Delivery runs on the
// emulator's thread (or the caller of network_emulator_deliver_due for a
// manual emulator) without the emulator's lock held, so the delivery
// callback may feed another emulator.
#pragma once

#include <cstdint>

struct network_emulator;

// owner and context bytes come back unchanged.
typedef void (*network_emulator_delivery)(void* owner, const void* packet, uint32_t length,
                                          const void* context, uint32_t context_length);

// Traffic classes: bit 0 media packet, bit 1 audio, bit 2 video.
enum : uint32_t {
    NETWORK_EMULATOR_CLASS_MEDIA = 1,
    NETWORK_EMULATOR_CLASS_AUDIO = 2,
    NETWORK_EMULATOR_CLASS_VIDEO = 4,
};

// With its delivery thread and the media clock (media_time_ms).
network_emulator* network_emulator_create(void* owner, network_emulator_delivery delivery);

// For tests: no thread; time comes from now_ms(user) and the random values
// from the given seed, so a run is reproducible. Drive it with
// network_emulator_deliver_due.
struct network_emulator_manual {
    uint64_t (*now_ms)(void* user);
    void* user;
    uint32_t seed;
};
network_emulator* network_emulator_create_manual(void* owner, network_emulator_delivery delivery,
                                                 const network_emulator_manual& manual);
// Stops its thread and frees it with every queued packet (null is fine).
void network_emulator_destroy(network_emulator* emulator);

void network_emulator_send(network_emulator* emulator, const void* packet, uint32_t length,
                           const void* context, uint32_t context_length, uint32_t traffic_class);
void network_emulator_set_enabled(network_emulator* emulator, bool on);
bool network_emulator_is_enabled(network_emulator* emulator);
void network_emulator_set_ssrc_filter(network_emulator* emulator, bool on, uint32_t ssrc);
// words[0] names the parameter ("packetloss", "corruption", "periodicloss",
// "jitter", "reorder", "delay", "bandwidth", "buffer", "delayspike",
// "filter"); the rest are its values. False when not understood.
[[nodiscard]] bool network_emulator_configure(network_emulator* emulator, int count,
                                              const char* const* words);
// One delivery pass: credits the bucket and hands over what is due.
void network_emulator_deliver_due(network_emulator* emulator);
