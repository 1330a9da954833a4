// Host routing of framework calls and the host link stub.
#include "media/media_framework/mf_remote.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/media_framework/mf_debug.h"
#include "media/media_framework/src/mf_internal.h"

namespace {
namespace remote {

// Routes framework calls to the instance that a handle names: a call for host 0 runs here at once,
// and a call for another host is packed into a little-endian record and handed to the link. The
// one exception is the back-channel call, which goes to the link whatever the host.
// mf_remote_receive does the reverse: it unpacks a record, checks its lengths against the bytes
// that came, and makes the matching local call or callback. It also remembers the handle each host
// last used, which mf_remote_host_died passes to the death callback. The callbacks and the link
// tap are atomics, loaded once per use, so they can be changed while records flow.
constexpr size_t kHeaderBytes = 20;
// Three 32-bit values and a 16-byte record. It is the longest fixed part of the record types built
// here (control adds 8 bytes, send-data 5), so it also sizes Head.
constexpr size_t kBackchannelBytes = 12 + 16;

// The framework handle in the latest record from each host, indexed by host number; 0 means that
// nothing came yet or that the host's death was already reported.
std::atomic<mf_framework_handle_t> host_handles[MF_REMOTE_MAX_HOSTS];
std::atomic<mf_remote_death_callback> death_callback{nullptr};
std::atomic<mf_remote_backchannel_handler> backchannel_handler{nullptr};
std::atomic<mf_remote_link_tap> link_tap{nullptr};
// The host a debug command being run came from (its output goes back there).
thread_local int debug_reply_host = -1;

// Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
// Writing byte by byte also lets the place be unaligned.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
// Each byte is widened before its shift; a plain uint8_t would become a signed int, and a top byte
// of 0x80 or more would not fit it after a shift by 24.
uint32_t get32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
// Low word first, the order in which head() writes the two halves of a handle.
uint64_t get64(const uint8_t* at) {
    return static_cast<uint64_t>(get32(at)) | static_cast<uint64_t>(get32(at + 4)) << 32;
}

// Header and fixed part of a record, built before its segments.
struct Head {
    // 48 bytes. The code that appends to it does not test for the end, so a record type with a
    // longer fixed part needs a larger array.
    uint8_t bytes[kHeaderBytes + kBackchannelBytes];
    size_t length;
};

// Lays out the 20 header bytes: type at 0, framework handle at 4, object handle at 12.
// mf_remote_receive reads the same offsets, so both must change together.
Head head(uint32_t type, mf_framework_handle_t framework, mf_object_handle_t object) {
    Head h{};
    put32(h.bytes, type);
    put32(h.bytes + 4, static_cast<uint32_t>(framework));
    put32(h.bytes + 8, static_cast<uint32_t>(framework >> 32));
    put32(h.bytes + 12, static_cast<uint32_t>(object));
    put32(h.bytes + 16, static_cast<uint32_t>(object >> 32));
    h.length = kHeaderBytes;
    return h;
}
// Appends at the current end and moves it on. The caller must keep the total within the 28 bytes
// after the header.
void add32(Head* h, uint32_t value) {
    put32(h->bytes + h->length, value);
    h->length += 4;
}

// Passes the head and up to two pieces of the caller's memory without joining them; the link does
// that before it returns, so the pieces need to live only for this call. A null piece counts as
// length 0.
void send(int host, const Head& h, const void* first, size_t first_length, const void* second,
          size_t second_length) {
    const void* segments[] = {h.bytes, first, second};
    const size_t lengths[] = {h.length, first ? first_length : 0, second ? second_length : 0};
    mf_remote_link_send(host, segments, lengths, 3);
}

// The host of a well-formed handle, or -1 after the bad-handle line.
int host_of(mf_framework_handle_t framework) {
    if (!mf_handle_is_valid(framework)) {
        vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR,
                     "mf_handle_decompose: bad handle 0x%08x%08x",
                     static_cast<uint32_t>(framework >> 32), static_cast<uint32_t>(framework));
        return -1;
    }
    // The host number is in bits 8 to 15: a low word of 0x00000305 gives host 3.
    return static_cast<int>((framework >> 8) & 0xFFu);
}

void print_debug_output(mf_framework_handle_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[MF_REMOTE_DEBUG_CHUNK + 1];
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s", so that a percent sign in it is not read as a format
    // again.
    vn_stdout_printf("%s", text);
}

// Output of a debug command run for another host: back as type-5 records.
void reply_debug_output(mf_framework_handle_t framework, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[MF_REMOTE_DEBUG_CHUNK + 1];
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const Head h = head(MF_REMOTE_DEBUG_OUTPUT, framework, 0);
    // The ending NUL is sent too, because print_output refuses a text without one. The target is a
    // thread-local that run_debug sets, so this works only on the thread that runs the command.
    send(debug_reply_host, h, text, strlen(text) + 1, nullptr, 0);
}

// Its result is false in each case, so a handler can log and fail in one return statement.
bool refuse(int whence, const char* why) {
    vn_media_log(VN_MEDIA_LOG_MF, VN_MEDIA_LOG_LEVEL_ERROR, "mf_remote: record from host %d %s",
                 whence, why);
    return false;
}

// A NUL-ended text filling exactly length bytes.
bool whole_text(const uint8_t* text, size_t length) {
    // The length test comes first, since length - 1 would wrap at 0. The first NUL found must be
    // the last byte: "ab" with its NUL passes as 3 bytes, while a text with another NUL inside is
    // refused.
    return length > 0 && text[length - 1] == '\0' &&
           memchr(text, '\0', length) == text + length - 1;
}

// A view of a received record. body points into the receiver's bytes, so neither it nor a text
// taken from it may be kept after mf_remote_receive returns.
struct Record {
    uint32_t type;
    mf_framework_handle_t framework;
    mf_object_handle_t object;
    const uint8_t* body;  // after the header
    size_t body_length;
};

// Local delivery of status and data texts: the instance of the same number.
mf_context* local_instance(const Record& r) {
    return mf_handle_decompose_quiet(r.framework);
}

// The body is a 32-bit status followed by the text with its NUL. A body of exactly 4 bytes leaves
// a text length of 0, which whole_text refuses, so the shortest good body has 5 bytes.
bool deliver_status(int whence, const Record& r) {
    if (r.body_length < 4 || !whole_text(r.body + 4, r.body_length - 4)) {
        return refuse(whence, "with a bad status text");
    }
    mf_context* context = local_instance(r);
    if (!context || !context->status_callback) return refuse(whence, "for no local instance");
    context->status_callback(r.framework, r.object, get32(r.body),
                             reinterpret_cast<const char*>(r.body + 4));
    return true;
}

// The body is two 32-bit lengths, the kind text with its NUL, then the data, which may be empty.
bool deliver_data(int whence, const Record& r) {
    if (r.body_length < 8) return refuse(whence, "too short");
    // Held in 64 bits so that the sum below cannot wrap: in 32 bits, lengths 0xFFFFFFF0 and 0x10
    // would add up to 0 and pass for an 8-byte body.
    const uint64_t kind_length = get32(r.body);
    const uint64_t data_length = get32(r.body + 4);
    // The sum must be tested before whole_text, which reads kind_length bytes and relies on their
    // being inside the body.
    if (8 + kind_length + data_length != r.body_length || !whole_text(r.body + 8, kind_length)) {
        return refuse(whence, "with bad data lengths");
    }
    mf_context* context = local_instance(r);
    if (!context || !context->data_callback) return refuse(whence, "for no local instance");
    context->data_callback(r.framework, r.object, reinterpret_cast<const char*>(r.body + 8),
                           r.body + 8 + kind_length, static_cast<uint32_t>(data_length));
    return true;
}

// The body is a 32-bit length, one flag byte for RTP, then the data: 10 data bytes make a body of
// 15. True means that the record was well formed; the result of mf_send_data is not passed on.
bool run_send_data(int whence, const Record& r) {
    if (r.body_length < 5 || get32(r.body) != r.body_length - 5) {
        return refuse(whence, "with a bad data length");
    }
    mf_send_data(r.framework, r.object, r.body + 5, get32(r.body), r.body[4] != 0);
    return true;
}

// Same shape as a data record: two lengths, text, data. The text length counts the NUL, so "start"
// with 3 data bytes arrives as lengths 6 and 3 in a body of 17, and mf_control_message gets 5 and
// 3.
bool run_control(int whence, const Record& r) {
    if (r.body_length < 8) return refuse(whence, "too short");
    const uint64_t text_length = get32(r.body);
    const uint64_t data_length = get32(r.body + 4);
    if (8 + text_length + data_length != r.body_length || !whole_text(r.body + 8, text_length)) {
        return refuse(whence, "with bad control lengths");
    }
    // whole_text has proved the length to be at least 1, so taking the NUL off cannot wrap.
    mf_control_message(r.framework, r.object, reinterpret_cast<const char*>(r.body + 8),
                       static_cast<uint32_t>(text_length - 1),
                       data_length ? r.body + 8 + text_length : nullptr,
                       static_cast<uint32_t>(data_length));
    return true;
}

bool run_debug(int whence, const Record& r) {
    if (!whole_text(r.body, r.body_length)) return refuse(whence, "with a bad debug command");
    // The earlier value is put back afterwards, so a command run inside another on this thread
    // leaves the outer one's output going to its own host.
    const int saved = debug_reply_host;
    debug_reply_host = whence;
    mf_debug(r.framework, reinterpret_cast<const char*>(r.body), reply_debug_output);
    debug_reply_host = saved;
    return true;
}

bool print_output(int whence, const Record& r) {
    if (!whole_text(r.body, r.body_length)) return refuse(whence, "with a bad debug output");
    vn_stdout_printf("%s", reinterpret_cast<const char*>(r.body));
    return true;
}

bool run_backchannel(int whence, const Record& r) {
    // Nothing in this record varies in length, so the body must have exactly 28 bytes; the reads
    // below rest on that.
    if (r.body_length != kBackchannelBytes) return refuse(whence, "with a bad back-channel length");
    mf_remote_backchannel_handler handler = backchannel_handler.load();
    if (!handler) return refuse(whence, "for no back-channel handler");
    const uint32_t values[3] = {get32(r.body), get32(r.body + 4), get32(r.body + 8)};
    handler(r.framework, r.object, values, r.body + 12);
    return true;
}

}  // namespace remote
}  // namespace

