// Texts and data to the client: errors with their rate-limited log line,
// reports, the Register, KeepAlive and status reports, and the emulator
// hand-offs.
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_framework/mf_blob.h"
#include "media/media_framework/src/mf_internal.h"

namespace {

// Process-wide error log state: a plain counter and a compare-exchanged time.
std::atomic<uint32_t> errors_since_line{0};
// Holds a time only once line_written is true; until then its zero is a placeholder and must not
// be compared with the clock.
std::atomic<uint64_t> last_line_ms{0};
// Tells "no line yet" apart from a line written at time zero, so the first error is logged at once
// even when the clock still reads less than a second.
std::atomic<bool> line_written{false};

// The text is passed as an argument to "%s", so a percent sign inside an error message is not
// taken as a format.
void media_log_line(const char* line) {
    vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR, "%s", line);
}
// Holds a callable function throughout, because mf_set_error_line_sink turns null into
// media_log_line; mf_voutputf therefore calls it without a check.
std::atomic<mf_error_line_sink> error_line_sink{media_log_line};

uint64_t wall_ms() {
    return media_time_ms();
}

// Stays null until mf_set_pipe_report_reader is called; the status report then prints zero for the
// pipe rates.
std::atomic<mf_pipe_report_reader> pipe_report_reader{nullptr};

// A count over elapsed microseconds as a rate per second (0 over no time).
uint64_t per_second(uint64_t count, uint64_t elapsed_us) {
    if (elapsed_us == 0) return 0;
    // The product is formed in double, so a large byte count times a million cannot wrap in 64
    // bits. For example 500 bytes over 250000 us give 2000 per second.
    return static_cast<uint64_t>(static_cast<double>(count) * 1000000.0 /
                                 static_cast<double>(elapsed_us));
}
// A negative count yields 0 here; converted straight to unsigned it would come out as an enormous
// rate.
uint64_t per_second(int32_t count, uint64_t elapsed_us) {
    return count > 0 ? per_second(static_cast<uint64_t>(count), elapsed_us) : 0;
}

}  // namespace

// The senders of status text in this file all end here. A null context or a client without a
// status callback simply drops the text.
void mf_status(mf_context* context, mf_object_handle_t object, uint32_t type, const char* text) {
    if (context && context->status_callback)
        context->status_callback(context->framework, object, type, text);
}

// Counts one error and decides whether it gets a log line: 0 means stay quiet, any other result is
// the number of errors the line stands for, this one included. Errors at 5000, 5400 and 6001 ms
// return 1, 0 and 2.
uint32_t mf_error_log_note(uint64_t now_ms) {
    uint32_t count = errors_since_line.fetch_add(1) + 1;
    uint64_t last = last_line_ms.load();
    // A gap of exactly 1000 ms is still quiet; the next line needs at least 1001 ms.
    if (line_written.load() && now_ms - last <= 1000) return 0;
    // Several threads can pass the time check with the same old value. The exchange lets one of
    // them move the time on, and the others return 0, so one line comes out for that second.
    if (!last_line_ms.compare_exchange_strong(last, now_ms) && line_written.load()) return 0;
    line_written.store(true);
    errors_since_line.store(0);
    return count;
}

// Brings back the state before the first line, so that the next call to mf_error_log_note returns
// 1 whatever time it is given.
void mf_error_log_reset_for_tests() {
    errors_since_line.store(0);
    last_line_ms.store(0);
    line_written.store(false);
}

// Null puts the default sink back, which lets a caller undo its own sink without knowing the
// default.
void mf_set_error_line_sink(mf_error_line_sink sink) {
    error_line_sink.store(sink ? sink : media_log_line);
}

// Formats once and uses the same text for the log and the client. Only the log line is
// rate-limited: the client's status callback gets each error, including those for which
// mf_error_log_note returned 0.
void mf_voutputf(mf_context* context, mf_object_handle_t object, uint32_t type, const char* format,
                 va_list args) {
    char text[256];
    vn_vsnprintf(text, sizeof text, format, args);
    if (type == MF_STATUS_ERROR) {
        vn_debugout_write("mf_errorf", 0, 0, 0, 0);
        uint32_t count = mf_error_log_note(wall_ms());
        if (count) {
            // Large enough for the whole message: at most 255 characters of text, 8 of "mf sad (",
            // up to 11 for the count, and the closing "): ", newline and terminator come to 279.
            char line[300];
            vn_snprintf(line, sizeof line, "mf sad (%d): %s\n", static_cast<int>(count), text);
            error_line_sink.load()(line);
        }
        vn_debugout_write("mf status_callback (mf_voutputf)", 0, 0, 0, 0);
    }
    mf_status(context, object, type, text);
}

