// The effects of the video_compose object's messages, in the order each
// message lists them.
#include <cstring>
#include <vector>

#include "common/data_structures/vn_utf8.h"
#include "media/media_framework/video_objects/src/mf_video_compose_message.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// The values are the one-based positions of the message names in the parser's kinds table, which
// sets message.kind to index + 1. A kind added, removed or moved here has to change at the same
// position there, or messages would reach the wrong case below.
enum : int {
    KIND_RESOLUTION = 1,
    KIND_SELECTION_HINT,
    KIND_QUALITY,
    KIND_PANE,
    KIND_INSERT_TEXT,
    KIND_REMOVE_TEXT,
    KIND_BUFFERING,
    KIND_LOCATION_REPORT,
    KIND_THROTTLING,
    KIND_SNAPSHOT,
    KIND_BLOB_RENDER,
    KIND_DEFAULT_COLOURS,
    KIND_RENDER_CONTROL,
    KIND_USAGE_HINT,
    KIND_DOCK,
    KIND_BANDWIDTH,
    KIND_BACKCHANNEL,
    KIND_TRACE,
    KIND_SET_TIMESTAMP,
    KIND_USAGE_REPORTS,
    KIND_HIGHLIGHT_BORDER,
    KIND_THROTTLE_LEVEL,
};

// Reads the parsed values by parameter name.
class Values {
public:
    // Keeps only a reference, so the message, and the text its words point into, must outlive this
    // object.
    explicit Values(const mf_video_compose_message& message) : m_message(message) {}
    // Tells a parameter that was given from one left out, even when its value reads as 0 or as an
    // empty word. A name the message kind does not list also gives false.
    bool has(const char* name) const {
        const mf_video_compose_value* v = mf_video_compose_find(m_message, name);
        return v && v->present;
    }
    // The fallback is for an absent parameter only. A line that holds just the name is present
    // with number 0, so "thickness" without a figure reads as 0 and not as the caller's default.
    uint64_t number(const char* name, uint64_t otherwise = 0) const {
        const mf_video_compose_value* v = mf_video_compose_find(m_message, name);
        return v && v->present ? v->number[0] : otherwise;
    }
    // Signed forms are stored sign-extended to 64 bits, so the trip through int64_t brings them
    // back: -5 is kept as 2^64 - 5 and returns as -5. A negative default survives in the same way.
    int integer(const char* name, int otherwise = 0) const {
        return static_cast<int>(
            static_cast<int64_t>(number(name, static_cast<uint64_t>(otherwise))));
    }
    const mf_video_compose_value* value(const char* name) const {
        const mf_video_compose_value* v = mf_video_compose_find(m_message, name);
        return v && v->present ? v : nullptr;
    }
    // The keyword, "" when absent.
    const char* word(const char* name) const {
        const mf_video_compose_value* v = value(name);
        // Never returns null, so callers can pass the result straight to strcmp.
        return v && v->word ? v->word : "";
    }
    // False for an absent parameter even if keyword is "", because has() is tested first.
    bool is(const char* name, const char* keyword) const {
        return has(name) && std::strcmp(word(name), keyword) == 0;
    }

private:
    const mf_video_compose_message& m_message;
};