void mf_remote(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vn_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    vn_stdout_printf("mf_remote: %s\n", text);
}

int mf_remote_control(mf_framework_handle_t framework, mf_object_handle_t object, const char* text,
                      uint32_t text_length, const void* data, uint32_t data_length) {
    const int host = remote::host_of(framework);
    if (host < 0) return MF_E_BAD_HANDLE;
    // The sum is made in 64 bits, since two large 32-bit lengths could wrap to a small one. The
    // limit covers text and data together, without the NUL added for sending.
    if (!text || (data_length > 0 && !data) ||
        static_cast<uint64_t>(text_length) + data_length > MF_MAX_MESSAGE_LENGTH) {
        return MF_E_BAD_ARGUMENT;
    }
    // A local call returns the real result. For another host MF_OK means only that the record was
    // handed to the link; no result comes back.
    if (host == 0) {
        return mf_control_message(framework, object, text, text_length, data, data_length);
    }
    // The text is sent with a NUL of its own, whatever the caller's ends with.
    std::vector<char> with_nul(text, text + text_length);
    with_nul.push_back('\0');
    remote::Head h = remote::head(MF_REMOTE_CONTROL, framework, object);
    // Counts the added NUL, as run_control expects.
    remote::add32(&h, text_length + 1);
    remote::add32(&h, data_length);
    remote::send(host, h, with_nul.data(), with_nul.size(), data, data_length);
    return MF_OK;
}