void mf_errorf(mf_context* context, mf_object_handle_t object, const char* format, ...) {
    va_list args;
    va_start(args, format);
    mf_voutputf(context, object, MF_STATUS_ERROR, format, args);
    va_end(args);
}

// Needs a context that is not null, unlike mf_status. The early return also means the "ok" mark is
// written only when there was a client callback to take the report.
void mf_send_report(mf_context* context, mf_object_handle_t object, const char* text) {
    if (!context->status_callback) return;
    mf_status(context, object, MF_STATUS_REPORT, text);
    vn_debugout_write("mf_send_report ok", 0, 0, 0, 0);
}

void mf_send_reportf(mf_context* context, mf_object_handle_t object, const char* format, ...) {
    // Thread-local, so 16 KB stay off the stack and threads do not share the text. A second report
    // made on the same thread from inside the callback would overwrite the one being delivered.
    static thread_local char text[16384];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    mf_send_report(context, object, text);
}

// Compares with 16382, two below the 16384-byte report buffers used here. It only raises an error
// to the client; the report itself is neither cut nor held back.
void mf_report_overflow_check(mf_context* context, uint32_t length, const char* report_name) {
    if (length > 16382) mf_errorf(context, 0, "mf report overflow %s", report_name);
}

void mf_send_pleaf(mf_context* context, mf_object_handle_t object, const char* format, ...) {
    // Tested before formatting, so no work is spent on text that nobody would receive.
    if (!context->status_callback) return;
    char text[256];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    vn_debugout_write("mf status_callback (plea)", 0, 0, 0, 0);
    mf_status(context, object, MF_STATUS_PLEA, text);
}

void mf_object_tracef(mf_context* context, mf_object_handle_t object, const char* format, ...) {
    static thread_local char text[16384];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    mf_status(context, object, MF_STATUS_DEBUG, text);
}

// Takes a handle where the other senders take a context. The text is formatted first and dropped
// if the handle does not resolve to a context.
void mf_debug_output_v(mf_framework_handle_t framework, size_t capacity, const char* format,
                       va_list args) {
    char text[1025];
    // Keeps a caller's larger capacity from running past the local buffer: 4096 becomes 1025.
    if (capacity > sizeof text) capacity = sizeof text;
    vn_vsnprintf(text, capacity, format, args);
    mf_context* context = mf_handle_decompose_quiet(framework);
    if (context) mf_status(context, 0, MF_STATUS_DEBUG, text);
}

void mf_debug_output(mf_framework_handle_t framework, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Limits the text to 511 characters and the terminator, below the 1025 bytes that
    // mf_debug_output_v could hold.
    mf_debug_output_v(framework, 512, format, args);
    va_end(args);
}

// Both pointers are good only during the callback: mf_tx_send, for one, passes a kind string that
// lives on its own stack.
void mf_send_data_message(mf_context* context, mf_object_handle_t object, const char* kind,
                          const void* data, uint32_t length) {
    if (context->data_callback)
        context->data_callback(context->framework, object, kind, data, length);
}

// --- Register, KeepAlive and the status report -----------------------------------------------

