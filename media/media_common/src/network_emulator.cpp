// The network emulator: a FIFO of queued packets with due times, walked by
// the delivery pass every 2 ms.
#include "media/media_common/network_emulator.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/vn_environment/vn_environment.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Header of a single heap block that also holds the packet bytes and then the context bytes.
// length must be set before context() is called, since it locates the context.
struct queued_packet {
    queued_packet* next;
    uint64_t arrival_ms;
    uint64_t due_ms;
    bool lost;
    bool corrupt;
    uint32_t length;
    uint32_t context_length;
    uint8_t* packet() { return reinterpret_cast<uint8_t*>(this + 1); }
    uint8_t* context() { return packet() + length; }
};

uint64_t media_clock_ms(void*) {
    return media_time_ms();
}

}  // namespace

// Sending decides a packet's delay, loss and corruption and appends it to the list; a delivery
// pass later removes what is due, applies the bandwidth limit and calls delivery. The first four
// fields are set at creation and not changed afterwards, so they are read without the lock.
struct network_emulator {
    void* owner;
    network_emulator_delivery delivery;
    uint64_t (*now_ms)(void* user);
    void* clock_user;

    VnStdMutex lock;
    // Signals three things: a request to stop, a change of enabled, and the end of the thread.
    std::condition_variable stop_changed;
    bool stopping VN_GUARDED_BY(lock) = false;
    bool thread_running VN_GUARDED_BY(lock) = false;
    // Atomic so that the send path can take its bypass without the lock.
    std::atomic<bool> enabled{false};
    // Settings and state below: guarded by lock.
    bool ssrc_filter_on = false;
    uint32_t ssrc_filter = 0;
    uint32_t class_filter = 0;
    uint32_t base_delay_ms = 0;
    // Chances in a thousand, chosen by the fate of the previous packet; a higher second value
    // makes losses come in bursts.
    uint32_t loss_after_delivered = 0;
    uint32_t loss_after_lost = 0;
    // Every nth queued packet is lost; 0 turns this off.
    uint32_t periodic_loss = 0;
    uint32_t periodic_counter = 0;
    uint32_t corruption = 0;
    uint32_t jitter_ms = 0;
    // How far into the queue a pass looks past packets that are not yet due.
    uint32_t reorder_window = 1000;
    uint32_t spike_magnitude_ms = 0;
    uint32_t spike_interval_ms = 2000;
    uint64_t current_spike_ms = 0;
    uint64_t spike_time_ms = 0;
    uint64_t spike_gap_ms = 0;
    // In bits per second, while bucket_depth is in bytes and is multiplied by 8 wherever it is
    // used.
    uint64_t bandwidth = 16777216;
    uint64_t bucket_depth = 8388608;
    // Signed because a packet may overdraw it; while it is negative, due packets are dropped.
    int64_t bucket_bits = 0;
    uint64_t last_pass_ms = 0;
    bool last_lost = false;
    media_rand_state random{};
    queued_packet* head = nullptr;
    queued_packet* tail = nullptr;
};

