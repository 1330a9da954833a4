/*
 * Keeps a process-wide table of media conditions, grouped by owner handle, and prints it as text.
 * Setting a condition finds or creates the owner's record, picks one of its fixed entries and
 * stamps it with the current time and an expiry. Printing does the housekeeping too: it walks the
 * recorded conditions, retires those that have expired and frees owners that have been quiet for
 * more than 10 seconds. The table is created on first use, and its one mutex serialises both
 * paths.
 */
#include "media/media_common/media_diagnostics.h"

#include <cstring>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/media_common/src/media_once.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

// Printing skips an entry whose kind is 0, while a new condition may take over one whose level is
// 0. Both times are milliseconds from media_time_ms.
struct Condition {
    uint32_t kind;
    uint32_t level;
    uint32_t value;
    uint64_t time_set;
    uint64_t expiry;
};

// Allocated raw and cleared with memset, so it must stay a plain type: a member that needs a
// constructor would not get one.
struct Owner {
    Owner* next;
    uint64_t handle;
    // Time of the last set call, or of the last print that saw an unexpired condition here.
    uint64_t activity;
    Condition entries[MEDIA_DIAGNOSTICS_ENTRIES];
};

// One lock for the list and every entry.
struct DiagnosticsTable {
    VnStdMutex lock;
    Owner* owners VN_GUARDED_BY(lock) = nullptr;
    // Lets a print tell a table nobody has reported to, which gives empty text, from one with
    // nothing left to show.
    uint64_t set_calls VN_GUARDED_BY(lock) = 0;
};

MediaCommon::OnceGuard g_diagnostics_once;
DiagnosticsTable* g_diagnostics_table = nullptr;

DiagnosticsTable* diagnostics_table() {
    // The set-up allocates through vn_malloc, which waits on a different guard. Entering this same
    // guard from inside would wait for itself for ever.
    MediaCommon::run_once(g_diagnostics_once, [] {
        void* mem = vn_malloc(sizeof(DiagnosticsTable), "media diagnostics");
        vn_media_assert(mem != nullptr, "mdt!=0");
        g_diagnostics_table = new (mem) DiagnosticsTable();
    });
    return g_diagnostics_table;
}

}  // namespace

const char* media_diagnostics_kind_name(uint32_t kind) {
    switch (kind) {
        case 0:
            return "none";
        case 1:
            return "audio echo";
        case 2:
            return "audio loss";
        case 3:
            return "audio stopped";
        case 4:
            return "audio device failed";
        case 10:
            return "no microphone device found";
        case 11:
            return "microphone too loud";
        case 12:
            return "microphone muted";
        case 13:
            return "microphone set to low volume";
        case 14:
            return "microphone is noisy";
        case 15:
            return "microphone volume changed";
        case 16:
            return "microphone initialization failed";
        case 17:
            return "microphone stopped";
        case 20:
            return "no speaker device found";
        case 21:
            return "speaker muted";
        case 22:
            return "speaker set to low volume";
        case 23:
            return "speaker initialization failed";
        case 24:
            return "speaker stopped";
        case 30:
            return "camera muted";
        case 31:
            return "camera low framerate";
        case 32:
            return "no camera device found";
        case 33:
            return "camera run failed";
        case 34:
            return "camera stop failed";
        case 35:
            return "camera set format failed";
        case 36:
            return "camera create failed";
        case 40:
            return "low available CPU";
        case 50:
            return "packet loss";
        case 52:
            return "decryption failure";
        case 53:
            return "network jitter";
        case 54:
            return "recevied media packet reordering";
        case 60:
            return "shared window obscured";
        case 61:
            return "screen grabbing failure";
        case 70:
            return "video loss";
        default:
            return "unknown";
    }
}