int mf_register_text(mf_context* context, char* buffer, size_t size) {
    // No codec module registers with the framework yet: the codec lists are
    // empty.
    const cpu_info& cpu = context->cpu.info;
    // The arguments must stay in the order of the format's fields. Null name and feature strings
    // are replaced by empty ones before they reach %s.
    int length = vn_snprintf(
        buffer, size,
        "Register\nNumberOfThreads %L32u\nMaxObjects %L32u\nMaxApplicationDataLength %d\n"
        "MaxMessageLength %d\nUseIPP Yes\nUseGPU No\nVideoDecoders %s\nVideoEncoders %s\n"
        "AudioDecoders %s\nAudioEncoders %s\nCpu %s\nCpuProcessors %d\nCpuThreads %d\n"
        "CpuFrequency %d\nCpuRating %d\n\nCpuFeatures %s\nCpuVirtualized %s",
        context->worker_count, static_cast<uint32_t>(MF_MAX_OBJECTS),
        static_cast<int>(MF_MAX_APPLICATION_DATA_LENGTH), static_cast<int>(MF_MAX_MESSAGE_LENGTH),
        "", "", "", "", cpu.name ? cpu.name : "", static_cast<int>(cpu.cores),
        static_cast<int>(cpu.threads), static_cast<int>(cpu.mhz), static_cast<int>(cpu.rating),
        cpu.features ? cpu.features : "", cpu.virtual_machine ? "Yes" : "No");
    // The length can reach the buffer size when the text did not fit. The test keeps buffer +
    // length inside the buffer and the size subtraction from wrapping round.
    if (length >= 0 && static_cast<size_t>(length) < size && cpu.hypervisor_vendor) {
        length += vn_snprintf(buffer + length, size - static_cast<size_t>(length), "\nVMVendor %s",
                              cpu.hypervisor_vendor);
    }
    // The closing newline is added last because the vendor line before it is optional and brings
    // only a leading newline.
    if (length >= 0 && static_cast<size_t>(length) < size) {
        length += vn_snprintf(buffer + length, size - static_cast<size_t>(length), "\n");
    }
    return length;
}

void mf_send_register(mf_context* context) {
    char text[16384];
    int length = mf_register_text(context, text, sizeof text);
    // The overflow error reaches the client ahead of the register text, which is still sent.
    if (length > 16382) mf_errorf(context, 0, "mf report overflow %s", "Register");
    mf_status(context, 0, MF_STATUS_REGISTER, text);
}