namespace {

uint32_t next_random(network_emulator* emulator) {
    return media_rand_next(&emulator->random);
}

// The sum of three values each uniform in [0, x/3).
uint64_t three_part(network_emulator* emulator, uint64_t x) {
    // Whole-number division narrows the range: x = 10 gives a third of 3, three draws of 0 to 2
    // and a sum of at most 6. Below 3 the result is 0.
    uint64_t third = x / 3;
    if (third == 0) return 0;
    uint64_t sum = 0;
    for (int i = 0; i < 3; ++i) sum += next_random(emulator) % third;
    return sum;
}

network_emulator* make(void* owner, network_emulator_delivery delivery, uint64_t (*now_ms)(void*),
                       void* user, uint32_t seed) {
    network_emulator* emulator = new network_emulator();
    emulator->owner = owner;
    emulator->delivery = delivery;
    emulator->now_ms = now_ms;
    emulator->clock_user = user;
    // A zero seed is replaced, because media_rand_next would refill a zero z from the tick counter
    // and a seeded run could not be repeated.
    media_rand_seed(&emulator->random, seed ? seed : 0x2545F491u, 0x9E3779B9u);
    // Starting both times at now keeps the clock's earlier past from counting as elapsed time. The
    // bucket starts full.
    uint64_t now = now_ms(user);
    emulator->spike_time_ms = now;
    emulator->last_pass_ms = now;
    emulator->bucket_bits = static_cast<int64_t>(emulator->bucket_depth * 8);
    return emulator;
}

void delivery_thread(void* argument) {
    network_emulator* emulator = static_cast<network_emulator*>(argument);
    for (;;) {
        {
            VnStdUniqueLock hold(emulator->lock);
            if (emulator->stopping) break;
            if (!emulator->enabled.load()) {
                // Enabling and stopping both notify, so neither has to sit out the 500 ms. An
                // early wake-up does no harm, since the loop reads the flags again.
                emulator->stop_changed.wait_for(hold.native(), std::chrono::milliseconds(500));
                continue;
            }
            emulator->stop_changed.wait_for(hold.native(), std::chrono::milliseconds(2));
            if (emulator->stopping) break;
        }
        // The delivery pass takes the lock itself and calls out without it.
        network_emulator_deliver_due(emulator);
    }
    // Notifying with the lock held keeps network_emulator_destroy from leaving its wait and
    // deleting the condition variable while it is still in use here.
    VnStdLock hold(emulator->lock);
    emulator->thread_running = false;
    emulator->stop_changed.notify_all();
}

bool number(const char* word, uint32_t* out) {
    if (!word) return false;
    *out = static_cast<uint32_t>(std::atoi(word));
    return true;
}

}  // namespace

network_emulator* network_emulator_create(void* owner, network_emulator_delivery delivery) {
    network_emulator* emulator = make(owner, delivery, media_clock_ms, nullptr,
                                      static_cast<uint32_t>(media_counter_ticks()));
    {
        VnStdLock hold(emulator->lock);
        // Set before the thread starts; set afterwards, it could overwrite the false of a thread
        // that had already ended, and destroy would wait for ever.
        emulator->thread_running = true;
    }
    if (!vn_thread_start(delivery_thread, emulator)) {
        VnStdLock hold(emulator->lock);
        // No thread will clear the flag now, so it is reset here to let destroy finish.
        emulator->thread_running = false;
    }
    return emulator;
}

// Starts no thread: the caller supplies the clock and must call network_emulator_deliver_due
// itself.
network_emulator* network_emulator_create_manual(void* owner, network_emulator_delivery delivery,
                                                 const network_emulator_manual& manual) {
    return make(owner, delivery, manual.now_ms, manual.user, manual.seed);
}

// Must not be called from the delivery callback on the emulator's own thread: it waits for that
// thread to end, which cannot happen until the callback returns. Packets still queued are freed
// without delivery.
void network_emulator_destroy(network_emulator* emulator) {
    if (!emulator) return;
    {
        VnStdUniqueLock hold(emulator->lock);
        emulator->stopping = true;
        emulator->stop_changed.notify_all();
        emulator->stop_changed.wait(hold.native(), [emulator]() VN_REQUIRES(emulator->lock) {
            return !emulator->thread_running;
        });
    }
    while (emulator->head) {
        queued_packet* next = emulator->head->next;
        vn_free(emulator->head);
        emulator->head = next;
    }
    delete emulator;
}

void network_emulator_set_enabled(network_emulator* emulator, bool on) {
    VnStdLock hold(emulator->lock);
    emulator->enabled.store(on);
    emulator->stop_changed.notify_all();
}

bool network_emulator_is_enabled(network_emulator* emulator) {
    return emulator->enabled.load();
}

void network_emulator_set_ssrc_filter(network_emulator* emulator, bool on, uint32_t ssrc) {
    if (!emulator) return;
    VnStdLock hold(emulator->lock);
    emulator->ssrc_filter_on = on;
    emulator->ssrc_filter = ssrc;
}

