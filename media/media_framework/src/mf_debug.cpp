// The debug console's command table and its built-in commands.
#include "media/media_framework/mf_debug.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_memory.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_common/network_emulator.h"
#include "media/media_common/rtp/pacing.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/src/mf_internal.h"
#include "media/video/video_passthrough/video_passthrough.h"

// These switches and values are atomics because console commands store them while other threads
// may be reading. Each one holds its default until a command changes it; this one belongs to the
// "fec" command.
std::atomic<bool> h264_tx_fec_enabled{true};
// Switched by the "ls_enable" command; the amount of skew is held separately in
// rtp_tx_lipsync_skew and lipsync_video_delay_skew_ms.
std::atomic<bool> lipsync_skew_enabled{true};
std::atomic<bool> video_decoder_show_errors{false};
std::atomic<bool> h264_show_passthrough{false};
std::atomic<bool> audio_mixer_rolling_loudest{false};
std::atomic<bool> audio_mixer_subtract_self{true};
std::atomic<bool> h264_decoder_overlay_mvs{false};
std::atomic<bool> h264_encoder_white_cross{false};
std::atomic<bool> video_encoder_pacing_auto_tune{true};
std::atomic<bool> audio_mixer_bypass_enabled{true};
std::atomic<bool> audio_encoders_shared{false};
// The audio command holds both participant counts within 1 to 16 and keeps this one no larger than
// audio_mixer_max_participants, so a change to either default must keep that order too.
std::atomic<int32_t> audio_mixer_min_participants{4};
std::atomic<int32_t> audio_mixer_max_participants{8};
// Held in the units that ntp_from_ms returns, not in milliseconds; the ls_skew command converts
// what is typed.
std::atomic<int64_t> rtp_tx_lipsync_skew{0};
// In milliseconds, stored as typed by the video_delay_skew command, unlike rtp_tx_lipsync_skew.
std::atomic<float> lipsync_video_delay_skew_ms{20.0f};
std::atomic<int32_t> h264_min_qp_intra_offset{0};
std::atomic<int32_t> h264_min_qp_inter_offset{0};
std::atomic<uint32_t> mf_blob_limit{512};
// The hud command sets this flag and then copies it to video_decoder_error_printing, so the two
// change together.
std::atomic<bool> video_compose_hud{false};
std::atomic<bool> video_decoder_error_printing{false};
std::atomic<bool> video_compose_auto_crop_default{false};
std::atomic<bool> video_decoder_scaling_default{false};
std::atomic<bool> video_encoder_frame_skipping_default{false};