void media_diagnostics_set(uint64_t owner, uint32_t kind, uint32_t level, uint32_t value,
                           uint32_t duration_ms) {
    DiagnosticsTable* t = diagnostics_table();
    VnStdLock hold(t->lock);
    // Read under the lock: a print never sees a time set after its own.
    const uint64_t now = media_time_ms();
    t->set_calls++;
    Owner* o = t->owners;
    // Ends up at the null link that stopped the search, so appending needs no special case for an
    // empty list.
    Owner** tail = &t->owners;
    while (o && o->handle != owner) {
        tail = &o->next;
        o = o->next;
    }
    if (!o) {
        o = static_cast<Owner*>(vn_malloc(sizeof(Owner), "media diagnostics object"));
        if (!o) {
            vn_media_fatal("obj_msg!=0");
        }
        memset(o, 0, sizeof(*o));
        o->handle = owner;
        *tail = o;
    }
    // Refreshed before the early return below, so even clearing a condition that was never
    // recorded keeps the owner alive.
    o->activity = now;
    Condition* entry = nullptr;
    // Looking for the kind first makes a repeated report update its entry instead of using up a
    // second one.
    for (Condition& c : o->entries) {
        if (c.kind == kind) {
            entry = &c;
            break;
        }
    }
    if (!entry) {
        if (level == 0) {
            return;
        }
        for (Condition& c : o->entries) {
            if (c.level == 0) {
                entry = &c;
                break;
            }
        }
        if (!entry) {
            // With no entry at level 0, the last one is overwritten and its condition gives way to
            // the new one.
            entry = &o->entries[MEDIA_DIAGNOSTICS_ENTRIES - 1];
        }
    }
    // Level 0 on an active entry is stored like any other report: the slot becomes reusable, yet
    // its kind stays printable until the new expiry. Clearing it again does not restamp it.
    if (entry->level != 0 || level != 0) {
        entry->kind = kind;
        entry->level = level;
        entry->value = value;
        entry->time_set = now;
        entry->expiry = now + duration_ms;
    }
}

int media_diagnostics_print(char* buffer, size_t size, bool with_names) {
    if (!buffer || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    DiagnosticsTable* t = diagnostics_table();
    size_t pos = 0;
    bool printed = false;
    VnStdLock hold(t->lock);
    const uint64_t now = media_time_ms();
    for (Owner* o = t->owners; o; o = o->next) {
        for (Condition& c : o->entries) {
            if (c.kind == 0) {
                continue;
            }
            char line[160];
            // A time_set ahead of now would wrap the unsigned difference, so it is shown as age 0.
            const uint64_t age = now > c.time_set ? now - c.time_set : 0;
            int n = vn_snprintf(line, sizeof(line), "%L64u %u %u %u %u %s\n", o->handle,
                                static_cast<unsigned>(age), c.kind, c.level, c.value,
                                with_names ? media_diagnostics_kind_name(c.kind) : "");
            size_t length =
                n < static_cast<int>(sizeof(line)) ? static_cast<size_t>(n) : sizeof(line) - 1;
            // A line goes in whole or not at all, and the strict comparison keeps room for the
            // terminator: with size 100 and pos 60, 39 characters fit and 40 do not.
            if (pos + length < size) {
                memcpy(buffer + pos, line, length);
                pos += length;
                buffer[pos] = '\0';
            }
            printed = true;
            // An entry lasts through its expiry millisecond: with expiry 5000, a print at 5000
            // gets 0 and keeps it, one at 5001 gets 1 and retires it.
            if (static_cast<int64_t>(now - c.expiry) <= 0) {
                o->activity = now;
            } else {
                c.kind = 0;
            }
        }
    }
    Owner** link = &t->owners;
    while (*link) {
        Owner* o = *link;
        // A time later than now (a clock read before another's) is no
        // silence: the unsigned difference would drop a live owner.
        if (now > o->activity && now - o->activity > 10000) {
            *link = o->next;
            vn_free(o);
        } else {
            link = &o->next;
        }
    }
    if (!printed && t->set_calls > 0) {
        int n = vn_snprintf(buffer, size, "no messages\n");
        pos = n < static_cast<int>(size) ? static_cast<size_t>(n) : size - 1;
    }
    return static_cast<int>(pos);
}
