/*
 * Keeps a table of the registered framework instances and of the pipes between them, and turns a
 * connect between a producer in one instance and a consumer in another into text messages to both.
 * A pipe is one source shadow in the producer's instance and one sink shadow per consuming
 * instance, all under the same handle. Connecting, disconnecting and registering look the
 * instances up in the table and change it under the manager's lock, sending as they go, so a send
 * callback must not call back into the manager. An instance must be registered before it is
 * connected, and can leave only without sources and active sinks.
 */
#include "media/media_framework/pipes/mf_pipe_manager.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/media_framework/mf_global_message.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Pipe handles count up from here, one for each new source, and a manager does not hand one out
// twice. Messages carry them in decimal, so the first pipe appears there as 9223372036854775808.
constexpr uint64_t kFirstPipeHandle = 0x8000000000000000ULL;
// Goes out as the producer index when a producer is linked to its pipe source. The index given by
// the caller travels in the sink's connect message instead, so connections with different producer
// indices share one pipe.
constexpr uint16_t kProducerSideIndex = 65535;

uint32_t high(uint64_t value) {
    return static_cast<uint32_t>(value >> 32);
}
uint32_t low(uint64_t value) {
    return static_cast<uint32_t>(value);
}

struct SinkConnection {
    mf_object_handle_t consumer;
    uint16_t index;
};

// Active while connections has an entry. When a disconnect empties it, the shadow moves to the
// sleeping list if its source lives on and is dropped otherwise.
struct SinkShadow {
    uint64_t pipe;
    mf_framework_handle_t source_framework;
    std::vector<SinkConnection> connections;
};

// The consumers list names an instance once, however many connections that instance has, and only
// while it holds an active sink of this pipe. The slot comes from the manager's free mask and goes
// back when the last consumer instance leaves.
struct SourceShadow {
    uint64_t pipe;
    mf_object_handle_t producer;
    std::vector<mf_framework_handle_t> consumers;  // consumer instances
    int slot;
};

// One cell of the table, free while framework is MF_HANDLE_UNKNOWN. The lists hold pointers, so a
// shadow keeps its address when a list grows or when it moves between sinks and sleeping.
struct HostShadow {
    mf_framework_handle_t framework = MF_HANDLE_UNKNOWN;
    std::vector<std::unique_ptr<SourceShadow>> sources;
    std::vector<std::unique_ptr<SinkShadow>> sinks;
    std::vector<std::unique_ptr<SinkShadow>> sleeping;
};

int default_send(void*, mf_framework_handle_t framework, mf_object_handle_t object,
                 const char* text) {
    return mf_control_message(framework, object, text, static_cast<uint32_t>(strlen(text)), nullptr,
                              0);
}

// The line is passed as an argument to "%s", so a percent sign inside it is not read as a format.
void default_log(void*, const char* line) {
    vn_media_log(1, VN_MEDIA_LOG_LEVEL_WARNING, "%s\n", line);
}

// Linear search by pipe handle. The position is written only on a hit, so a caller that erases by
// it must check the returned pointer first.
template <typename T>
T* find_pipe(std::vector<std::unique_ptr<T>>& list, uint64_t pipe, size_t* at = nullptr) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->pipe == pipe) {
            if (at) *at = i;
            return list[i].get();
        }
    }
    return nullptr;
}

}  // namespace

// The callbacks, user and mode are set in create before the manager is handed out and stay
// unchanged, so they are read without the lock. The table, the slots and the next handle need it.
// A set bit in free_slots means the slot is free.
struct mf_pipe_manager {
    mf_pipe_manager_send_fn send;
    mf_pipe_manager_log_fn log;
    void* user;
    int mode;
    VnStdMutex lock;
    HostShadow hosts[MF_PIPE_MAX_INSTANCE_ROWS][MF_MAX_HOSTS] VN_GUARDED_BY(lock);
    uint64_t free_slots[MF_PIPE_SLOTS / 64] VN_GUARDED_BY(lock);
    uint64_t next_pipe VN_GUARDED_BY(lock) = kFirstPipeHandle;

