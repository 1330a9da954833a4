/*
 * Links a producer's output to a consumer's input and carries calls across the link in both
 * directions. Connecting copies each side's functions and context into the other record under both
 * locks; disconnecting clears them the same way. Pushes and queries then run the copied operations
 * under the output's lock, requests run under the input's lock, so a disconnect waits for a call
 * in progress. Both owners are notified before and after each change, outside the locks.
 */
#include "media/records/audio_connection/audio_connection.h"

#include "media/media_common/media_debug.h"

namespace {

// Both ends' notification functions, read before the link changes: once a
// connect has published the link, the producer's thread may disconnect and
// free the output (a reader that ends itself from its own callback does),
// so the second notification must not read either end again.
struct Notifiers {
    audio_notify_connection_function input_function;
    void* input_user;
    audio_notify_connection_function output_function;
    void* output_user;
};

// Copies the functions and their user pointers, so the result stays usable after either record is
// gone.
Notifiers notifiersOf(const audio_input_connection* input, const audio_output_connection* output) {
    return {input->notify_connection, input->user_data, output->notify_connection,
            output->user_data};
}

// The input's owner hears first, then the output's; an end without a function is skipped. Phase 0
// comes before the link changes, phase 1 after it.
void notifyBoth(const Notifiers& n, int connected, int phase) {
    if (n.input_function) n.input_function(n.input_user, connected, phase);
    if (n.output_function) n.output_function(n.output_user, connected, phase);
}

}  // namespace

void audio_output_connection_init(audio_output_connection* output) {
    media_marker_set(&output->marker);
    // The guarded fields are written under their lock even here, as their annotations demand.
    VnStdLock hold(output->lock);
    output->connected_to = nullptr;
    output->linked.store(false, std::memory_order_relaxed);
    output->target_context = nullptr;
    output->producer_context = nullptr;
    output->user_data = nullptr;
    output->ops = audio_consumer_operations{};
    output->request = nullptr;
    output->notify_connection = nullptr;
}

void audio_output_connection_destroy(audio_output_connection* output) {
    media_marker_check(&output->marker, "audio output connection");
    // Checked before the marker is retired: a linked input would still point at this record.
    vn_media_assert(!audio_output_is_connected(output), "ao->connected_to==0");
    media_marker_destroy(&output->marker, "audio output connection");
}

void audio_input_connection_init(audio_input_connection* input, void* context) {
    media_marker_set(&input->marker);
    input->context = context;
    input->user_data = nullptr;
    input->ops = audio_consumer_operations{};
    input->notify_connection = nullptr;
    VnStdLock hold(input->lock);
    input->producer_context = nullptr;
    input->request = nullptr;
    input->connected_to = nullptr;
    input->linked.store(false, std::memory_order_relaxed);
}

void audio_input_connection_destroy(audio_input_connection* input) {
    media_marker_check(&input->marker, "audio input connection");
    vn_media_assert(!audio_input_is_connected(input), "ai->connected_to==0");
    media_marker_destroy(&input->marker, "audio input connection");
}

// The operations are copied by value, so changes the consumer makes to its ops afterwards don't
// reach the output until the next connect. Both records must be filled in beforehand.
void audio_connect(audio_output_connection* output, audio_input_connection* input) {
    media_marker_check(&output->marker, "audio output connection");
    media_marker_check(&input->marker, "audio input connection");
    vn_media_assert(!audio_output_is_connected(output), "ao->connected_to==0");
    const Notifiers notifiers = notifiersOf(input, output);
    notifyBoth(notifiers, 1, 0);
    {
        // Output before input, the order declared on the output's lock; taking them the other way
        // round could deadlock against a disconnect.
        VnStdLock hold_output(output->lock);
        VnStdLock hold_input(input->lock);
        output->ops = input->ops;
        output->target_context = input->context;
        input->producer_context = output->producer_context;
        input->request = output->request;
        output->connected_to = input;
        input->connected_to = output;
        // Set last and with release, pairing with the acquire load in audio_output_is_connected.
        output->linked.store(true, std::memory_order_release);
        input->linked.store(true, std::memory_order_release);
    }
    // Uses the copies only: from the moment the locks were let go, output may have been freed by
    // its owner.
    notifyBoth(notifiers, 1, 1);
}