namespace {

// One row of the console. The strings and the item are kept as pointers and not copied, so they
// must live as long as the table; the item is handed back to the handler on each call.
struct command {
    const char* name;
    mf_debug_handler handler;
    const char* short_help;
    const char* extended_help;
    void* item;
};

VnStdMutex table_lock;  // serialises registrations; readers go by table_count
// Rows below table_count are not written again, which is what lets mf_debug read them without
// taking the lock.
command table[MF_DEBUG_MAX_COMMANDS];
std::atomic<int> table_count{0};

const char* const line = "---------------------------------\n";

// --- the built-in commands ---------------------------------------------------------------

bool crash(mf_framework_handle_t framework, mf_debug_output_function output, int count,
           char** tokens, void*) {
    // A bare "crash" acts as "crash assert".
    const char* word = count >= 2 ? tokens[1] : "assert";
    if (std::strcmp(word, "assert") == 0) {
        vn_debugout_write("mf debug crash assert", 0, 0, 0, 0);
        output(framework, "mf debug: forcing exit with vn_assert(0)\n");
        mf_fatal("%s", "0");
    }
    if (std::strcmp(word, "assertf") == 0) {
        vn_debugout_write("mf debug crash assertf", 0, 0, 0, 0);
        output(framework, "mf debug: forcing exit with vn_media_assertf(0)\n");
        vn_media_assert(false, "forced assertf 0x%08x", 0xdeadbeefu);
        // Makes sure the process ends here even if the assertion above returns.
        std::abort();
    }
    if (std::strcmp(word, "segfault") == 0) {
        // Ends by abort: the crash handler sees the same kind of death
        // without the process writing through a wild pointer.
        vn_debugout_write("mf debug crash segfault", 0, 0, 0, 0);
        output(framework, "mf debug: forcing exit with segfault\n");
        std::abort();
    }
    if (std::strcmp(word, "exit") == 0) {
        vn_debugout_write("mf debug crash exit", 0, 0, 0, 0);
        output(framework, "mf debug: forcing exit with exit\n");
        // Runs the exit handlers and the destructors of static objects, so it also tests an
        // orderly shutdown; the "_exit" form below skips both.
        std::exit(EXIT_FAILURE);
    }
    if (std::strcmp(word, "_exit") == 0) {
        vn_debugout_write("mf debug crash _exit", 0, 0, 0, 0);
        output(framework, "mf debug: forcing exit with _exit\n");
        _exit(EXIT_FAILURE);
    }
    if (std::strcmp(word, "spin") == 0) {
        // Two tokens mean no time was given. The volatile flag keeps the compiler from treating
        // the empty loop as one that may be removed.
        if (count == 2) {
            vn_debugout_write("mf debug crash spin forever", 0, 0, 0, 0);
            output(framework, "mf debug: spinning forever\n");
            for (volatile bool forever = true; forever;) {
            }
        }
        if (count == 3) {
            // Text that is not a number reads as 0, which ends the spin at once.
            int ms = std::atoi(tokens[2]);
            vn_debugout_write("mf debug crash spin", static_cast<uint32_t>(ms), 0, 0, 0);
            output(framework, "mf debug: spinning for %d ms\n", ms);
            uint64_t start = media_time_ms();
            // Waits by polling the clock without sleeping, so the calling thread stays busy for
            // the whole time, as a hung thread would.
            while (media_time_ms() - start < static_cast<uint64_t>(ms)) {
            }
            output(framework, "mf debug: spin finished\n");
            return true;
        }
        // Any further token makes the command invalid, and mf_debug says so.
        return false;
    }
    if (std::strcmp(word, "recursive_lock") == 0) {
        // No lock is taken in this branch: it writes its marks and goes to mf_fatal.
        vn_debugout_write("mf debug crash recursive_lock", 0, 0, 0, 0);
        output(framework, "mf debug: recursive_lock\n");
        vn_debugout_write("before first lock", 0, 0, 0, 0);
        vn_debugout_write("before second lock", 0, 0, 0, 0);
        vn_debugout_write("after second lock", 0, 0, 0, 0);
        mf_fatal("%s", "recursive_lock");
    }
    if (std::strcmp(word, "use_after_free") == 0) {
        // Ends by abort: writing freed memory would damage the heap the
        // crash handler still needs.
        vn_debugout_write("mf debug crash use_after_free", 0, 0, 0, 0);
        output(framework, "mf debug: use_after_free\n");
        vn_debugout_write("about to write to freed block...", 0, 0, 0, 0);
        vn_debugout_write("...done, asserting", 0, 0, 0, 0);
        mf_fatal("%s", "use_after_free");
    }
    // An unknown word reaches this point, and mf_debug answers with its invalid command message.
    return false;
}

bool dump(mf_framework_handle_t framework, mf_debug_output_function output, int, char**, void*) {
    output(framework, "dumping mf debug state\n");
    mf_dump_debug_by_handle(framework);
    output(framework, "dumping mf debug state done\n");
    return true;
}

// Shared by the plain on/off commands. It wants exactly two tokens and the lower-case words "on"
// or "off"; anything else returns false and leaves the flag as it was.
bool on_off(mf_framework_handle_t framework, mf_debug_output_function output, int count,
            char** tokens, std::atomic<bool>* flag, const char* on_text, const char* off_text) {
    if (count != 2) return false;
    if (std::strcmp(tokens[1], "on") == 0) {
        output(framework, on_text);
        flag->store(true);
        return true;
    }
    if (std::strcmp(tokens[1], "off") == 0) {
        output(framework, off_text);
        flag->store(false);
        return true;
    }
    return false;
}

bool hud(mf_framework_handle_t framework, mf_debug_output_function output, int count, char** tokens,
         void*) {
    bool done = on_off(framework, output, count, tokens, &video_compose_hud,
                       "mf debug: enabling hud\n", "mf debug: disabling hud\n");
    // Copied only after a valid command, so a mistyped "hud" leaves decoder error printing as it
    // was.
    if (done) video_decoder_error_printing.store(video_compose_hud.load());
    return done;
}

// "auto" also sets the fixed level back to 0, so an old fixed value does not linger. "fixed" needs
// its number; without one the command is refused.
bool throttle(mf_framework_handle_t framework, mf_debug_output_function output, int count,
              char** tokens, void*) {
    if (count >= 2 && std::strcmp(tokens[1], "auto") == 0) {
        mf_throttle_automatic.store(true);
        mf_throttle_fixed_level.store(0);
        output(framework, "setting mf to auto throttle\n");
        return true;
    }
    if (count >= 3 && std::strcmp(tokens[1], "fixed") == 0) {
        // Text that is not a number is read as level 0.
        int level = std::atoi(tokens[2]);
        mf_throttle_automatic.store(false);
        mf_throttle_fixed_level.store(level);
        output(framework, "setting mf to fixed throttle level %d\n", level);
        return true;
    }
    return false;
}

// "cpu fixed <n>": the objects choose video sizes for n of free CPU (rating
// units) whatever the machine's load; "cpu auto": for the measured figure.
bool cpu(mf_framework_handle_t framework, mf_debug_output_function output, int count, char** tokens,
         void*) {
    if (count >= 2 && std::strcmp(tokens[1], "auto") == 0) {
        // Zero stands for "use the measured figure", which is why the fixed form refuses values
        // below 1.
        mf_cpu_fixed_available.store(0);
        output(framework, "setting mf to measured cpu\n");
        return true;
    }
    if (count >= 3 && std::strcmp(tokens[1], "fixed") == 0) {
        const double value = std::atof(tokens[2]);
        // Written as a negated range so that NaN, which atof accepts as input, is refused too.
        // Plain words read as 0 and fail the same test, while "cpu fixed 2500" passes.
        if (!(value >= 1 && value <= 1e7)) return false;
        mf_cpu_fixed_available.store(static_cast<float>(value));
        output(framework, "setting mf to fixed cpu %d\n", static_cast<int>(value));
        return true;
    }
    return false;
}

bool autocrop(mf_framework_handle_t framework, mf_debug_output_function output, int count,
              char** tokens, void*) {
    return on_off(framework, output, count, tokens, &video_compose_auto_crop_default,
                  "mf debug: enabling autocropping\n", "mf debug: disabling autocropping\n");
}

bool decoder_scaling(mf_framework_handle_t framework, mf_debug_output_function output, int count,
                     char** tokens, void*) {
    return on_off(framework, output, count, tokens, &video_decoder_scaling_default,
                  "mf debug: enabling decoder scaling\n", "mf debug: disabling decoder scaling\n");
}

bool frame_skipping(mf_framework_handle_t framework, mf_debug_output_function output, int count,
                    char** tokens, void*) {
    return on_off(framework, output, count, tokens, &video_encoder_frame_skipping_default,
                  "mf debug: enabling video encoder frame skipping\n",
                  "mf debug: disabling video encoder frame skipping\n");
}

// Common body of rxne and txne. "enable" creates the emulator if need be, "disable" stops its use,
// and any other word goes to the emulator as a setting. A setting is refused until the side has
// been enabled once.
bool emulator_command(mf_framework_handle_t framework, mf_debug_output_function output, int count,
                      char** tokens, bool receive) {
    if (count < 2) return false;
    mf_context* context = mf_handle_decompose_quiet(framework);
    if (!context) return false;
    const char* side = receive ? "rxne" : "txne";
    // A reference to the slot and not a copy of its pointer, because the enable branch fills the
    // slot and then has to read the new value.
    std::atomic<network_emulator*>& slot =
        receive ? context->rx_emulator : context->pacing.tx_emulator;
    if (std::strcmp(tokens[1], "enable") == 0) {
        output(framework, "%s: enabling\n", side);
        if (receive) {
            mf_rx_emulator_enable(context, true);
        } else {
            mf_tx_emulator_enable(context, true);
        }
        // Loaded only after the enable call, which creates the emulator on first use; before that
        // the slot may be null.
        network_emulator* emulator = slot.load();
        // A third token is the ssrc in hex to filter on. Without it the filter is taken off, so a
        // plain "rxne enable" undoes an earlier "rxne enable 1234abcd".
        if (count >= 3) {
            network_emulator_set_ssrc_filter(emulator, true, media_hex_to_int(tokens[2]));
        } else {
            network_emulator_set_ssrc_filter(emulator, false, 0);
        }
        // Comes after the filter is set, so the emulator is not switched on with a filter left
        // from an earlier command.
        network_emulator_set_enabled(emulator, true);
        return true;
    }
    // The emulator outlives "disable", so its settings can still be changed while it is off.
    network_emulator* emulator = slot.load();
    if (!emulator) {
        output(framework, "%s: error, not enabled\n", side);
        return false;
    }
    // Only the bare word disables; with more tokens the command is passed on as a setting.
    if (std::strcmp(tokens[1], "disable") == 0 && count == 2) {
        output(framework, "%s: disabling\n", side);
        if (receive) {
            mf_rx_emulator_enable(context, false);
        } else {
            mf_tx_emulator_enable(context, false);
        }
        // The framework stops routing data here first, and only then is the emulator itself
        // switched off.
        network_emulator_set_enabled(emulator, false);
        return true;
    }
    // Drops the command's own name: "rxne delay 50" arrives as the two tokens "delay" and "50".
    return network_emulator_configure(emulator, count - 1, tokens + 1);
}

bool rxne(mf_framework_handle_t framework, mf_debug_output_function output, int count,
          char** tokens, void*) {
    return emulator_command(framework, output, count, tokens, true);
}

bool txne(mf_framework_handle_t framework, mf_debug_output_function output, int count,
          char** tokens, void*) {
    return emulator_command(framework, output, count, tokens, false);
}

// Sends a real error through mf_errorf, which exercises both the client callback and the
// rate-limited log line. It counts as answered even when the handle does not resolve.
bool send_errorf(mf_framework_handle_t framework, mf_debug_output_function, int, char**, void*) {
    mf_context* context = mf_handle_decompose_quiet(framework);
    if (context) mf_errorf(context, 0, "test");
    return true;
}

// Holds the number within 1 to 16: "0" or a word gives 1, and "40" gives 16.
int32_t clamp_participants(const char* word) {
    int32_t n = std::atoi(word);
    return n < 1 ? 1 : n > 16 ? 16 : n;
}

bool audio(mf_framework_handle_t framework, mf_debug_output_function output, int count,
           char** tokens, void*) {
    mf_context* context = mf_handle_decompose_quiet(framework);
    if (context) mf_errorf(context, 0, "audio debug");
    if (count < 3) return false;
    if (std::strcmp(tokens[1], "mixer_bypass") == 0 ||
        std::strcmp(tokens[1], "shared_encoders") == 0) {
        // Only two words get this far, and their first letters differ, so one letter is enough to
        // tell them apart.
        bool bypass = tokens[1][0] == 'm';
        std::atomic<bool>* flag = bypass ? &audio_mixer_bypass_enabled : &audio_encoders_shared;
        bool on = std::strcmp(tokens[2], "on") == 0;
        // Checked before the store, so a word other than "on" or "off" changes nothing.
        if (!on && std::strcmp(tokens[2], "off") != 0) return false;
        if (bypass) output(framework, "audio: mixer_bypass\n");
        flag->store(on);
        if (bypass) output(framework, on ? ".....enabled\n" : ".....disabled\n");
        return true;
    }
    if (std::strcmp(tokens[1], "min_min") == 0) {
        int32_t n = clamp_participants(tokens[2]);
        audio_mixer_min_participants.store(n);
        // Raises the maximum along with the minimum when they would cross: from 4 and 8, a new
        // minimum of 10 makes both 10.
        if (audio_mixer_max_participants.load() < n) audio_mixer_max_participants.store(n);
        return true;
    }
    if (std::strcmp(tokens[1], "max_min") == 0) {
        int32_t n = clamp_participants(tokens[2]);
        audio_mixer_max_participants.store(n);
        // The mirror case: from 4 and 8, a new maximum of 2 pulls the minimum down to 2 as well.
        if (audio_mixer_min_participants.load() > n) audio_mixer_min_participants.store(n);
        return true;
    }
    return false;
}

bool ls_skew(mf_framework_handle_t, mf_debug_output_function, int count, char** tokens, void*) {
    // The argument is in milliseconds and may have a fraction or a minus sign. Without one the
    // skew stays as it is and the command still counts as answered.
    if (count >= 2) rtp_tx_lipsync_skew.store(ntp_from_ms(std::atof(tokens[1])));
    return true;
}

bool video_delay_skew(mf_framework_handle_t framework, mf_debug_output_function output, int count,
                      char** tokens, void*) {
    if (count < 2) return false;
    float value = static_cast<float>(std::atof(tokens[1]));
    lipsync_video_delay_skew_ms.store(value);
    output(framework, "setting video delay skew to %f\n", static_cast<double>(value));
    return true;
}

bool min_qp(mf_framework_handle_t framework, mf_debug_output_function output, int count,
            char** tokens, void*) {
    if (count < 2) return false;
    int intra = std::atoi(tokens[1]);
    // One number serves for both offsets: "min_qp 3" sets 3 and 3, "min_qp 3 5" sets intra 3 and
    // inter 5.
    int inter = count >= 3 ? std::atoi(tokens[2]) : intra;
    h264_min_qp_intra_offset.store(intra);
    h264_min_qp_inter_offset.store(inter);
    output(framework, "setting min_qp offsets to intra %d inter %d\n", intra, inter);
    return true;
}

bool blob_limit(mf_framework_handle_t framework, mf_debug_output_function output, int count,
                char** tokens, void*) {
    if (count < 2) return false;
    // Read as decimal; text that does not start with a number gives a limit of 0.
    uint32_t limit = static_cast<uint32_t>(std::strtoul(tokens[1], nullptr, 10));
    mf_blob_limit.store(limit);
    output(framework, "setting blob limit to %u\n", limit);
    return true;
}

// Handler for the commands that only flip a flag; the flag comes from the table row. The cast
// cannot be checked, so the item registered with it must be the address of a std::atomic<bool>.
bool switch_command(mf_framework_handle_t framework, mf_debug_output_function output, int count,
                    char** tokens, void* item) {
    std::atomic<bool>* flag = static_cast<std::atomic<bool>*>(item);
    if (count >= 2) {
        // Every word except "off" and "no" switches the flag on, so "yes", "1" and even a mistyped
        // "of" count as on.
        flag->store(!(std::strcmp(tokens[1], "off") == 0 || std::strcmp(tokens[1], "no") == 0));
    }
    // Also reached without an argument, which makes the bare command a way to read the current
    // value.
    output(framework, "value set to: %s\n", flag->load() ? "on" : "off");
    return true;
}

// The direction must be a string literal, because the compiler joins it with the neighbouring
// literals into one help text.
#define EMULATOR_HELP(direction)                                     \
    "set/control " direction                                         \
    " network emulator\n"                                            \
    "    enable               : enable it\n"                         \
    "    disable              : disable it\n"                        \
    "    packetloss <n>       : drop n/1024 packets randomly\n"      \
    "    corruption <n>       : corrupt n/1024 packets randomly\n"   \
    "    jitter     <n>       : add n ms of jitter\n"                \
    "    delay      <n>       : add n ms of delay\n"                 \
    "    bandwidth  <n>       : add a fixed pipe with n bits/s BW\n" \
    "    buffer     <n>       : give the pipe n BYES of buffer\n"    \
    "    delayspike <n>       : insert occasional delay spikes of up to n ms\n"

// Splits in place at white space; drops surrounding double quotes.
int split(char* text, char** tokens) {
    size_t length = std::strlen(text);
    // Quotes have to go before the split; otherwise the first token would begin with a quote and
    // match no command name.
    if (length > 0 && text[0] == '"') {
        text[length - 1] = '\0';
        ++text;
        length = std::strlen(text);
        if (length > 0 && text[length - 1] == '"') text[length - 1] = '\0';
    }
    int count = 0;
    char* p = text;
    while (*p) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) *p++ = '\0';
        // White space at the end of the text stops the loop here and adds no empty token.
        if (!*p) break;
        // Reached only when one more token exists than the array can hold. The tokens stored so
        // far are complete and terminated, so the caller can still use them after the -1.
        if (count == MF_DEBUG_MAX_TOKENS) return -1;
        // Tokens point into the caller's buffer, which must therefore stay allocated for as long
        // as they are used.
        tokens[count++] = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    return count;
}

}  // namespace