bool network_emulator_configure(network_emulator* emulator, int count, const char* const* words) {
    if (count < 1) return false;
    const char* name = words[0];
    const char* first = count >= 2 ? words[1] : nullptr;
    const char* second = count >= 3 ? words[2] : nullptr;
    uint32_t a = 0;
    uint32_t b = 0;
    VnStdLock hold(emulator->lock);
    if (std::strcmp(name, "filter") == 0) {
        // Checked before the comparisons below, because first is null when only the name is given.
        if (count != 2) return false;
        if (std::strcmp(first, "audio") == 0) {
            emulator->class_filter = NETWORK_EMULATOR_CLASS_AUDIO;
        } else if (std::strcmp(first, "video") == 0) {
            emulator->class_filter = NETWORK_EMULATOR_CLASS_VIDEO;
        } else if (std::strcmp(first, "all") == 0) {
            emulator->class_filter = 0;
        } else {
            return false;
        }
        return true;
    }
    bool two = std::strcmp(name, "packetloss") == 0 || std::strcmp(name, "delayspike") == 0;
    if (count < 2 || count > (two ? 3 : 2) || !number(first, &a)) return false;
    if (second) number(second, &b);
    if (std::strcmp(name, "packetloss") == 0) {
        emulator->loss_after_delivered = a;
        // A missing or zero second value repeats the first: "packetloss 50" means 5% after either
        // outcome, while "packetloss 10 300" means 1% after a delivery and 30% after a loss.
        emulator->loss_after_lost = b ? b : a;
    } else if (std::strcmp(name, "corruption") == 0) {
        emulator->corruption = a;
    } else if (std::strcmp(name, "periodicloss") == 0) {
        emulator->periodic_loss = a;
        emulator->periodic_counter = 0;
    } else if (std::strcmp(name, "jitter") == 0) {
        emulator->jitter_ms = a;
    } else if (std::strcmp(name, "reorder") == 0) {
        emulator->reorder_window = a;
    } else if (std::strcmp(name, "delay") == 0) {
        emulator->base_delay_ms = a;
    } else if (std::strcmp(name, "bandwidth") == 0) {
        emulator->bandwidth = a;
    } else if (std::strcmp(name, "buffer") == 0) {
        emulator->bucket_depth = a;
        // A smaller buffer takes effect at once: with 1000 bytes, a larger credit is cut to 8000
        // bits.
        if (emulator->bucket_bits > static_cast<int64_t>(emulator->bucket_depth * 8)) {
            emulator->bucket_bits = static_cast<int64_t>(emulator->bucket_depth * 8);
        }
    } else if (std::strcmp(name, "delayspike") == 0) {
        emulator->spike_magnitude_ms = a;
        uint32_t interval = second ? b : 2000;
        emulator->spike_interval_ms = interval < 100 ? 100 : interval;
    } else {
        return false;
    }
    return true;
}

void network_emulator_send(network_emulator* emulator, const void* packet, uint32_t length,
                           const void* context, uint32_t context_length, uint32_t traffic_class) {
    bool bypass = !emulator->enabled.load();
    if (!bypass) {
        VnStdLock hold(emulator->lock);
        // The class filter concerns only traffic marked as media; other traffic goes on to the
        // SSRC test.
        if ((traffic_class & NETWORK_EMULATOR_CLASS_MEDIA) && emulator->class_filter &&
            !(traffic_class & emulator->class_filter)) {
            bypass = true;
        } else if (emulator->ssrc_filter_on) {
            const uint8_t* bytes = static_cast<const uint8_t*>(packet);
            // The SSRC is bytes 8 to 11 of the RTP header, high byte first. A packet shorter than
            // the 12-byte header cannot match and bypasses the emulator.
            uint32_t ssrc = length >= 12 ? (uint32_t(bytes[8]) << 24 | uint32_t(bytes[9]) << 16 |
                                            uint32_t(bytes[10]) << 8 | bytes[11])
                                         : 0;
            bypass = length < 12 || ssrc != emulator->ssrc_filter;
        }
    }
    if (bypass) {
        // Delivers on the caller's thread, with the caller's own buffers and without the lock.
        emulator->delivery(emulator->owner, packet, length, context, context_length);
        return;
    }
    // Zeroed memory leaves next null, as the last node in the list needs. Allocating and copying
    // are done before the lock is taken, which keeps the locked part short.
    queued_packet* queued = static_cast<queued_packet*>(vn_calloc(
        sizeof(queued_packet) + length + context_length, "simple network emulator receive"));
    queued->length = length;
    queued->context_length = context_length;
    if (length) std::memcpy(queued->packet(), packet, length);
    if (context_length) std::memcpy(queued->context(), context, context_length);

    VnStdLock hold(emulator->lock);
    uint64_t now = emulator->now_ms(emulator->clock_user);
    queued->arrival_ms = now;
    uint64_t delay = emulator->base_delay_ms;
    if (emulator->spike_magnitude_ms) {
        uint64_t since = now - emulator->spike_time_ms;
        // The extra delay shrinks as the spike ages: a 300 ms spike adds 200 ms to a packet sent
        // 100 ms after it began. A spike drawn below affects later packets, not this one.
        if (since < emulator->current_spike_ms) delay += emulator->current_spike_ms - since;
        if (since > emulator->spike_interval_ms || since > emulator->spike_gap_ms) {
            emulator->spike_time_ms = now;
            emulator->current_spike_ms = three_part(emulator, emulator->spike_magnitude_ms);
            emulator->spike_gap_ms = three_part(emulator, emulator->spike_interval_ms);
        }
    }
    if (emulator->jitter_ms) delay += next_random(emulator) % emulator->jitter_ms;
    queued->due_ms = now + delay;
    uint32_t rate =
        emulator->last_lost ? emulator->loss_after_lost : emulator->loss_after_delivered;
    // A rate of 300 matches the draws 0 to 299 of 1000, which is 30%. A lost packet is still
    // queued and is freed once it falls due.
    bool lost = next_random(emulator) % 1000 < rate;
    if (emulator->periodic_loss) {
        if (++emulator->periodic_counter >= emulator->periodic_loss) {
            lost = true;
            emulator->periodic_counter = 0;
        }
    }
    // Periodic losses count too, so the next packet uses loss_after_lost.
    emulator->last_lost = lost;
    queued->lost = lost;
    queued->corrupt = next_random(emulator) % 1000 < emulator->corruption;
    if (emulator->tail) {
        emulator->tail->next = queued;
    } else {
        emulator->head = queued;
    }
    emulator->tail = queued;
}