bool same(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

void say(const mf_video_compose_reply& reply, const char* text) {
    // The text callback is optional; without one the complaint is dropped and the message is still
    // handled.
    if (reply.text) reply.text(reply.user, text);
}

// An empty command counts as add_choice, so a bare resolution message adds a choice. The chooser
// can be null, in which case reset and add_choice have no effect.
void apply_resolution(const mf_video_compose_message& message, video_compose* composer,
                      const mf_video_compose_reply& reply) {
    video_compose_resolution_chooser* chooser = video_compose_get_resolution_chooser(composer);
    const char* command = message.first_word;
    if (same(command, "reset")) {
        if (chooser) video_compose_resolution_chooser_reset(chooser);
        return;
    }
    // Any other command returns before a choice is built, so a mistyped word cannot add one.
    if (*command && !same(command, "add_choice")) {
        say(reply, "Unrecognised video compose resolution command message.\n");
        return;
    }
    resolution_choice choice{};
    mf_video_compose_choice(message, &choice);
    if (chooser) video_compose_resolution_chooser_add_choice(chooser, &choice);
}

// Each hint is applied only if its parameter was given, so a message can change one setting and
// leave the rest. Some hints go to the chooser, some to the composer, and the bit rate to both;
// the composer's share is set even when there is no chooser.
void apply_selection_hint(const mf_video_compose_message& message, video_compose* composer) {
    Values v(message);
    video_compose_resolution_chooser* chooser = video_compose_get_resolution_chooser(composer);
    // Width and height count only as a pair; one without the other is ignored.
    if (v.has("display_width") && v.has("display_height")) {
        const uint32_t width = static_cast<uint32_t>(v.number("display_width"));
        const uint32_t height = static_cast<uint32_t>(v.number("display_height"));
        // The chooser takes an unknown size as square.
        const bool known = width != 0 && height != 0;
        if (chooser)
            video_compose_resolution_chooser_set_display_dar(chooser, known ? width : 4096,
                                                             known ? height : 4096);
        // The composer gets the size as sent, zeros included. For 1920 by 0 the chooser is given
        // 4096 by 4096 while the composer is given 1920 by 0.
        video_compose_set_display_size(composer, static_cast<int>(width), static_cast<int>(height));
    }
    const mf_video_compose_value* dar = v.value("display_aspect_ratio");
    // A ratio needs both numbers: "16 9" has count 2 and is passed on, "16" alone has count 1 and
    // is skipped.
    if (dar && dar->count == 2 && chooser) {
        video_compose_resolution_chooser_set_display_dimensions(
            chooser, static_cast<uint32_t>(dar->number[0]), static_cast<uint32_t>(dar->number[1]));
    }
    if (v.has("bit_rate")) {
        const uint32_t bit_rate = static_cast<uint32_t>(v.number("bit_rate"));
        if (chooser) video_compose_resolution_chooser_set_bit_rate(chooser, bit_rate);
        video_compose_set_bit_rate(composer, bit_rate);
    }
    if (v.has("stable_bit_rate"))
        video_compose_set_stable_bit_rate_hint(composer,
                                               static_cast<uint32_t>(v.number("stable_bit_rate")));
    if (v.has("flags"))
        video_compose_set_selection_flags(composer, static_cast<uint32_t>(v.number("flags")));
    if (v.has("dar_preference") && chooser) {
        const char* preference = v.word("dar_preference");
        // "none" passes false, false; "16_9" passes true, true; any other word, an empty one
        // included, passes true, false.
        const bool none = same(preference, "none");
        video_compose_resolution_chooser_set_dar_preference(chooser, !none,
                                                            same(preference, "16_9"));
    }
    // Tests the number and not the presence, so max_fps 0 is the same as no max_fps and the
    // earlier setting stays.
    if (v.number("max_fps") != 0)
        video_compose_set_max_fps(composer, static_cast<int>(v.number("max_fps")));
    // A switch carries no value, so its presence sends 1 and no message sends 0 from here.
    if (v.has("bitrate_threshold_60fps")) video_compose_set_bitrate_threshold_60fps(composer, 1);
}

// "yes" on, "no" off, anything else unchanged.
void yes_no(const Values& v, const char* name, video_compose* composer, int index,
            void (*set)(video_compose*, int, bool), const char* on_word, const char* off_word) {
    // An absent parameter matches neither word, so the setter is not called and the pane keeps its
    // setting.
    if (v.is(name, on_word)) set(composer, index, true);
    if (v.is(name, off_word)) set(composer, index, false);
}

// Shared by create and configure. Most settings are touched only when their parameter is present,
// which lets a later configure change a part of the pane; transparency is the exception, as it is
// set on every call.
void configure_pane(const Values& v, video_compose* composer, int index,
                    const mf_video_compose_reply& reply) {
    const int xd = v.integer("x_denominator"), yd = v.integer("y_denominator");
    const int width = v.integer("width"), height = v.integer("height");
    // Absent numbers read as 0, so the geometry is applied only when both denominators, the width
    // and the height are given and positive. A message with just x and y does not move the pane.
    // The position itself may be zero or negative.
    if (xd > 0 && yd > 0 && width > 0 && height > 0)
        video_compose_set_pane_geometry(composer, index, xd, yd, v.integer("x"), v.integer("y"),
                                        width, height);
    if (v.has("input_mismatch_behaviour")) {
        const char* behaviour = v.word("input_mismatch_behaviour");
        // The share is 100 for pad, 0 for clip and 50 for compromise. An unknown word is reported
        // but still applied as 50, so it overwrites an earlier setting.
        int percent = 50;
        if (same(behaviour, "pad")) {
            percent = 100;
        } else if (same(behaviour, "clip")) {
            percent = 0;
        } else if (!same(behaviour, "compromise")) {
            say(reply, "Unrecognised video compose pane mismatch behaviour.\n");
        }
        video_compose_set_pane_mismatch_behaviour(composer, index, percent);
    }
    // Without a type parameter this is false, so a configure message has to repeat type
    // transparency for the pane to stay transparent.
    const bool transparent = v.is("type", "transparency");
    video_compose_set_pane_transparent(composer, index, transparent);
    if (v.has("type") && !transparent) {
        const char* type = v.word("type");
        // The two flags are (true, true) for content, (true, false) for normal and (false, false)
        // for any other word. Transparency leaves the flags alone.
        const bool content = same(type, "content");
        video_compose_set_pane_mode_flags(composer, index, content || same(type, "normal"),
                                          content);
    }
    if (v.has("blanking_timeout"))
        video_compose_set_pane_blanking_timeout(composer, index, v.integer("blanking_timeout"));
    yes_no(v, "border", composer, index, video_compose_set_pane_border, "on", "off");
    yes_no(v, "highlight_border", composer, index, video_compose_set_pane_highlight_border, "on",
           "off");
    if (v.has("uid"))
        video_compose_set_pane_uid(composer, index, true, static_cast<uint32_t>(v.number("uid")));
    // Comes after uid, so a message with both ends with the uid cleared.
    if (v.has("clear_uid")) video_compose_set_pane_uid(composer, index, false, 0);
    if (v.has("layer")) video_compose_set_pane_layer(composer, index, v.integer("layer"));
    yes_no(v, "focus_flag", composer, index, video_compose_set_pane_focus_flag, "yes", "no");
    yes_no(v, "loudest_speaker_flag", composer, index, video_compose_set_pane_loudest_speaker_flag,
           "yes", "no");
    if (v.has("spacing_crop_x"))
        video_compose_set_pane_spacing_crop_x(composer, index, v.integer("spacing_crop_x"));
    if (v.has("spacing_crop_y"))
        video_compose_set_pane_spacing_crop_y(composer, index, v.integer("spacing_crop_y"));
}

// An absent index reads as 0, so the command then acts on pane 0. A message without a command word
// is treated as configure.
void apply_pane(const mf_video_compose_message& message, video_compose* composer,
                const mf_video_compose_reply& reply) {
    Values v(message);
    const int index = v.integer("index");
    const char* command = message.first_word;
    if (same(command, "create")) {
        // The pane is created before it is configured, since the setters address it by the same
        // index.
        video_compose_create_pane(composer, index);
        configure_pane(v, composer, index, reply);
    } else if (same(command, "configure") || *command == '\0') {
        configure_pane(v, composer, index, reply);
    } else if (same(command, "destroy")) {
        video_compose_destroy_pane(composer, index);
    } else if (same(command, "flush")) {
        video_compose_flush_pane(composer, index);
    } else {
        say(reply, "Unrecognised video compose pane command message.\n");
    }
}

// Gives the position of word in words, none for an empty word and other for an unknown one.
// Callers pass -1 as other so that they can report the word and then choose their own default.
int keyword_index(const char* word, const char* const* words, int count, int none, int other) {
    // Checked before the table, so a "" entry in words is never matched; it only holds a position.
    if (*word == '\0') return none;
    for (int i = 0; i < count; ++i) {
        if (same(word, words[i])) return i;
    }
    return other;
}

// The data block as UCS-4 characters by the encoding (empty for an unknown one).
std::vector<uint32_t> decode_text(const char* encoding, const uint8_t* data, uint32_t length,
                                  const mf_video_compose_reply& reply) {
    // One slot per input byte is enough for every encoding here: ASCII and UTF-8 use at least one
    // byte for a character and UTF-32 uses four. The vector is cut to the real count at the end.
    std::vector<uint32_t> characters(length);
    const char* bytes = reinterpret_cast<const char*>(data);
    uint32_t status = 0;
    size_t count = 0;
    if (*encoding == '\0' || same(encoding, "ascii")) {
        count = vn_utf8_ascii_to_ucs4(characters.data(), length, bytes, length, &status);
    } else if (same(encoding, "utf8")) {
        count = vn_utf8_decode(characters.data(), length, bytes, length, &status);
    } else if (same(encoding, "utf32")) {
        // Whole four-byte units only, in the machine's own byte order: 10 bytes give 2 characters
        // and the last 2 bytes are left out.
        count = length / 4;
        // The data block is a byte pointer with no promise of alignment, hence a copy and not a
        // cast. The test keeps memcpy away from an empty vector's pointer.
        if (count) std::memcpy(characters.data(), data, count * 4);
    } else {
        say(reply, "Unrecognised video compose text encoding.\n");
    }
    // For an unknown encoding count is still 0, so the result is empty.
    characters.resize(count);
    return characters;
}

// Bad position, encoding or background words are reported but do not stop the insert; each falls
// back to its own default. The reply callback may therefore be called several times for one
// message.
void apply_insert_text(const mf_video_compose_message& message,
                       const mf_video_compose_target& target, const mf_video_compose_reply& reply) {
    Values v(message);
    const int index = v.integer("index");
    // A message without a data block removes the text at this index. A block of length 0 is
    // different: it goes on and inserts zero characters.
    if (!target.data) {
        video_compose_remove_text(target.composer, index);
        return;
    }
    static const char* const vertical_words[] = {"top", "centre", "bottom"};
    // The empty middle entry keeps "right" at position 2. The word "centre" is not accepted here;
    // it is reported and then placed in the centre, as is an absent word.
    static const char* const horizontal_words[] = {"left", "", "right"};
    static const char* const background_words[] = {"", "cartouche", "strip", "light_strip"};
    // An absent word gives 1, the centre, without a reply; only an unknown word gives -1.
    int vertical = keyword_index(message.first_word, vertical_words, 3, 1, -1);
    if (vertical < 0) {
        say(reply, "Unrecognised video compose vertical text position.\n");
        vertical = 1;
    }
    int horizontal = keyword_index(message.second_word, horizontal_words, 3, 1, -1);
    if (horizontal < 0) {
        say(reply, "Unrecognised video compose horizontal text position.\n");
        horizontal = 1;
    }
    const std::vector<uint32_t> characters =
        decode_text(v.word("text_encoding"), target.data, target.data_length, reply);
    // The position in the table is the code passed to the composer: 0 for no background, 1
    // cartouche, 2 strip, 3 light_strip.
    int background = keyword_index(v.word("background"), background_words, 4, 0, -1);
    if (background < 0) {
        say(reply, "Unrecognised video compose text background type.\n");
        background = 0;
    }
    // Subtracting 1 turns table positions into -1, 0 and 1 around the centre: "top right" is 0 and
    // 2 and is passed as -1 and 1. The second font index is 255 only when font_index2 is absent.
    video_compose_insert_text(
        target.composer, index, characters.data(), static_cast<int>(characters.size()),
        vertical - 1, horizontal - 1, static_cast<uint32_t>(v.number("text_group")),
        v.integer("font_index"), v.has("font_index2") ? v.integer("font_index2") : 255, background);
}

// The mode picks the setter: input and pane act on the pane given by pane_index, compose on the
// whole composition without a pane. A missing or unknown mode does nothing and sends no reply.
void apply_blob(const mf_video_compose_message& message, video_compose* composer) {
    Values v(message);
    const char* mode = v.word("mode");
    const int pane = v.integer("pane_index");
    const int x = v.integer("x"), y = v.integer("y"), z = v.integer("z");
    const int width = v.integer("width"), height = v.integer("height");
    const uint64_t handle = v.number("handle");
    if (same(mode, "input")) {
        video_compose_set_pane_blob(composer, pane, x, y, z, width, height, handle);
    } else if (same(mode, "pane")) {
        video_compose_set_pane_blob_secondary(composer, pane, x, y, z, width, height, handle);
    } else if (same(mode, "compose")) {
        video_compose_set_blob(composer, x, y, z, width, height, handle);
    }
}

// Every other name, the empty one included, gives 1, so an unknown colour is not reported.
int colour_code(const char* name) {
    if (same(name, "white")) return 2;
    if (same(name, "red")) return 3;
    if (same(name, "grey") || same(name, "gray")) return 4;
    return 1;
}

// Runs one table over all four colours; a new colour needs an entry here and both its names in the
// parser's colour parameters, or has() would stay false for it.
void apply_colours(const mf_video_compose_message& message, video_compose* composer) {
    Values v(message);
    struct colour_entry {
        const char* name;
        const char* argb;
        void (*set)(video_compose*, int);
    };
    static const colour_entry entries[] = {
        {"border", "border_argb", video_compose_set_border_colour},
        {"highlight_border", "highlight_border_argb", video_compose_set_highlight_border_colour},
        {"background", "background_argb", video_compose_set_background_colour},
        {"dock", "dock_argb", video_compose_set_dock_colour},
    };
    for (const colour_entry& e : entries) {
        // The ARGB value is set first and the named colour after it, so the name wins when a
        // message gives both.
        if (v.has(e.argb))
            e.set(composer, videoutils_colour_argb(static_cast<uint32_t>(v.number(e.argb))));
        if (v.has(e.name)) e.set(composer, colour_code(v.word(e.name)));
    }
}

// Reads the composer's present hint, changes the given fields and writes the whole record back.
// Fields the message does not mention therefore keep their values.
void apply_usage_hint(const mf_video_compose_message& message, video_compose* composer) {
    Values v(message);
    compose_usage_hint hint{};
    video_compose_get_usage_hint(composer, &hint);
    struct switch_entry {
        const char* name;
        uint8_t compose_usage_hint::*field;
    };
    static const switch_entry switches[] = {
        {"client_encoder", &compose_usage_hint::client_encoder},
        {"server_encoder", &compose_usage_hint::server_encoder},
        {"single_pane", &compose_usage_hint::single_pane},
        {"no_overlay", &compose_usage_hint::no_overlay},
        {"auto_crop", &compose_usage_hint::auto_crop},
        {"fixed_framerate", &compose_usage_hint::fixed_framerate},
        {"freeform_layout", &compose_usage_hint::freeform_layout},
    };
    // Each entry pairs a parameter name with a member pointer. The parameters are plain switches,
    // so this loop can turn a field on but not off.
    for (const switch_entry& s : switches) {
        if (v.has(s.name)) hint.*(s.field) = 1;
    }
    // The factor 90 converts to 90 kHz ticks, so 500 is stored as 45000. The product is formed in
    // 64 bits and then cut to 32, so inputs above 47721858 would wrap.
    if (v.has("resolution_switchup_delay"))
        hint.resolution_switchup_delay =
            static_cast<uint32_t>(v.number("resolution_switchup_delay") * 90);
    video_compose_set_usage_hint(composer, &hint);
}

// Changes the record only; the composer is not called here. The new settings show in the next
// limit worked out from the record. An absent or unknown automatic_limit leaves the automatic part
// as it was.
void apply_bandwidth(const mf_video_compose_message& message, mf_video_compose_bandwidth* state) {
    Values v(message);
    const char* automatic = v.word("automatic_limit");
    if (same(automatic, "off")) {
        state->automatic_factor = 0;
        state->automatic_limit_on = false;
    } else if (same(automatic, "aggressive") || same(automatic, "normal") ||
               same(automatic, "conservative")) {
        // The factors are in 128ths of the desired bandwidth. For 2000000 bit/s, aggressive allows
        // 1250000, normal 2000000 and conservative 4000000.
        state->automatic_factor = same(automatic, "aggressive") ? 80
                                  : same(automatic, "normal")   ? 128
                                                                : 256;
        state->automatic_limit_on = true;
    }
    if (v.is("manual_limit", "on")) state->manual_limit_on = true;
    if (v.is("manual_limit", "off")) {
        state->manual_limit_on = false;
        state->manual_bit_rate = 0;
    }
    // Stored last, so a bit_rate in the same message as manual_limit off outlasts the reset to 0.
    // The rate is kept even while the manual limit is off, and takes effect once it is turned on.
    if (v.has("bit_rate")) state->manual_bit_rate = static_cast<uint32_t>(v.number("bit_rate"));
}

// Takes the kinds that need only a few setter calls; mf_video_compose_apply hands over whatever it
// does not handle itself.
void apply_settings(const mf_video_compose_message& message,
                    const mf_video_compose_target& target) {
    Values v(message);
    video_compose* composer = target.composer;
    switch (message.kind) {
        case KIND_REMOVE_TEXT:
            video_compose_remove_text(composer, v.integer("index"));
            break;
        case KIND_BUFFERING:
            // The two delays are independent, so either can be changed alone. An absent index
            // means pane 0.
            if (v.has("min_delay_ms"))
                video_compose_set_pane_min_delay(composer, v.integer("index"),
                                                 v.integer("min_delay_ms"));
            if (v.has("max_delay_ms"))
                video_compose_set_pane_max_delay(composer, v.integer("index"),
                                                 v.integer("max_delay_ms"));
            break;
        case KIND_LOCATION_REPORT:
            // Anything but "yes", an absent parameter included, turns the report off.
            video_compose_set_pane_location_report(composer, v.integer("index"),
                                                   v.is("enabled", "yes"));
            break;
        case KIND_THROTTLING:
            video_compose_set_throttling(composer, v.is("enabled", "yes"));
            break;
        case KIND_RENDER_CONTROL:
            if (v.has("resume_delay"))
                video_compose_set_resume_delay(composer, v.integer("resume_delay"));
            // Presence is tested first, so a message with only resume_delay does not resume a
            // suspended composer.
            if (v.has("suspended")) video_compose_set_suspended(composer, v.is("suspended", "yes"));
            break;
        case KIND_DOCK:
            // Each value travels with a flag that says whether it was given, so the composer can
            // tell an absent y from y 0.
            video_compose_set_dock(composer, v.has("enabled"), v.is("enabled", "yes"),
                                   v.has("y_denominator"), v.integer("y_denominator"), v.has("y"),
                                   v.integer("y"));
            break;
        case KIND_SET_TIMESTAMP:
            video_compose_set_timestamp(composer, v.number("time_90khz"));
            break;
        case KIND_USAGE_REPORTS:
            // target.bandwidth must point to the object's record here; it is written without a
            // test.
            target.bandwidth->usage_reports_enabled = v.is("enabled", "yes");
            break;
        case KIND_HIGHLIGHT_BORDER:
            // The thickness is 6 when the parameter is absent. An absent or unknown style changes
            // nothing.
            if (v.is("style", "full_border"))
                video_compose_set_highlight(composer, 0, v.integer("thickness", 6));
            if (v.is("style", "bottom"))
                video_compose_set_highlight(composer, 1, v.integer("thickness", 6));
            break;
        // Also reached by kind 0, the mark of an unrecognised message, so applying one has no
        // effect.
        default:
            break;
    }
}

}  // namespace