int mf_remote_control_text(mf_framework_handle_t framework, mf_object_handle_t object,
                           const char* text) {
    if (!text) return MF_E_BAD_ARGUMENT;
    const size_t length = strlen(text);
    // Tested while still a size_t, because the cast below would cut a longer value to its low 32
    // bits.
    if (length > MF_MAX_MESSAGE_LENGTH) return MF_E_BAD_ARGUMENT;
    return mf_remote_control(framework, object, text, static_cast<uint32_t>(length), nullptr, 0);
}

int mf_remote_send_data(mf_framework_handle_t framework, mf_object_handle_t object,
                        const void* data, uint32_t length, bool is_rtp) {
    const int host = remote::host_of(framework);
    if (host < 0) return MF_E_BAD_HANDLE;
    if (length > MF_MAX_MESSAGE_LENGTH || (length > 0 && !data)) return MF_E_BAD_ARGUMENT;
    if (host == 0) return mf_send_data(framework, object, data, length, is_rtp);
    remote::Head h = remote::head(MF_REMOTE_SEND_DATA, framework, object);
    remote::add32(&h, length);
    // The flag takes one byte, which leaves the head at 25 bytes; run_send_data looks for the data
    // at offset 5 of the body to match.
    h.bytes[h.length++] = is_rtp ? 1 : 0;
    remote::send(host, h, data, length, nullptr, 0);
    return MF_OK;
}