// Adds a row at the end of the table. The first registration of a name wins; a repeated name, or
// one that comes when the table is full, is ignored without a message.
void mf_debug_register(const char* name, mf_debug_handler handler, const char* short_help,
                       const char* extended_help, void* item) {
    // Held from the search for the name to the new count, so two threads cannot take the same row
    // or enter one name twice.
    VnStdLock hold(table_lock);
    int count = table_count.load();
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(table[i].name, name) == 0) return;
    }
    if (count >= MF_DEBUG_MAX_COMMANDS) return;
    table[count] = command{name, handler, short_help,
                           extended_help ? extended_help : "(no extended help)", item};
    // Stored only after the row is filled in. A reader that loads the new count therefore sees a
    // complete row, although it takes no lock.
    table_count.store(count + 1);
}

// Calling this again adds nothing, since the names are already in the table. Commands registered
// before it keep their names, and the built-in ones of the same name are then skipped.
void mf_debug_register_all() {
    mf_debug_register("crash", crash, "force a cpu crash",
                      "force a cpu crash\n    crash or crash assert: crash with vn_assert(0)\n"
                      "    crash assertf        : crash with vn_media_assertf(0,...)\n"
                      "    crash segfault       : crash with segfault\n"
                      "    crash exit           : crash with exit(EXIT_FAILURE)\n"
                      "    crash _exit          : crash with _exit(EXIT_FAILURE)\n"
                      "    crash spin [<time>]  : spin for time ms (omit time to spin forever)\n"
                      "    crash recursive_lock : vn_lock(x),vn_lock(x),assert(0)\n"
                      "    crash use_after_free : malloc,free,dereference(write),assert(0)",
                      nullptr);
    mf_debug_register("debug", dump, "dump mf debug", "dump mf debug\n", nullptr);
    mf_debug_register("hud", hud, "compose debugging",
                      "compose debugging\n  enable/disable visual debug on compositions", nullptr);
    mf_debug_register("throttle", throttle, "set mf thottle level",
                      "set mf thottle level; throttle fixed <n> or throttle auto", nullptr);
    mf_debug_register("cpu", cpu, "set the free cpu video sizes are chosen for",
                      "set the free cpu video sizes are chosen for; cpu fixed <rating> or cpu auto",
                      nullptr);
    mf_debug_register("autocrop", autocrop, "enable/disable compose auto-cropping",
                      "enable/disable compose auto-cropping", nullptr);
    mf_debug_register("decoder_scaling", decoder_scaling, "enable/disable decoder output scaling",
                      "enable/disable decoder output scaling", nullptr);
    mf_debug_register("frame_skipping", frame_skipping,
                      "enable/disable video encoder frame skipping",
                      "enable/disable video encoder frame skipping", nullptr);
    mf_debug_register("rxne", rxne, "set/control receive network emulator",
                      EMULATOR_HELP("receive"), nullptr);
    mf_debug_register("txne", txne, "set/control receive network emulator",
                      EMULATOR_HELP("transmit"), nullptr);
#undef EMULATOR_HELP
    // The last argument is what ties the shared switch_command handler to one flag; rows with a
    // handler of their own pass null.
    mf_debug_register("fec", switch_command, "enable/disable tx fec", "enable/disable tx fec",
                      &h264_tx_fec_enabled);
    mf_debug_register("mf_errorf", send_errorf, "send an mf_errorf",
                      "mf_errorf\n  causes an mf_errorf to be sent", nullptr);
    mf_debug_register(
        "audio", audio, "set mf audio features",
        "set mf audio features\n"
        "    mixer_bypass <on/off>          : enable auto bypass of mixer\n"
        "    shared_encoders <on/off>       : enable sharing of audio encoders\n"
        "    min_mix <n>                    : minimum number of participants to mix\n"
        "    max_mix <n>                    : maximum number of participants to mix\n",
        nullptr);
    mf_debug_register("ls_skew", ls_skew, "add addition outgoing lipsync skew",
                      "ls_skew\n  add addition outgoing lipsync skew", nullptr);
    mf_debug_register("ls_enable", switch_command, "enable/disable lipsync",
                      "enable/disable lipsync", &lipsync_skew_enabled);
    mf_debug_register("video_delay_skew", video_delay_skew, "video_delay_skew",
                      "video_delay_skew\n  set video_delay_skew", nullptr);
    mf_debug_register("min_qp", min_qp, "min_qp", "min_qp\n  set min_qp offsets", nullptr);
    // This flag and h264_passthrough_enabled are not defined beside the others above; they too
    // must be std::atomic<bool> for switch_command.
    mf_debug_register("packet_pacing", switch_command, "enable/disable packet pacing",
                      "enable/disable packet pacing", &packet_pacing);
    mf_debug_register("passthrough_enable", switch_command, "enable/disable passthrough",
                      "enable/disable passthrough", &h264_passthrough_enabled);
    mf_debug_register("show_decoder_errors", switch_command, "enable/disable show decoder errors",
                      "enable/disable show decoder errors", &video_decoder_show_errors);
    mf_debug_register("show_passthrough", switch_command, "enable/disable show passthrough",
                      "enable/disable show passthrough", &h264_show_passthrough);
    mf_debug_register("rolling_loudest", switch_command, "enable/disable rolling loudest",
                      "enable/disable rolling loudest", &audio_mixer_rolling_loudest);
    mf_debug_register("mixer_subtract_self", switch_command,
                      "enable/disable audio mixer subtracting self",
                      "enable/disable audio mixer subtracting self", &audio_mixer_subtract_self);
    mf_debug_register("overlay_mvs", switch_command, "enable/disable mv overlay",
                      "enable/disable mv_overlay", &h264_decoder_overlay_mvs);
    mf_debug_register("white_cross", switch_command, "enable/disable encoder white cross",
                      "enable/disable encoder white cross", &h264_encoder_white_cross);
    mf_debug_register("blob_limit", blob_limit, "limit the number of blobs",
                      "blob_limit\n  set a limit on the number of blobs", nullptr);
    mf_debug_register("packet_packing_auto_tune", switch_command,
                      "enable/disable packet pacing auto tune",
                      "enable/disable packet pacing auto tune", &video_encoder_pacing_auto_tune);
}