    void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void sendf(mf_framework_handle_t framework, mf_object_handle_t object, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    HostShadow* host(mf_framework_handle_t framework, bool registering) VN_REQUIRES(lock);
    int take_slot() VN_REQUIRES(lock);
    void give_slot(int slot) VN_REQUIRES(lock);
    void send_link(bool connect, mf_framework_handle_t framework, uint64_t producer,
                   uint16_t producer_index, uint64_t consumer, uint16_t consumer_index);
    void destroy_sleeping(uint64_t pipe) VN_REQUIRES(lock);
    void log_state_locked(mf_framework_handle_t focus) VN_REQUIRES(lock);
    int connect_locked(mf_framework_handle_t pf, mf_object_handle_t producer, uint16_t pi,
                       mf_framework_handle_t cf, mf_object_handle_t consumer, uint16_t ci)
        VN_REQUIRES(lock);
    int disconnect_locked(mf_framework_handle_t pf, mf_object_handle_t producer, uint16_t pi,
                          mf_framework_handle_t cf, mf_object_handle_t consumer, uint16_t ci)
        VN_REQUIRES(lock);
};

void mf_pipe_manager::logf(const char* format, ...) {
    char line[600];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log(user, line);
}

// A failed send is only logged: the caller is not told, and the shadow tables keep their change.
// The buffer holds 399 characters, while the longest link message, with 20-digit handles and
// 5-digit indices, needs 127.
void mf_pipe_manager::sendf(mf_framework_handle_t framework, mf_object_handle_t object,
                            const char* format, ...) {
    char text[400];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    int result = send(user, framework, object, text);
    if (result != 0)
        logf("mf_pipe_manager: send to %08x%08x failed %d", high(framework), low(framework),
             result);
}

// Finds the shadow of a framework handle; registering also accepts a free one.
HostShadow* mf_pipe_manager::host(mf_framework_handle_t framework, bool registering) {
    // A usable handle has its upper 32 bits zero and 0xBEEF in bits 16 to 31.
    if (high(framework) != 0 || (low(framework) >> 16) != 0xBEEF) {
        logf("mf_handle_decompose: bad handle 0x%08x%08x", high(framework), low(framework));
        return nullptr;
    }
    uint32_t word = low(framework);
    // Mode 0 keeps the host in bits 8 to 15 and the instance in bits 0 to 7; any other mode has
    // only a host, in the low 8 bits. So 0xBEEF0203 is host 2, instance 3 in mode 0, and host 3 in
    // row 0 otherwise.
    uint32_t host_number = mode == 0 ? (word >> 8) & 0xff : word & 0xff;
    uint32_t instance = mode == 0 ? word & 0xff : 0;
    if (host_number >= MF_MAX_HOSTS) {
        logf("mf_handle_decompose: bad handle 0x%08x%08x", high(framework), low(framework));
        return nullptr;
    }
    // Instances that are equal modulo the row count share a cell. The whole handle is therefore
    // compared, and a second instance that lands on an occupied cell is refused instead of being
    // taken for the first.
    HostShadow* shadow = &hosts[instance % MF_PIPE_MAX_INSTANCE_ROWS][host_number];
    if (shadow->framework == framework) return shadow;
    if (registering && shadow->framework == MF_HANDLE_UNKNOWN) return shadow;
    logf("get_host_shadow expected handle 0x%08x%08x got 0x%08x%08x", high(framework),
         low(framework), high(shadow->framework), low(shadow->framework));
    return nullptr;
}

// Hands out the lowest free slot and clears its bit, or returns -1 when none is left. With slots
// 0, 1 and 3 taken, the lowest set bit of word 0 is bit 2, which gives slot 0 * 64 + 2 = 2.
int mf_pipe_manager::take_slot() {
    for (int word = 0; word < MF_PIPE_SLOTS / 64; ++word) {
        // The bit count below has no defined result for zero, so a fully used word must be skipped
        // first.
        if (free_slots[word] == 0) continue;
        int bit = __builtin_ctzll(free_slots[word]);
        free_slots[word] &= ~(1ULL << bit);
        return word * 64 + bit;
    }
    return -1;
}

// A slot out of range yields mask 0. That case and a slot that is already free are logged and
// leave the mask as it was.
void mf_pipe_manager::give_slot(int slot) {
    uint64_t mask = slot >= 0 && slot < MF_PIPE_SLOTS ? 1ULL << (slot % 64) : 0;
    if (mask == 0 || (free_slots[slot / 64] & mask) != 0) {
        logf("mf_pipe_manager: !(free_slot_mask[i]&mask) slot %d", slot);
        return;
    }
    free_slots[slot / 64] |= mask;
}

// Addressed to the instance itself (object 0), which is to join or part the two named objects. In
// the consumer's instance the pipe handle stands as the producer, in the producer's instance as
// the consumer.
void mf_pipe_manager::send_link(bool connect, mf_framework_handle_t framework, uint64_t producer,
                                uint16_t producer_index, uint64_t consumer,
                                uint16_t consumer_index) {
    sendf(framework, 0,
          "%s\nproducer_handle %" PRIu64 "\nproducer_index %u\nconsumer_handle %" PRIu64
          "\nconsumer_index %u\n",
          connect ? "connect" : "disconnect", producer, producer_index, consumer, consumer_index);
}

// Destroys every sleeping sink of the pipe, at most one per instance.
void mf_pipe_manager::destroy_sleeping(uint64_t pipe) {
    // A sleeping sink is no longer in its source's consumers list, so nothing points to the
    // instances that hold one and the whole table has to be searched.
    for (auto& row : hosts) {
        for (HostShadow& shadow : row) {
            if (shadow.framework == MF_HANDLE_UNKNOWN) continue;
            size_t at = 0;
            if (!find_pipe(shadow.sleeping, pipe, &at)) continue;
            sendf(shadow.framework, 0, "destroy\nhandle %" PRIu64, pipe);
            shadow.sleeping.erase(shadow.sleeping.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
}

// Sends only what the pipe still lacks. The first consumer of a producer costs seven messages:
// create, configure and connect for the sink, the same three for the source, then add_dest. A
// further consumer in the same instance costs one connect, the first in another instance four
// messages, and waking a sleeping sink two (connect and add_dest).
int mf_pipe_manager::connect_locked(mf_framework_handle_t pf, mf_object_handle_t producer,
                                    uint16_t pi, mf_framework_handle_t cf,
                                    mf_object_handle_t consumer, uint16_t ci) {
    HostShadow* ph = host(pf, false);
    HostShadow* ch = host(cf, false);
    if (!ph || !ch) return MF_E_REFUSED;
    SourceShadow* source = nullptr;
    // The producer handle alone identifies a source; the producer index is not compared. A source
    // is made only when this search finds none, so at most one matches.
    for (auto& s : ph->sources) {
        if (s->producer == producer) source = s.get();
    }
    bool had_consumer = false;
    if (source) {
        for (mf_framework_handle_t c : source->consumers) had_consumer |= c == cf;
    }
    // A producer without a source has no pipe yet, so no sink either.
    SinkShadow* sink = source ? find_pipe(ch->sinks, source->pipe) : nullptr;
    // An active sink must be listed in its source's consumers and name the same producer instance.
    // This is checked before anything is changed, so a refusal leaves the table intact.
    if (sink && (!had_consumer || sink->source_framework != pf)) {
        logf("mf_pipe_manager: sink %08x%08x does not match its source", high(sink->pipe),
             low(sink->pipe));
        return MF_E_REFUSED;
    }
    // Also serves as a flag: it becomes 0 or more only when this call makes a new source, and the
    // source's messages further down depend on that.
    int slot = -1;
    if (!source) {
        slot = take_slot();
        if (slot < 0) {
            logf("mf_pipe_manager: no free pipe slot");
            return MF_E_REFUSED;
        }
        ph->sources.push_back(
            std::make_unique<SourceShadow>(SourceShadow{next_pipe++, producer, {}, slot}));
        source = ph->sources.back().get();
    }
    if (!had_consumer) source->consumers.push_back(cf);
    const uint64_t pipe = source->pipe;
    bool was_active = sink != nullptr;
    bool is_new_sink = false;
    if (!sink) {
        size_t at = 0;
        // A sleeping sink was created and configured earlier for this same pipe, and a source
        // keeps its slot for life, so waking it needs neither message again.
        if (find_pipe(ch->sleeping, pipe, &at)) {
            ch->sinks.push_back(std::move(ch->sleeping[at]));
            ch->sleeping.erase(ch->sleeping.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            ch->sinks.push_back(std::make_unique<SinkShadow>(SinkShadow{pipe, pf, {}}));
            is_new_sink = true;
        }
        sink = ch->sinks.back().get();
    }
    sink->connections.push_back(SinkConnection{consumer, ci});
    // The sink must exist before it can be configured, and must exist before the connect that
    // names its handle.
    if (is_new_sink) {
        sendf(cf, 0, "create pipe_sink\nhandle %" PRIu64, pipe);
        sendf(cf, pipe, "configure\nsource_mf_handle %" PRIu64 "\nsource_slot %d\n", pf,
              source->slot);
    }
    send_link(true, cf, pipe, pi, consumer, ci);
    if (slot >= 0) {
        sendf(pf, 0, "create pipe_source\nhandle %" PRIu64, pipe);
        sendf(pf, pipe, "configure\nslot %d\n", slot);
        send_link(true, pf, producer, kProducerSideIndex, pipe, 0);
    }
    // Last, so that the source is given this destination only after the messages that set up both
    // ends. Skipped when the instance already receives the pipe, since one copy feeds all its
    // consumers.
    if (!was_active) sendf(pf, pipe, "add_dest\nmf_handle %" PRIu64 "\n", cf);
    return 0;
}

// Undoes one connection and tears down only what it leaves unused: first the destination, then the
// source, then the sink. Everything is looked up before the first change, so a connection that is
// not found is refused with the table intact.
int mf_pipe_manager::disconnect_locked(mf_framework_handle_t pf, mf_object_handle_t producer,
                                       uint16_t pi, mf_framework_handle_t cf,
                                       mf_object_handle_t consumer, uint16_t ci) {
    HostShadow* ph = host(pf, false);
    HostShadow* ch = host(cf, false);
    if (!ph || !ch) return MF_E_REFUSED;
    size_t source_at = 0;
    SourceShadow* source = nullptr;
    for (size_t i = 0; i < ph->sources.size(); ++i) {
        if (ph->sources[i]->producer == producer) {
            source = ph->sources[i].get();
            source_at = i;
        }
    }
    size_t sink_at = 0;
    SinkShadow* sink = source ? find_pipe(ch->sinks, source->pipe, &sink_at) : nullptr;
    size_t connection_at = SIZE_MAX;
    // Consumer handle and index must both match. Connecting the same pair twice leaves two
    // entries; each disconnect removes one, the last match.
    for (size_t i = 0; sink && i < sink->connections.size(); ++i) {
        if (sink->connections[i].consumer == consumer && sink->connections[i].index == ci)
            connection_at = i;
    }
    size_t consumer_at = SIZE_MAX;
    for (size_t i = 0; source && i < source->consumers.size(); ++i) {
        if (source->consumers[i] == cf) consumer_at = i;
    }
    if (!source || !sink || connection_at == SIZE_MAX || consumer_at == SIZE_MAX) {
        logf("mf_pipe_manager: disconnect of %08x%08x from %08x%08x/%d not found", high(producer),
             low(producer), high(consumer), low(consumer), ci);
        return MF_E_REFUSED;
    }
    // Copied because the source shadow may be freed below while its handle is still needed for the
    // sink's messages.
    const uint64_t pipe = source->pipe;
    sink->connections.erase(sink->connections.begin() + static_cast<std::ptrdiff_t>(connection_at));
    const bool sink_empty = sink->connections.empty();
    // The instance stays a destination while another of its consumers uses the sink. Only the last
    // one leaving stops the source from sending there.
    if (sink_empty) {
        source->consumers.erase(source->consumers.begin() +
                                static_cast<std::ptrdiff_t>(consumer_at));
        sendf(pf, pipe, "remove_dest\nmf_handle %" PRIu64 "\n", cf);
    }
    const bool source_empty = source->consumers.empty();
    // No instance is left, so the source goes too. The slot is given back before the erase, which
    // frees the shadow that holds it.
    if (source_empty) {
        send_link(false, pf, producer, kProducerSideIndex, pipe, 0);
        sendf(pf, 0, "destroy\nhandle %" PRIu64, pipe);
        give_slot(source->slot);
        ph->sources.erase(ph->sources.begin() + static_cast<std::ptrdiff_t>(source_at));
        // The sink being disconnected is still in the active list here, so this reaches only the
        // sinks of other instances that had gone to sleep earlier.
        destroy_sleeping(pipe);
    }
    send_link(false, cf, pipe, pi, consumer, ci);
    if (!sink_empty) return 0;
    // Taken out of the list before the erase, so that the shadow survives to be put to sleep.
    std::unique_ptr<SinkShadow> owned = std::move(ch->sinks[sink_at]);
    ch->sinks.erase(ch->sinks.begin() + static_cast<std::ptrdiff_t>(sink_at));
    // With A feeding B and C, the last disconnect in B puts B's sink to sleep. A later one in C
    // ends the source, which destroys the sleeping sink in B and then the active one in C.
    if (!source_empty) {
        ch->sleeping.push_back(std::move(owned));
    } else {
        sendf(cf, 0, "destroy\nhandle %" PRIu64, pipe);
    }
    return 0;
}

namespace {

// Log lines of one state dump, numbered from 0.
struct StateLog {
    mf_pipe_manager* manager;
    int number = 0;
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

void StateLog::line(const char* format, ...) {
    char text[500];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    manager->logf("mf_pipe_manager %03d: %s", number++, text);
}

// Connections are printed eight to a line: ten of them give a line of eight, flushed at i = 7, and
// a line of two, flushed at i = 9. A sleeping sink has none and gets only its heading.
void log_sinks(StateLog& out, const char* what,
               const std::vector<std::unique_ptr<SinkShadow>>& list) {
    for (const auto& sink : list) {
        out.line("  %s %08x%08x %08x%08x", what, high(sink->pipe), low(sink->pipe),
                 high(sink->source_framework), low(sink->source_framework));
        std::string items;
        for (size_t i = 0; i < sink->connections.size(); ++i) {
            char item[32];
            snprintf(item, sizeof item, "%08x/%d ", low(sink->connections[i].consumer),
                     sink->connections[i].index);
            items += item;
            if (i % 8 == 7 || i + 1 == sink->connections.size()) {
                out.line("    %s", items.c_str());
                items.clear();
            }
        }
    }
}

void log_host(StateLog& out, const HostShadow& shadow) {
    // The three closing flags are 1 or 0 for having sleeping sinks, active sinks and sources, in
    // that order.
    out.line("host %08x%08x %08x %d %d %d", high(shadow.framework), low(shadow.framework), 0u,
             !shadow.sleeping.empty(), !shadow.sinks.empty(), !shadow.sources.empty());
    log_sinks(out, "sleeping sink", shadow.sleeping);
    log_sinks(out, "sink", shadow.sinks);
    for (const auto& source : shadow.sources) {
        out.line("  source %08x%08x %08x%08x", high(source->pipe), low(source->pipe),
                 high(source->producer), low(source->producer));
        std::string items;
        for (size_t i = 0; i < source->consumers.size(); ++i) {
            char item[16];
            snprintf(item, sizeof item, "%08x ", low(source->consumers[i]));
            items += item;
            if (i % 8 == 7 || i + 1 == source->consumers.size()) {
                out.line("    %s", items.c_str());
                items.clear();
            }
        }
    }
}

}  // namespace

// Two passes over the table put the focus instance first and the others after it. If the focus is
// not registered, the first pass prints nothing.
void mf_pipe_manager::log_state_locked(mf_framework_handle_t focus) {
    StateLog out{this};
    out.line("logging state, focus handle=%08x%08x", high(focus), low(focus));
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& row : hosts) {
            for (HostShadow& shadow : row) {
                if (shadow.framework == MF_HANDLE_UNKNOWN) continue;
                if ((shadow.framework == focus) == (pass == 0)) log_host(out, shadow);
            }
        }
    }
    out.line("log end");
}

// A null config is accepted, and a missing callback falls back to its default independently of the
// other. A failed allocation returns MF_E_BAD_ARGUMENT as well, with *out left null.
int mf_pipe_manager_create(const mf_pipe_manager_config* config, mf_pipe_manager** out) {
    if (!out) return MF_E_BAD_ARGUMENT;
    *out = nullptr;
    auto manager = std::unique_ptr<mf_pipe_manager>(new (std::nothrow) mf_pipe_manager());
    if (!manager) return MF_E_BAD_ARGUMENT;
    manager->send = config && config->send ? config->send : default_send;
    manager->log = config && config->log ? config->log : default_log;
    manager->user = config ? config->user : nullptr;
    manager->mode = config ? config->addressing_mode : 0;
    {
        VnStdLock hold(manager->lock);
        for (uint64_t& word : manager->free_slots) word = ~0ULL;
    }
    *out = manager.release();
    return 0;
}

// Sends nothing: instances keep whatever sources and sinks they were told to make. No other call
// may be using the manager. Null is fine.
void mf_pipe_manager_destroy(mf_pipe_manager* manager) {
    delete manager;
}

// One manager for the process, made by the first call; concurrent first calls wait for it. The
// config of later calls is ignored, and if the first creation fails, each later call returns null
// too.
mf_pipe_manager* mf_pipe_manager_init(const mf_pipe_manager_config* config) {
    static mf_pipe_manager* const process_manager = [config] {
        mf_pipe_manager* made = nullptr;
        (void)mf_pipe_manager_create(config, &made);
        return made;
    }();
    return process_manager;
}

// Registering the same handle again succeeds and changes nothing. A cell held by another instance
// is refused.
int mf_pipe_manager_register_host(mf_pipe_manager* manager, mf_framework_handle_t framework) {
    if (!manager) return MF_E_BAD_ARGUMENT;
    manager->logf("mf_pipe_manager: register host %08x%08x", high(framework), low(framework));
    VnStdLock hold(manager->lock);
    HostShadow* shadow = manager->host(framework, true);
    if (!shadow) return MF_E_REFUSED;
    shadow->framework = framework;
    return 0;
}

int mf_pipe_manager_deregister_host(mf_pipe_manager* manager, mf_framework_handle_t framework) {
    if (!manager) return MF_E_BAD_ARGUMENT;
    manager->logf("mf_pipe_manager: deregister host %08x%08x", high(framework), low(framework));
    VnStdLock hold(manager->lock);
    HostShadow* shadow = manager->host(framework, false);
    if (!shadow) return MF_E_REFUSED;
    // Refused with a state dump while pipes are in use, because the other ends still refer to this
    // instance.
    if (!shadow->sources.empty() || !shadow->sinks.empty()) {
        manager->log_state_locked(framework);
        return MF_E_REFUSED;
    }
    // Sleeping sinks do not hold the instance back. Their sources dropped it from their consumers
    // when the sinks went to sleep, so only the sinks themselves need a message.
    for (const auto& sink : shadow->sleeping) {
        manager->sendf(framework, 0, "destroy\nhandle %" PRIu64, sink->pipe);
    }
    shadow->sleeping.clear();
    shadow->framework = MF_HANDLE_UNKNOWN;
    return 0;
}

// The two instances come from the arguments; the text supplies only the object handles and
// indices. A message that is neither a connect nor a disconnect returns 0 and changes nothing.
int mf_pipe_manager_message(mf_pipe_manager* manager, mf_framework_handle_t producer_framework,
                            mf_framework_handle_t consumer_framework, const char* text,
                            uint32_t length) {
    if (!manager || !text) return MF_E_BAD_ARGUMENT;
    VnStdLock hold(manager->lock);
    // The parser takes writable text, and the caller's is const and need not end in a null byte,
    // so it works on a copy.
    std::string copy(text, length);
    mf_global_parameters parameters{};
    int kind =
        mf_global_message_parse(nullptr, &parameters, &copy[0], static_cast<uint32_t>(copy.size()));
    if (kind == MF_GLOBAL_CONNECT) {
        return manager->connect_locked(producer_framework, parameters.producer_handle,
                                       parameters.producer_index, consumer_framework,
                                       parameters.consumer_handle, parameters.consumer_index);
    }
    if (kind == MF_GLOBAL_DISCONNECT) {
        return manager->disconnect_locked(producer_framework, parameters.producer_handle,
                                          parameters.producer_index, consumer_framework,
                                          parameters.consumer_handle, parameters.consumer_index);
    }
    return 0;
}

int mf_pipe_manager_connect(mf_pipe_manager* manager, mf_framework_handle_t producer_framework,
                            mf_object_handle_t producer, uint16_t producer_index,
                            mf_framework_handle_t consumer_framework, mf_object_handle_t consumer,
                            uint16_t consumer_index) {
    if (!manager) return MF_E_BAD_ARGUMENT;
    VnStdLock hold(manager->lock);
    return manager->connect_locked(producer_framework, producer, producer_index, consumer_framework,
                                   consumer, consumer_index);
}

int mf_pipe_manager_disconnect(mf_pipe_manager* manager, mf_framework_handle_t producer_framework,
                               mf_object_handle_t producer, uint16_t producer_index,
                               mf_framework_handle_t consumer_framework,
                               mf_object_handle_t consumer, uint16_t consumer_index) {
    if (!manager) return MF_E_BAD_ARGUMENT;
    VnStdLock hold(manager->lock);
    return manager->disconnect_locked(producer_framework, producer, producer_index,
                                      consumer_framework, consumer, consumer_index);
}

// Prints to standard output, not to the log callback, and covers row 0 only: in mode 0, instances
// in other rows do not appear. Sleeping sinks are left out; mf_pipe_manager_log_state shows both.
void mf_pipe_manager_dump(mf_pipe_manager* manager) {
    if (!manager) return;
    VnStdLock hold(manager->lock);
    printf("----------------------------------------\nmf_pipe_manager_dump\n");
    for (int column = 0; column < MF_MAX_HOSTS; ++column) {
        const HostShadow& shadow = manager->hosts[0][column];
        if (shadow.framework == MF_HANDLE_UNKNOWN) continue;
        printf("  host %d\n", column);
        for (const auto& source : shadow.sources) {
            printf("    source 0x%08x%08x 0x%08x%08x", high(source->pipe), low(source->pipe),
                   high(source->producer), low(source->producer));
            for (mf_framework_handle_t c : source->consumers)
                printf(" 0x%08x%08x", high(c), low(c));
            printf("\n");
        }
        for (const auto& sink : shadow.sinks) {
            printf("    sink   0x%08x%08x 0x%08x%08x", high(sink->pipe), low(sink->pipe),
                   high(sink->source_framework), low(sink->source_framework));
            for (const SinkConnection& c : sink->connections)
                printf(" 0x%08x%08x/%d", high(c.consumer), low(c.consumer), c.index);
            printf("\n");
        }
    }
    printf("----------------------------------------\n");
}

void mf_pipe_manager_log_state(mf_pipe_manager* manager, mf_framework_handle_t focus) {
    if (!manager) return;
    VnStdLock hold(manager->lock);
    manager->log_state_locked(focus);
}