int mf_remote_debug(mf_framework_handle_t framework, const char* command) {
    const int host = remote::host_of(framework);
    if (host < 0) return MF_E_BAD_HANDLE;
    if (!command) return MF_E_BAD_ARGUMENT;
    // A local command prints straight to standard output. For another host the output returns
    // later as debug-output records, which mf_remote_receive prints.
    if (host == 0) {
        mf_debug(framework, command, remote::print_debug_output);
        return MF_OK;
    }
    const remote::Head h = remote::head(MF_REMOTE_DEBUG, framework, 0);
    remote::send(host, h, command, strlen(command) + 1, nullptr, 0);
    return MF_OK;
}

int mf_remote_send_backchannel(mf_framework_handle_t framework, mf_object_handle_t object,
                               const uint32_t values[3], const uint8_t record[16]) {
    const int host = remote::host_of(framework);
    if (host < 0) return MF_E_BAD_HANDLE;
    if (!values || !record) return MF_E_BAD_ARGUMENT;
    // There is no local branch here: a handle of host 0 is sent over the link like the others.
    remote::Head h = remote::head(MF_REMOTE_BACKCHANNEL, framework, object);
    for (int i = 0; i < 3; ++i) remote::add32(&h, values[i]);
    // The 16 bytes fill the head exactly: 20 + 12 + 16 = 48.
    memcpy(h.bytes + h.length, record, 16);
    h.length += 16;
    remote::send(host, h, nullptr, 0, nullptr, 0);
    return MF_OK;
}