// Runs one console line: it splits a copy, answers "help" itself, and gives anything else to the
// handler whose name matches the first token. Returns true if a handler accepted the command or
// help was shown. The handler runs on the caller's thread, so "crash spin" holds up the caller.
bool mf_debug(mf_framework_handle_t framework, const char* text, mf_debug_output_function output) {
    if (!text || !*text) {
        output(framework, "mf_debug with no arguments\n");
        return false;
    }
    output(framework, "mf_debug: command '%s'\n", text);
    size_t length = std::strlen(text);
    // split writes terminators into its text, so it works on a copy and the original stays whole
    // for the messages. The copy leaves out the terminator; the extra zeroed byte supplies it.
    char* copy = static_cast<char*>(vn_calloc(length + 1, "mf debug"));
    std::memcpy(copy, text, length);
    char* tokens[MF_DEBUG_MAX_TOKENS];
    int count = split(copy, tokens);
    if (count < 0) {
        vn_stdout_printf("mf_debug: truncating command that exceeds max of %d tokens ('%s')\n",
                         static_cast<int>(MF_DEBUG_MAX_TOKENS), text);
        // split left the array full, so the command runs with its first MF_DEBUG_MAX_TOKENS tokens
        // and the rest are dropped.
        count = MF_DEBUG_MAX_TOKENS;
    }
    bool answered = false;
    bool helped = false;
    // Read once, so the whole command works on the same set of rows even if another thread
    // registers one meanwhile.
    int commands = table_count.load();
    // "help" is dealt with ahead of the table, so a registered command of that name would not be
    // reached by "help" alone or with one argument.
    if (count == 1 && std::strcmp(tokens[0], "help") == 0) {
        char help[1025];
        size_t used = 0;
        auto add = [&](const char* format, auto... args) {
            // Stops adding once the buffer is full, which also keeps the remaining size from
            // wrapping below zero.
            if (used >= sizeof help - 1) return;
            int n = vn_snprintf(help + used, sizeof help - used, format, args...);
            used += n > 0 ? static_cast<size_t>(n) : 0;
        };
        add("%s          mf debug help\n%susage: %s <command>\n   or: %s \"<command> <args>\"\n"
            "where <command> is one of:\n",
            line, line, "mf debug", "mf debug");
        for (int i = 0; i < commands; ++i) add("  %s: %s\n", table[i].name, table[i].short_help);
        add("use %s \"help <command>\" for more info\n%s", "mf debug", line);
        // Passed through "%s" so that a percent sign in a command's help text is not read as a
        // format.
        output(framework, "%s", help);
        helped = true;
    } else if (count == 2 && std::strcmp(tokens[0], "help") == 0) {
        for (int i = 0; i < commands; ++i) {
            // When no row matches the name, helped stays false and the line ends in the invalid
            // command message.
            if (std::strcmp(table[i].name, tokens[1]) != 0) continue;
            char help[1025];
            vn_snprintf(help, sizeof help, "%s  mf debug help on command %s\n%s  %s: %s\n%s", line,
                        tokens[1], line, table[i].name, table[i].extended_help, line);
            output(framework, "%s", help);
            helped = true;
            break;
        }
    } else if (count > 0) {
        for (int i = 0; i < commands && !answered; ++i) {
            if (std::strcmp(table[i].name, tokens[0]) == 0) {
                // A handler that returns false is treated like an unknown name. Names are unique
                // in the table, so no second handler is tried.
                answered = table[i].handler(framework, output, count, tokens, table[i].item);
            }
        }
    }
    // Text made only of white space gives no tokens and ends here as well.
    if (!answered && !helped) output(framework, "mf_debug: invalid command '%s'\n", text);
    // Freed only now, because the tokens given to the handler point into it. A handler that wants
    // to keep an argument must copy it.
    vn_free(copy);
    return answered || helped;
}