// Overwrites *out completely; nothing the caller put there survives. Absent limits and an absent
// pixel aspect ratio are left as 0.
void mf_video_compose_choice(const mf_video_compose_message& message, resolution_choice* out) {
    Values v(message);
    resolution_choice& choice = *out;
    choice = resolution_choice{};
    choice.width = static_cast<uint16_t>(v.number("width"));
    choice.height = static_cast<uint16_t>(v.number("height"));
    choice.mpi = static_cast<uint8_t>(v.number("mpi"));
    // An absent mpi and an explicit 0 both become 1.
    if (choice.mpi == 0) choice.mpi = 1;
    // True unless the message says "no", so an absent or misspelt word keeps the choice standard.
    choice.standard = !v.is("standard", "no");
    choice.magic_match_display_hint_size = v.has("magic_match_display_hint_size");
    choice.magic_match_source_size = v.has("magic_match_source_size");
    if (const mf_video_compose_value* par = v.value("pixel_aspect_ratio")) {
        choice.par_x = static_cast<uint16_t>(par->number[0]);
        choice.par_y = static_cast<uint16_t>(par->number[1]);
    }
    // Used when no clock is given: 90000 * 1001 / 30000 = 3003 ticks of 90 kHz, about 29.97
    // pictures a second.
    choice.picture_period = 3003;
    if (const mf_video_compose_value* clock = v.value("picture_clock_frequency")) {
        // A missing or zero number takes its default, which also keeps the division below from
        // dividing by zero.
        const uint64_t first = clock->number[0] ? clock->number[0] : 30000;
        const uint64_t second = clock->number[1] ? clock->number[1] : 1001;
        // The clock is first / second pictures a second, so "25 1" gives 3600 ticks, and "60000
        // 1001" gives 1501 as the half tick is dropped. The 64-bit operands matter: 90000 * 65535
        // does not fit in 32 bits.
        choice.picture_period = static_cast<uint32_t>(90000 * second / first);
    }
    choice.max_framesize_in_macroblocks =
        static_cast<uint32_t>(v.number("max_framesize_in_macroblocks"));
    choice.max_macroblocks_per_second =
        static_cast<uint32_t>(v.number("max_macroblocks_per_second"));
    choice.max_static_macroblocks_per_second =
        static_cast<uint32_t>(v.number("max_static_macroblocks_per_second"));
    choice.max_bitrate = static_cast<uint32_t>(v.number("max_bitrate"));
}