// The link is looked up, verified and cleared in separate locked steps, so two disconnects of the
// same output must not overlap.
void audio_disconnect(audio_output_connection* output) {
    media_marker_check(&output->marker, "audio output connection");
    audio_input_connection* input;
    {
        VnStdLock hold(output->lock);
        input = output->connected_to;
    }
    vn_media_assert(input != nullptr, "ai!=0");
    media_marker_check(&input->marker, "audio input connection");
    {
        VnStdLock hold(input->lock);
        // Both ends have to name each other before anything is torn down.
        vn_media_assert(input->connected_to == output, "ai->connected_to==ao");
    }
    const Notifiers notifiers = notifiersOf(input, output);
    // The link still stands during phase 0, so frames and requests can arrive until the locked
    // block below has run.
    notifyBoth(notifiers, 0, 0);
    {
        // Getting both locks waits for any operation or request still running; afterwards the
        // pointers are gone and no new one can start.
        VnStdLock hold_output(output->lock);
        VnStdLock hold_input(input->lock);
        output->connected_to = nullptr;
        input->connected_to = nullptr;
        output->linked.store(false, std::memory_order_release);
        input->linked.store(false, std::memory_order_release);
        input->request = nullptr;
        input->producer_context = nullptr;
        output->target_context = nullptr;
        // Drops the copied operations too, so nothing of the old consumer is left for the next
        // connect.
        output->ops = audio_consumer_operations{};
    }
    notifyBoth(notifiers, 0, 1);
}

// A moment's answer either way: the flag spares the hot paths (every
// mixer run asks each entry) a lock round trip.
bool audio_output_is_connected(audio_output_connection* output) {
    return output->linked.load(std::memory_order_acquire);
}

bool audio_input_is_connected(audio_input_connection* input) {
    return input->linked.load(std::memory_order_acquire);
}

// False covers no link, no operation, a null frame and the consumer's own refusal alike; the
// caller can't tell them apart.
bool audio_output_put_frame(audio_output_connection* output, audioframe* frame) {
    VnStdLock hold(output->lock);
    if (!output->connected_to || !output->ops.put_frame || !frame) return false;
    return output->ops.put_frame(output->target_context, frame);
}

// An answer of 0 may mean no consumer or a consumer without room.
float audio_output_space_ms(audio_output_connection* output) {
    VnStdLock hold(output->lock);
    if (!output->connected_to || !output->ops.space_ms) return 0.0f;
    return output->ops.space_ms(output->target_context);
}

// Without a link or operation, timing is left as the caller passed it.
bool audio_output_get_timing(audio_output_connection* output, audio_playout_timing* timing) {
    VnStdLock hold(output->lock);
    if (!output->connected_to || !output->ops.get_timing) return false;
    return output->ops.get_timing(output->target_context, timing);
}

// A message that finds no receiver is dropped, not kept for a later connection.
void audio_output_message(audio_output_connection* output, audio_message message) {
    VnStdLock hold(output->lock);
    if (output->connected_to && output->ops.message) {
        output->ops.message(output->target_context, message);
    }
}

int audio_output_preferred_rate(audio_output_connection* output) {
    VnStdLock hold(output->lock);
    if (!output->connected_to || !output->ops.preferred_rate) return 0;
    return output->ops.preferred_rate(output->target_context);
}

bool audio_input_request(audio_input_connection* input, uint32_t flags) {
    VnStdLock hold(input->lock);
    // Tests the function and not the link, because a connected producer may have supplied none.
    // True says that the producer was asked, not that audio will follow.
    if (!input->request) return false;
    input->request(input->producer_context, flags);
    return true;
}

// A momentary answer: a disconnect may clear the function right after the lock is let go, so
// audio_input_request checks again itself.
bool audio_input_has_request(audio_input_connection* input) {
    VnStdLock hold(input->lock);
    return input->request != nullptr;
}