int mf_remote_receive(int whence, const uint8_t* bytes, size_t length) {
    // The number indexes host_handles below, so it is checked before the record is touched.
    if (whence < 0 || whence >= MF_REMOTE_MAX_HOSTS) {
        remote::refuse(whence, "from no such host");
        return MF_E_BAD_ARGUMENT;
    }
    if (!bytes || length < remote::kHeaderBytes) {
        remote::refuse(whence, "too short");
        return MF_E_BAD_ARGUMENT;
    }
    // A record of exactly 20 bytes is accepted here with an empty body; whether that is enough is
    // up to the handler of its type.
    const remote::Record r{remote::get32(bytes), remote::get64(bytes + 4),
                           remote::get64(bytes + 12), bytes + remote::kHeaderBytes,
                           length - remote::kHeaderBytes};
    // Stored before the type is looked at, so any record with a whole header tells
    // mf_remote_host_died which instance the host belongs to. A later record replaces the handle.
    remote::host_handles[whence].store(r.framework);
    bool done = false;
    switch (r.type) {
        case MF_REMOTE_STATUS:
            done = remote::deliver_status(whence, r);
            break;
        case MF_REMOTE_DATA_TO_CLIENT:
            done = remote::deliver_data(whence, r);
            break;
        case MF_REMOTE_SEND_DATA:
            done = remote::run_send_data(whence, r);
            break;
        case MF_REMOTE_CONTROL:
            done = remote::run_control(whence, r);
            break;
        case MF_REMOTE_DEBUG:
            done = remote::run_debug(whence, r);
            break;
        case MF_REMOTE_DEBUG_OUTPUT:
            done = remote::print_output(whence, r);
            break;
        case MF_REMOTE_BACKCHANNEL:
            done = remote::run_backchannel(whence, r);
            break;
        default:
            done = remote::refuse(whence, "of an unknown type");
            break;
    }
    // Tells whether the record was well formed and had a receiver, not whether the call it caused
    // succeeded.
    return done ? MF_OK : MF_E_BAD_ARGUMENT;
}

void mf_remote_host_died(int host) {
    if (host == 0) {
        mf_remote("master host has died: terminating");
        // std::_Exit need not flush the stdio buffers, so without this the line above could be
        // lost.
        fflush(stdout);
        // Without running the exit handlers: the framework's threads go on
        // until the process is gone.
        std::_Exit(1);
    }
    if (host < 0 || host >= MF_REMOTE_MAX_HOSTS) {
        mf_remote("unknown host %d died", host);
        return;
    }
    // Looked at before the handle is taken: a death reported while no callback is set leaves the
    // handle in place.
    mf_remote_death_callback callback = remote::death_callback.load();
    if (!callback) {
        mf_remote("host %d died with no death callback", host);
        return;
    }
    // Taking the handle and leaving 0 makes one death count once; a second report finds nothing
    // until another record from that host arrives.
    const mf_framework_handle_t framework = remote::host_handles[host].exchange(0);
    if (framework == 0) {
        mf_remote("unknown host %d died", host);
        return;
    }
    callback(framework);
}

// Replaces the callback set before; null removes it, and deaths are then only printed.
void mf_remote_set_death_callback(mf_remote_death_callback callback) {
    remote::death_callback.store(callback);
}

void mf_remote_set_backchannel_handler(mf_remote_backchannel_handler handler) {
    remote::backchannel_handler.store(handler);
}

void mf_remote_link_start() {
    fprintf(stderr, "\nsorry, mf_remote is not supported on this platform\n");
}

// With a tap set, joins the segments into one block and hands it over on the caller's thread. With
// none, the record is dropped with a line on stderr, and the caller gets no sign of it.
void mf_remote_link_send(int host, const void* const* segments, const size_t* lengths, int count) {
    mf_remote_link_tap tap = remote::link_tap.load();
    if (!tap) {
        fprintf(stderr, "\nsorry, mf_remote is not supported on this platform\n");
        return;
    }
    std::vector<uint8_t> record;
    for (int i = 0; i < count; ++i) {
        const auto* segment = static_cast<const uint8_t*>(segments[i]);
        if (segment && lengths[i] > 0) record.insert(record.end(), segment, segment + lengths[i]);
    }
    // The block is freed when the tap returns, so a tap that needs the bytes later must copy them.
    tap(host, record.data(), record.size());
}

void mf_remote_set_link_tap(mf_remote_link_tap tap) {
    remote::link_tap.store(tap);
}