// Entry point for a parsed message. Runs on the calling thread and makes its composer calls and
// callbacks before it returns, so the message and target.data need to stay valid only for the
// call, as far as this code goes.
void mf_video_compose_apply(const mf_video_compose_message& message,
                            const mf_video_compose_target& target,
                            const mf_video_compose_reply& reply) {
    video_compose* composer = target.composer;
    Values v(message);
    switch (message.kind) {
        case KIND_RESOLUTION:
            apply_resolution(message, composer, reply);
            break;
        case KIND_SELECTION_HINT:
            apply_selection_hint(message, composer);
            break;
        case KIND_QUALITY:
            // "sharpness" passes true; every other first word, or none, passes false.
            if (video_compose_resolution_chooser* chooser =
                    video_compose_get_resolution_chooser(composer))
                video_compose_resolution_chooser_set_quality(chooser,
                                                             same(message.first_word, "sharpness"));
            break;
        case KIND_PANE:
            apply_pane(message, composer, reply);
            break;
        case KIND_INSERT_TEXT:
            apply_insert_text(message, target, reply);
            break;
        case KIND_SNAPSHOT:
            // The snapshot, trace and throttle callbacks are optional, and a message for an unset
            // one is ignored. Quality is 75 when the parameter is absent.
            if (target.snapshot)
                target.snapshot(target.user, static_cast<uint32_t>(v.number("width")),
                                static_cast<uint32_t>(v.number("height")),
                                v.word("preserve_aspect_ratio"),
                                static_cast<uint32_t>(v.number("quality", 75)));
            break;
        case KIND_BLOB_RENDER:
            apply_blob(message, composer);
            break;
        case KIND_DEFAULT_COLOURS:
            apply_colours(message, composer);
            break;
        case KIND_USAGE_HINT:
            apply_usage_hint(message, composer);
            break;
        case KIND_BANDWIDTH:
            apply_bandwidth(message, target.bandwidth);
            break;
        case KIND_BACKCHANNEL:
            // The message has no parameters; its content is the data block, and without one there
            // is nothing to pass on.
            if (target.data)
                video_compose_backchannel_message(composer, target.data,
                                                  static_cast<int>(target.data_length));
            break;
        case KIND_TRACE:
            if (target.trace)
                target.trace(target.user, v.is("enabled", "yes"),
                             static_cast<uint32_t>(v.number("mask")));
            break;
        case KIND_THROTTLE_LEVEL:
            // The has() flags let the receiver tell an absent level from level 0.
            if (target.throttle_limits)
                target.throttle_limits(target.user, v.has("min_throttle_level"),
                                       v.integer("min_throttle_level"), v.has("max_throttle_level"),
                                       v.integer("max_throttle_level"));
            break;
        default:
            apply_settings(message, target);
            break;
    }
}