void network_emulator_deliver_due(network_emulator* emulator) {
    // Collects due packets under the lock and delivers them after its release, so the callback may
    // itself send or configure.
    std::vector<queued_packet*> ready;
    {
        VnStdLock hold(emulator->lock);
        uint64_t now = emulator->now_ms(emulator->clock_user);
        int64_t depth_bits = static_cast<int64_t>(emulator->bucket_depth * 8);
        uint64_t elapsed = now - emulator->last_pass_ms;
        emulator->last_pass_ms = now;
        // Refills the bucket for the time passed: 16777216 bits per second over 2 ms add 33554
        // bits.
        emulator->bucket_bits += static_cast<int64_t>(emulator->bandwidth * elapsed / 1000);
        if (emulator->bucket_bits > depth_bits) emulator->bucket_bits = depth_bits;

        uint32_t examined = 0;
        queued_packet* previous = nullptr;
        for (queued_packet* packet = emulator->head; packet;) {
            ++examined;
            queued_packet* next = packet->next;
            if (packet->due_ms <= now) {
                if (previous) {
                    previous->next = next;
                } else {
                    emulator->head = next;
                }
                // previous is null when the removed packet was the only one, which leaves head and
                // tail both null, as the append in send expects.
                if (emulator->tail == packet) emulator->tail = previous;
                packet->next = nullptr;
                // Tested before the charge, so any credit of 0 or more lets a whole packet
                // through: with 100 bits left, 1000 bytes pass and leave -7900, and the next due
                // packet is dropped unless a refill comes first. Lost packets cost nothing.
                if (emulator->bucket_bits < 0) packet->lost = true;
                if (!packet->lost)
                    emulator->bucket_bits -= static_cast<int64_t>(packet->length) * 8;
                ready.push_back(packet);
            } else {
                // With a window of 0 the first packet not yet due ends the pass, which keeps
                // strict queue order. With larger windows, due packets behind it can overtake.
                if (examined > emulator->reorder_window) break;
                previous = packet;
            }
            packet = next;
        }
        for (queued_packet* packet : ready) {
            // Done under the lock because next_random changes the emulator's shared generator
            // state. At most one byte of the packet is altered.
            if (!packet->lost && packet->corrupt && packet->length) {
                packet->packet()[next_random(emulator) % packet->length] ^=
                    static_cast<uint8_t>(next_random(emulator) % 255);
            }
        }
    }
    for (queued_packet* packet : ready) {
        if (!packet->lost) {
            emulator->delivery(emulator->owner, packet->packet(), packet->length, packet->context(),
                               packet->context_length);
        }
        // The block is freed right after the call, so the callback must copy whatever it wants to
        // keep.
        vn_free(packet);
    }
}