// Writing the report also consumes counters: add failures, worker totals and poll times are taken
// out as they are printed, so a second call straight after would show only what came in between.
// The object and blob counts are merely read.
int mf_status_report_text(mf_context* context, uint64_t period_ticks, char* buffer, size_t size) {
    size_t used = 0;
    auto add = [&](const char* format, auto... args) {
        // Once used has reached size, later fields are skipped; without this test size - used
        // would wrap to a huge length.
        if (used >= size) return;
        int n = vn_snprintf(buffer + used, size - used, format, args...);
        used += n > 0 ? static_cast<size_t>(n) : 0;
    };
    uint64_t frequency = context->clock.frequency;
    // Ticks become milliseconds, multiplied first to keep the fraction: 50000000 ticks at 10000000
    // per second give 5000. The frequency must not be zero.
    uint64_t period_ms = period_ticks * 1000 / frequency;
    add("Report\nReportPeriod %d\nNumObjects %d/%d\n", static_cast<int>(period_ms),
        static_cast<int>(context->objects_in_use.load()), static_cast<int>(MF_MAX_OBJECTS));
    add("ThrottleLevel %u\n", context->throttle.level.load());
    add("ProcessCPU %.3f\n", static_cast<double>(context->cpu.process_fraction.load()));
    int64_t rtp_current = 0;
    int64_t rtp_highest = 0;
    rtp_context_get_stats(context->rtp, &rtp_current, &rtp_highest);
    add("RtpPacketsInUse %d\nMaxRtpPacketsInUse %d\n", static_cast<int>(rtp_current),
        static_cast<int>(rtp_highest));
    // No counter is read for the surface fields, nor for the audio frames below; the report prints
    // fixed zeros for them.
    add("VideoSurfacesInUse %d\nMaxVideoSurfacesInUse %d\nVideoSurfaceMemoryInUse %L64u\n"
        "MaxVideoSurfaceMemoryInUse %L64u\nGPUVideoSurfacesInUse %u\nGPUMaxVideoSurfacesInUse %u\n"
        "GPUVideoSurfaceMemoryInUse %L64u\nGPUMaxVideoSurfaceMemoryInUse %L64u\n",
        0, 0, uint64_t{0}, uint64_t{0}, 0u, 0u, uint64_t{0}, uint64_t{0});
    add("AudioFramesInUse %d\nMaxAudioFramesInUse %d\n", 0, 0);
    add("BlobsInUse %d\nMaxBlobsInUse %d\n", static_cast<int>(mf_blob_in_use()),
        static_cast<int>(mf_blob_max_in_use()));
    if (int32_t failed = mf_blob_create_fail_count())
        add("BlobCreateFailCount %u\n", static_cast<uint32_t>(failed));
    // Reading and clearing in one step means a failure added at the same moment is counted in this
    // report or the next, not lost. The low and medium lists share one field.
    uint32_t low = context->run_lists[MF_LIST_LOW].add_failures.exchange(0) +
                   context->run_lists[MF_LIST_MEDIUM].add_failures.exchange(0);
    uint32_t high = context->run_lists[MF_LIST_HIGH].add_failures.exchange(0);
    if (low) add("LowPrioObjectAddFailures %d\n", static_cast<int>(low));
    if (high) add("HighPrioObjectAddFailures %d\n", static_cast<int>(high));
    for (uint32_t i = 0; i < context->worker_count; ++i) {
        mf_worker* worker = &context->workers[i];
        uint32_t messages = worker->messages_processed.load();
        uint32_t runs = worker->object_runs.load();
        uint64_t busy = worker->busy_time.load();
        // Busy time in hundredths of a percent of five seconds, whatever period_ticks is. With
        // 1000000 ticks per second, 1250000 busy ticks give 2500, printed as 25.00.
        uint32_t utilisation = static_cast<uint32_t>(busy * 10000 / (5 * frequency));
        add("Thread %L32u\nMessagesProcessed %L32u\nObjectRuns %L32u\nUtilization %u.%02u\n", i,
            messages, runs, utilisation / 100, utilisation % 100);
        // Subtracts just what was printed instead of storing zero, so work the thread added since
        // the loads above stays for the next report.
        worker->messages_processed.fetch_sub(messages);
        worker->object_runs.fetch_sub(runs);
        worker->busy_time.fetch_sub(busy);
    }
    // Zeroed first, so that with no reader set the elapsed times are 0 and per_second returns 0
    // for each rate.
    mf_pipe_report_counts sources{}, sinks{};
    if (mf_pipe_report_reader reader = pipe_report_reader.load()) reader(&sources, &sinks);
    add("PipeSourceBytesPerSecond %L64u\nPipeSourceSurfacesPerSecondSent %d\n"
        "PipeSourceSurfacesPerSecondDropped %d\nPipeSinkBytesPerSecond %L64u\n"
        "PipeSinkSurfacesPerSecondReceived %d\nPipeSinkSurfacesPerSecondDropped %d\n",
        per_second(sources.bytes, sources.elapsed_us),
        static_cast<int>(per_second(sources.surfaces, sources.elapsed_us)),
        static_cast<int>(per_second(sources.dropped, sources.elapsed_us)),
        per_second(sinks.bytes, sinks.elapsed_us),
        static_cast<int>(per_second(sinks.surfaces, sinks.elapsed_us)),
        static_cast<int>(per_second(sinks.dropped, sinks.elapsed_us)));
    // The first report has a period of 0; dividing by 1.0 avoids a division by zero.
    double period = period_ticks ? static_cast<double>(period_ticks) : 1.0;
    mf_pipe_statistics& pipes = context->pipe_statistics;
    // Poll times are printed as a share of the period: 2500000 ticks out of 10000000 give 0.250.
    // The exchange starts the next period from zero.
    add("RxPollTime %.3f\n", static_cast<double>(pipes.rx_poll_time.exchange(0)) / period);
    add("TurboRxPollTime %.3f\n",
        static_cast<double>(pipes.turbo_rx_poll_time.exchange(0)) / period);
    add("PipeRxPollTime %.3f\n", static_cast<double>(pipes.pipe_rx_poll_time.exchange(0)) / period);
    add("PipeTxTime %.3f\n", static_cast<double>(pipes.pipe_tx_time.exchange(0)) / period);
    // Loaded and not cleared, because these are running totals that mf_pipe_objects_changed moves
    // up and down.
    add("NumPipeSourceObjects %d\nNumPipeSinkObjects %d\n",
        static_cast<int>(pipes.pipe_source_objects.load()),
        static_cast<int>(pipes.pipe_sink_objects.load()));
    if (used > 16382) mf_errorf(context, 0, "mf report overflow %s", "general status");
    return static_cast<int>(used);
}

// The KeepAlive text goes out on each call, followed by the diagnostics if there are any. The
// status report and the debug text follow only when with_report is set.
void mf_send_keepalive(mf_context* context, bool with_report) {
    vn_debugout_write("mf status_callback (keepalive)", 0, 0, 0, 0);
    mf_status(context, 0, MF_STATUS_REGISTER, "KeepAlive\n");
    {
        static thread_local char diagnostics[16384];
        int n = vn_snprintf(diagnostics, sizeof diagnostics, "MediaDiagnostics\n");
        // The body is printed straight after the 17-character heading. If the printer adds
        // nothing, the heading alone is not sent.
        if (media_diagnostics_print(diagnostics + n, sizeof diagnostics - static_cast<size_t>(n),
                                    true) > 0) {
            mf_status(context, 0, MF_STATUS_REPORT, diagnostics);
        }
    }
    if (!with_report) return;
    uint64_t now = mf_now_ticks(context);
    // The stored time is 0 before the first report, which gives a period of 0 in place of the
    // whole clock reading.
    uint64_t period =
        context->last_status_report_ticks ? now - context->last_status_report_ticks : 0;
    // Moved on before the text is built, so the time spent building and sending counts towards the
    // next period and no gap opens between reports.
    context->last_status_report_ticks = now;
    static thread_local char text[16384];
    vn_debugout_write("mf status_callback (happy)", 0, 0, 0, 0);
    mf_status_report_text(context, period, text, sizeof text);
    vn_debugout_write("mf status_callback (report)", 0, 0, 0, 0);
    mf_status(context, 0, MF_STATUS_STATUS, text);
    char debug[16384];
    int n = vn_snprintf(debug, sizeof debug, "MediaDebug\n");
    int printed = media_debug_print(debug + n, sizeof debug - static_cast<size_t>(n));
    if (printed > 0) mf_status(context, 0, MF_STATUS_REPORT, debug);
}

// --- emulator hand-offs ----------------------------------------------------------------------

namespace {

// Delivery function of the transmit emulator. The owner is the context given to
// network_emulator_create, and the metadata is the object handle that mf_tx_send attached to the
// packet.
void tx_emulator_output(void* owner, const void* packet, uint32_t length, const void* metadata,
                        uint32_t metadata_length) {
    mf_context* context = static_cast<mf_context*>(owner);
    mf_object_handle_t handle = 0;
    // Metadata of another size leaves the handle at 0. Copying the bytes makes no demand on their
    // alignment.
    if (metadata_length == sizeof handle) std::memcpy(&handle, metadata, sizeof handle);
    mf_send_data_message(context, handle, "RTP", packet, length);
}

// Creates the emulator on first use. Two threads may each make one; the exchange stores one of
// them, and the loser destroys its own and returns the winner's, which the failed exchange has put
// into emulator.
network_emulator* emulator_for(mf_context* context, std::atomic<network_emulator*>& slot,
                               network_emulator_delivery output) {
    network_emulator* emulator = slot.load();
    if (emulator) return emulator;
    network_emulator* made = network_emulator_create(context, output);
    if (slot.compare_exchange_strong(emulator, made)) return made;
    network_emulator_destroy(made);
    return emulator;
}

}  // namespace

// The emulator is stored before the flag goes on, so a sender that sees the flag finds it in the
// slot. Switching off changes only the flag and keeps the emulator for the next time.
void mf_tx_emulator_enable(mf_context* context, bool on) {
    if (on) emulator_for(context, context->pacing.tx_emulator, tx_emulator_output);
    context->pacing.tx_emulator_on.store(on);
}

void mf_rx_emulator_enable(mf_context* context, bool on) {
    if (on) emulator_for(context, context->rx_emulator, mf_network_emulator_output);
    context->rx_emulator_on.store(on);
}

void mf_rx_emulator_send(mf_context* context, const void* data, uint32_t length,
                         mf_object_handle_t handle, uint32_t traffic_class) {
    network_emulator* emulator = context->rx_emulator.load();
    // Data is dropped when no emulator was ever created. The rx_emulator_on flag is not looked at
    // here, so choosing this path is up to the caller.
    if (!emulator) return;
    network_emulator_send(emulator, data, length, &handle, sizeof handle, traffic_class);
}

// Data leaving an object through the transmit path: through the transmit
// emulator while it is on, else straight to the client.
void mf_tx_send(mf_context* context, mf_object_handle_t handle, uint32_t ssrc,
                uint32_t traffic_class, const void* data, uint32_t length) {
    network_emulator* emulator = context->pacing.tx_emulator.load();
    if (context->pacing.tx_emulator_on.load() && emulator) {
        network_emulator_send(emulator, data, length, &handle, sizeof handle, traffic_class);
        return;
    }
    char kind[64];
    // The kind carries the ssrc on a second line in hex: 0x1234abcd gives "RTP", a newline and
    // "Ssrc 1234abcd".
    vn_snprintf(kind, sizeof kind, "RTP\nSsrc %x", ssrc);
    mf_send_data_message(context, handle, kind, data, length);
}

// --- RTP to the client through the pacer -----------------------------------------------------

rtp_context* mf_get_rtp_context(mf_context* context) {
    return context->rtp;
}

uint64_t mf_rtp_pool_bytes(mf_framework_handle_t framework) {
    const mf_context* context = mf_handle_decompose_quiet(framework);
    // An unresolved handle and a context without RTP both read as an empty pool.
    if (!context || !context->rtp) return 0;
    uint64_t bytes = 0;
    media_block_allocator_get_bytes(context->rtp->packets, &bytes, nullptr);
    return bytes;
}

void mf_send_rtp(mf_context* context, mf_object_handle_t object, rtp_packet* packet) {
    // Must be set before the packet is scheduled: mf_tx_packet_callback later gets only the packet
    // and reads the object from it.
    packet->source_handle = object;
    rtp_scheduled_send(context->rtp, packet);
}

void mf_tx_packet_callback(void* user, rtp_packet* packet) {
    mf_context* context = static_cast<mf_context*>(user);
    bool audio = (packet->flags & RTP_PACKET_IS_AUDIO) != 0;
    bool video = (packet->flags & RTP_PACKET_IS_VIDEO) != 0;
    // Packets flagged both audio and video get 7, audio alone 3, video alone 5, and neither 0.
    uint32_t traffic_class = audio && video ? 7 : audio ? 3 : video ? 5 : 0;
    // The prefix lies directly in front of data, so the start moves back and the length grows by
    // the same amount: a prefix of 12 and a length of 100 send 112 bytes.
    mf_tx_send(context, packet->source_handle, packet->ssrc, traffic_class,
               packet->data - packet->used_prefix_bytes,
               static_cast<uint32_t>(packet->used_prefix_bytes + packet->length));
}

void mf_send_application_data(mf_context* context, mf_object_handle_t object, const void* data,
                              uint32_t length) {
    // Longer data is cut to the limit without an error; the other named messages below pass their
    // length on unchanged.
    if (length > MF_MAX_APPLICATION_DATA_LENGTH) length = MF_MAX_APPLICATION_DATA_LENGTH;
    mf_send_data_message(context, object, "ApplicationData", data, length);
}

void mf_send_lip_sync_link(mf_context* context, mf_object_handle_t object, const void* data,
                           uint32_t length) {
    mf_send_data_message(context, object, "LipSyncLink", data, length);
}

void mf_send_layout_info(mf_context* context, mf_object_handle_t object, const void* data,
                         uint32_t length) {
    mf_send_data_message(context, object, "LayoutInfo", data, length);
}

void mf_send_snapshot(mf_context* context, mf_object_handle_t object, const void* data,
                      uint32_t length) {
    mf_send_data_message(context, object, "Snapshot", data, length);
}

void mf_send_media_control(mf_context* context, mf_object_handle_t object, uint32_t ssrc,
                           const void* data, uint32_t length) {
    char kind[64];
    vn_snprintf(kind, sizeof kind, "VN_MEDIA_CONTROL\nSsrc %L32x", ssrc);
    mf_send_data_message(context, object, kind, data, length);
}

// --- pipe statistics -------------------------------------------------------------------------

mf_pipe_report_reader mf_set_pipe_report_reader(mf_pipe_report_reader reader) {
    // Returns the previous reader, so a caller can put it back later.
    return pipe_report_reader.exchange(reader);
}

// The arguments are changes, not totals, and may be negative. Sign extension turns -1 into the
// largest 64-bit value, and adding that lowers the unsigned counter by one.
void mf_pipe_objects_changed(mf_context* context, int sources, int sinks) {
    mf_pipe_statistics& pipes = context->pipe_statistics;
    pipes.pipe_source_objects.fetch_add(static_cast<uint64_t>(static_cast<int64_t>(sources)));
    pipes.pipe_sink_objects.fetch_add(static_cast<uint64_t>(static_cast<int64_t>(sinks)));
}

// Reads the same clock as the report period; ticks handed to mf_pipe_add_tx_ticks must come from
// it for PipeTxTime to be a true share.
uint64_t mf_pipe_clock_ticks(mf_context* context) {
    return mf_now_ticks(context);
}

// Adds up until the next status report takes the sum and sets it back to zero.
void mf_pipe_add_tx_ticks(mf_context* context, uint64_t ticks) {
    context->pipe_statistics.pipe_tx_time.fetch_add(ticks);
}
