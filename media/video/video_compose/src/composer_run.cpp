// One composer run, step by step, and the report texts.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/scale/scale.h"
#include "media/video/surface_retiming_fifo/surface_retiming_fifo.h"
#include "media/video/video_compose/compose_geometry.h"
#include "media/video/video_compose/compose_layout.h"
#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/src/composer_state.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// What the input pass found.
struct input_pass {
    // Panes whose fifo reported a fresh picture. At zero, video_compose_run draws nothing unless
    // the frame rate is fixed.
    int new_surfaces = 0;
    int with_surface = 0;
    int fast = 0;
    int slow = 0;
    // In 90 kHz ticks. It is a ceiling as well as a start value: when no pane reports an interval,
    // 14000 stays, about 6.4 frames a second.
    uint32_t smallest_interval = 14000;
    uint64_t oldest_origin = 0;
    bool content = false;
    bool overlay = false;
    uint64_t demanded_pixels = 0;
    uint64_t usage_pixels = 0;
    bool lipsync = false;  // zero-delay: the driving input's lip-sync error
    int64_t lipsync_error = 0;
};

// The output size at which no counted pane would have to show its picture below the wanted size,
// with the pixel aspect of the last significant pane seen.
struct demand {
    uint32_t w = 0;
    uint32_t h = 0;
    uint32_t par_x = 1;
    uint32_t par_y = 1;
    int significant_with_surface = 0;
};

uint32_t period_or(uint32_t period, uint32_t fallback) {
    return period ? period : fallback;
}

bool client_side_active(const video_compose* c);

// Picks the size the output should aim for. A display hint wins while the client side is active,
// otherwise the consumer's size goes before it. The consumer record is the one stored before this
// run, because read_backchannel comes later.
void choose_size_hint(video_compose* c) {
    if (client_side_active(c) && c->display_hint_set) {
        c->hint_set = true;
        c->hint_w = c->display_w;
        c->hint_h = c->display_h;
    } else if (c->display_hint_set || c->consumer.size_given) {
        c->hint_set = true;
        c->hint_w = c->consumer.size_given ? c->consumer.width : c->display_w;
        c->hint_h = c->consumer.size_given ? c->consumer.height : c->display_h;
    } else {
        // The display size is still copied, but size_demand and the pixel count look at hint_set
        // before they use it.
        c->hint_set = false;
        c->hint_w = c->display_w;
        c->hint_h = c->display_h;
    }
}

// Empties panes whose input has gone quiet: both the queued pictures and the one held are dropped,
// so no stale picture remains. It is called on every eighth run, so a pane can outlive its timeout
// by a few runs.
void blank_panes(video_compose* c, uint64_t now) {
    for (auto& pane : c->panes) {
        if (!pane || !pane->blanking_timeout) continue;
        // The first test keeps the unsigned subtraction from wrapping when last_new is not in the
        // past.
        if (now <= pane->last_new || now - pane->last_new <= pane->blanking_timeout) continue;
        surface_retiming_fifo_flush(pane->fifo);
        compose_release_surface(&pane->surf);
        // One trace line for each blanking; take_inputs clears the flag when a new picture
        // arrives.
        if (!pane->blank_traced)
            compose_tracef(c, 0, "%s blanking timeout input %d", c->name.c_str(),
                           pane->input_index);
        pane->blank_traced = true;
        pane->blanked = true;
    }
}

// A participant the receiver does not show is refreshed every fourth run.
void drop_if_not_visible(const video_compose* c, compose_pane_state* pane, videosurface** got) {
    // A pane with no picture yet takes whatever comes. Otherwise counts 1, 2 and 3 drop the
    // surface and 4 lets it through; 0 also passes.
    if (!*got || !pane->surf || pane->not_visible_runs % 4 == 0) return;
    // A picture from another source goes through at once, so a change of participant does not wait
    // for the fourth run.
    if ((*got)->source_id != pane->surf->source_id) return;
    compose_tracef(c, COMPOSE_TRACE_NOT_VISIBLE, "%s input %d surface not visible (%d)",
                   c->name.c_str(), pane->input_index, pane->not_visible_runs);
    // take_inputs tests this pointer next, so the release has to leave it null.
    compose_release_surface(got);
}

// Adds the pane to both totals. The usage entry is capped by the source: a 1280x720 source shown
// at 640x360 adds 921600 to the demand and 230400 to the usage, while an entry larger than the
// source adds only 921600.
void count_pixels(const compose_pane_state* pane, input_pass* pass) {
    const uint64_t source =
        pane->surf ? static_cast<uint64_t>(pane->surf->source_width) * pane->surf->source_height
                   : 0;
    pass->demanded_pixels += source;
    if (!pane->usage_found) return;
    const uint64_t entry = static_cast<uint64_t>(pane->usage_w) * pane->usage_h;
    pass->usage_pixels += pane->surf ? std::min(source, entry) : entry;
}

// Moves each pane on to the picture due at next_output_time and gathers what the rest of the run
// decides from. A surface fetched here is a reference that either becomes pane->surf or is
// released.
void take_inputs(video_compose* c, input_pass* pass, uint64_t now) {
    compose_take_pane_usage(c);
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = c->panes[slot].get();
        if (!pane || !media_marker_is(&pane->marker, kPaneMarker)) continue;
        const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
        if (s && s->content) pass->content = true;
        if (pane->text || pane->text_bitmap || !pane->input_blobs.empty() ||
            !pane->pane_blobs.empty())
            pass->overlay = true;
        int is_new = 0;
        videosurface* got = surface_retiming_fifo_get(
            pane->fifo, static_cast<int64_t>(c->next_output_time), &is_new, c->zero_delay ? 1 : 0);
        drop_if_not_visible(c, pane, &got);
        if (got) {
            compose_tracef(c, COMPOSE_TRACE_NEW_SURFACE,
                           "%s got new surf %dx%d %d %d ssrc %x ip %d", c->name.c_str(), got->width,
                           got->height, is_new, static_cast<int>(got->timestamp), got->source_id,
                           pane->input_index);
            // This must be worked out before the old surface is released. A pane's first picture
            // has nothing to compare with and leaves the flag false.
            pane->new_surface = pane->surf && pane->surf->timestamp != got->timestamp;
            compose_release_surface(&pane->surf);
            pane->surf = got;
            if (is_new) {
                // Zero stands for no origin yet. The oldest origin becomes the output's, so the
                // latency figures show the worst input of the run.
                if (!pass->oldest_origin || got->origin_time < pass->oldest_origin)
                    pass->oldest_origin = got->origin_time;
                pane->last_new = now;
                pane->blanked = false;
                pane->blank_traced = false;
                ++pass->new_surfaces;
            }
        } else {
            // pane->surf is kept, so the pane goes on showing its last picture.
            pane->new_surface = false;
            compose_tracef(c, COMPOSE_TRACE_NO_NEW_SURFACE, "%s did not get new surface",
                           c->name.c_str());
        }
        count_pixels(pane, pass);
        if (!pane->surf || !s) continue;
        ++pass->with_surface;
        if (pane->surf->mflags & 0x80u) pass->content = true;
        if (s->width > 0 && s->height > 0) {
            // A negative interval is clamped to 0, which counts as unknown: it does not lower the
            // minimum and puts the pane among the slow ones.
            const uint32_t interval = static_cast<uint32_t>(
                std::max(0, surface_retiming_fifo_frame_interval(pane->fifo)));
            if (interval) pass->smallest_interval = std::min(pass->smallest_interval, interval);
            // Fast means under 2400 ticks, above 37.5 frames a second: 1500 ticks (60 a second) is
            // fast, 3000 (30 a second) is slow. Panes that are not significant count as slow
            // whatever their rate.
            if (s->significant && interval && interval < 2400)
                ++pass->fast;
            else
                ++pass->slow;
        }
        if (c->zero_delay) {
            // In zero-delay mode the output clock follows the picture's own timestamp instead of
            // the schedule.
            c->next_output_time = pane->surf->timestamp;
            if (pane->input_index != c->zero_delay_pane) {
                // Timestamps of two inputs do not continue each other. The new stream id makes
                // stamp_output advance by the last frame period rather than by their difference.
                c->stream_id = compose_draw_stream_id();
                c->zero_delay_pane = pane->input_index;
            }
            if (pane->surf->mflags & 0x800u) {
                pass->lipsync = true;
                pass->lipsync_error = pane->surf->lipsync_error;
            }
        }
    }
}

// Grows the size, without ever shrinking it, towards the shape sw:sh. With 1280x720 as the shape,
// 1920x720 becomes 1920x1080. A size that exceeds the shape in neither direction stays as it is.
void widen_to(uint32_t* w, uint32_t* h, uint32_t sw, uint32_t sh) {
    if (!sw || !sh) return;
    if (*w > sw) *h = std::max<uint64_t>(*h, static_cast<uint64_t>(*w) * sh / sw);
    if (*h > sh) *w = std::max<uint64_t>(*w, static_cast<uint64_t>(*h) * sw / sh);
}

// Finds the output size the panes call for, taking the largest width and the largest height over
// all panes with a picture.
demand size_demand(video_compose* c) {
    demand d;
    uint32_t one_w = 0, one_h = 0;
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
        // The tests on the pane's width and height also protect the divisions below from zero.
        if (!pane || !s || !pane->surf || s->width <= 0 || s->height <= 0) continue;
        const videosurface* surf = pane->surf;
        if (surf->width <= 0 || surf->height <= 0) continue;
        // A pane that is not significant asks for this minimum only, so it seldom drives the
        // output size.
        uint32_t w = 128, h = 72;
        if (s->significant) {
            // The recorded source size is preferred to the surface's own, except for a client
            // encoder, which goes by the surface as it arrives.
            const bool source =
                surf->source_width && surf->source_height && !c->usage.client_encoder;
            w = std::max<uint32_t>(128, source ? surf->source_width : surf->width);
            h = std::max<uint32_t>(72, source ? surf->source_height : surf->height);
            d.par_x =
                source && surf->source_par[0] ? surf->source_par[0] : std::max(1u, surf->par[0]);
            d.par_y =
                source && surf->source_par[1] ? surf->source_par[1] : std::max(1u, surf->par[1]);
            ++d.significant_with_surface;
            one_w = w;
            one_h = h;
        }
        // The pane covers width/x_denominator of the output, so the picture is scaled up by the
        // inverse. A 1280 wide picture in a pane of 2 out of 4 needs 1280 * 4 / 2 = 2560.
        d.w = std::max<uint32_t>(d.w, w * static_cast<uint32_t>(s->x_denominator) / s->width);
        d.h = std::max<uint32_t>(d.h, h * static_cast<uint32_t>(s->y_denominator) / s->height);
    }
    // With a single significant picture the output takes up its shape, so that rounding to the
    // pane grid does not squeeze one side.
    if (d.significant_with_surface == 1) widen_to(&d.w, &d.h, one_w, one_h);
    if (compose_pane_table_count(c->table) > 1 && c->usage.server_encoder && c->hint_set)
        widen_to(&d.w, &d.h, static_cast<uint32_t>(c->hint_w), static_cast<uint32_t>(c->hint_h));
    return d;
}

// Asks the consumer for its wishes and replaces the stored record whole. The chooser gets the size
// in this run; the throttle floor, the size hint and the zero-delay request were already read and
// count from the next run on.
void read_backchannel(video_compose* c) {
    if (!c->output.connected_to || !c->output.requirements) return;
    video_backchannel b{};
    mf_video_ask_requirements(c->output.requirements, c->output.input_user, &b);
    c->consumer = b;
    if (b.pane_usage.flags & 1u) {
        c->usage_table = b.pane_usage;
        // The count comes from the consumer, so it is capped before anything walks the table by
        // it.
        c->usage_table.count = std::min<uint8_t>(c->usage_table.count, LAYOUT_PANE_USAGE_MAX);
    } else {
        c->usage_table.flags = 0;
        c->usage_table.count = 0;
    }
    if (b.media_control_present)
        (void)compose_media_control_take(b.media_control, VIDEO_BACKCHANNEL_MESSAGE_BYTES,
                                         &c->media_control);
    // With bit 0 of selection_flags set, the consumer's size is not passed to the chooser.
    if (!(c->selection_flags & 1u)) {
        video_compose_chooser_backchannel cb{};
        cb.size_hint_valid = b.size_given;
        cb.size_hint_width = b.width;
        cb.size_hint_height = b.height;
        video_compose_resolution_chooser_set_backchannel(c->chooser, &cb);
    }
}

// Chooses the frame period in ticks. Unless fast panes outnumber slow ones it is at least 3000:
// one pane at 1500 may run at 1500 if min_frame_period allows, but one fast and one slow pane give
// 3000. The cap for client encoders and zero delay comes last and so overrides a longer minimum
// period.
uint32_t target_period(const video_compose* c, const input_pass& pass) {
    uint32_t t = pass.smallest_interval;
    if (pass.fast <= pass.slow) t = std::max<uint32_t>(t, 3000);
    t = std::max(t, c->min_frame_period);
    if (c->usage.client_encoder || c->zero_delay) t = std::min<uint32_t>(t, 3000);
    return t;
}

// Why the output is or is not an input picture passed through: 0 when a
// large pane's picture decides it (its passthrough id travels on).
void mark_passthrough(video_compose* c, videosurface* out, bool overlay) {
    const bool derived = videosurface_get_derived_from(out) != nullptr;
    const int panes = compose_pane_table_count(c->table);
    // The parts occupy separate bits, so adding them works like or-ing: an output that is not
    // derived, with two panes and an overlay, gives 0x18000 + 0x20000 + 0x40000 = 0x78000.
    uint32_t reason = derived ? 0x8000u : 0x18000u;
    if (panes != 1) reason += 0x20000u;
    if (overlay) reason += 0x40000u;
    uint64_t id = 0, timestamp = 0;
    uint8_t flag = 0;
    for (int slot = 0; slot < COMPOSE_MAX_PANES; ++slot) {
        compose_pane_state* pane = c->panes[slot].get();
        const compose_pane_settings* s = compose_pane_table_slot(c->table, slot);
        if (!pane || !s || !s->large || !pane->surf) continue;
        // The first large pane with a picture clears the reasons gathered so far, even with
        // several panes or an overlay.
        reason = 0;
        id = videosurface_get_passthrough_id(pane->surf, &timestamp, &flag, nullptr);
        // The flag survives only when the output derives from another surface, with one pane and
        // nothing laid over it.
        if (!(derived && panes == 1 && !overlay)) flag = 0;
        break;
    }
    // Added after the loop, so the queue's bits are present whichever way the loop went.
    reason += compose_queue_output_flags(c->queue);
    videosurface_set_passthrough_id(out, id, timestamp, flag, reason);
}

// Fills in everything the consumer reads beside the pixels, and moves the stream clock on. It
// consumes the caller's layout reference.
void stamp_output(video_compose* c, videosurface* out, layout_info* layout, const input_pass& pass,
                  const video_compose_resolution_result& r, uint64_t now) {
    out->par[0] = c->par_x;
    out->par[1] = c->par_y;
    if (c->par_made_up) out->mflags |= 0x40u;
    // The output takes its own reference before the caller's is released, and a layout it already
    // carries is kept.
    if (!out->layout) out->layout = videosurface_layout_reference(layout);
    layout_info_release(layout);
    out->origin_time = pass.new_surfaces ? pass.oldest_origin : now;
    out->ntp_time = media_ntp_time_now();
    out->frame_period = r.frame_period;
    {
        // The bit rate is guarded by the composer's lock, so the flag and the value are read
        // together.
        VnStdLock guard(c->lock);
        if (c->bit_rate_set) out->bit_rate = c->bit_rate;
    }
    out->frame_period_divisor = r.frame_divisor;
    out->encode_rates[0] = r.max_macroblocks_per_second;
    out->encode_rates[1] = r.max_static_macroblocks_per_second;
    if (pass.content) out->mflags |= 0x80u;
    if (pass.lipsync) {
        out->mflags |= 0x800u;
        out->lipsync_error = pass.lipsync_error;
    }
    out->bitrate_cap = c->optimized_bw_on ? c->optimized_bw_value : 0;
    out->bitrate_cap_present = c->optimized_bw_on;
    // Within one stream the timestamp advances by the distance between output times, at most
    // 180000 ticks or two seconds: from 1003000 to 1006000 it is 3000. After a stream change or a
    // clock that did not advance, the previous run's frame period is used.
    uint64_t step = c->last_frame_period;
    if (c->stream_id == c->previous_stream_id && c->next_output_time > c->previous_output_time)
        step = std::min<uint64_t>(c->next_output_time - c->previous_output_time, 180000);
    c->timestamp_counter += step;
    out->timestamp = c->timestamp_counter;
    out->source_id = c->stream_id;
    // Stored after the step is computed, since the step needs the old values.
    c->previous_output_time = c->next_output_time;
    c->previous_stream_id = c->stream_id;
}

bool finish(uint32_t* next_delay_out, uint32_t delay) {
    if (next_delay_out) *next_delay_out = delay;
    return false;
}

// Switches between scheduled and zero-delay running, and returns true when it did, which ends the
// run. The next run starts wholly in the new mode.
bool zero_delay_switch(video_compose* c) {
    const bool want = compose_pane_table_count(c->table) <= 1 &&
                      (c->usage.client_encoder || c->consumer.zero_delay_request) &&
                      !c->usage.fixed_framerate;
    if (want == c->zero_delay) return false;
    compose_tracef(c, 0, "%s switching to zero-delay %d", c->name.c_str(), want ? 1 : 0);
    c->stream_id = compose_draw_stream_id();
    c->zero_delay = want;
    // No input is the driving one yet, so the first picture taken in zero-delay mode starts its
    // own stream.
    c->zero_delay_pane = -1;
    return true;
}

bool client_side_active(const video_compose* c) {
    return (c->selection_flags & 1u) &&
           !(c->media_control.layout_received && (c->media_control.peer_flags & 1u));
}

// Delivers the new output, or repeats the previous one while a pane's text
// is pending or a large source switches up; true when a surface went out.
// Text holds at most 3 runs until no text is pending (or new text comes):
// a font service that never renders must not cut the rate to one in four.
bool deliver(video_compose* c, videosurface* out, bool text_pending) {
    // With text pending on every run, three runs repeat the old picture and the fourth sends the
    // new one.
    const bool text_hold = text_pending && c->repeated_runs < 3;
    if (!text_pending) c->repeated_runs = 0;
    if (text_hold || c->repeat_previous) {
        if (text_hold) ++c->repeated_runs;
        // Nothing has gone out before, so there is nothing to repeat and the run ends without
        // output.
        if (!c->previous_output) return false;
        // A copy is stamped, so previous_output keeps its own values for later repeats. The new
        // timestamp lets the stream advance although the picture stays.
        videosurface* again = videosurface_derived_copy(c->previous_output);
        if (!again) return false;
        again->timestamp = out->timestamp;
        again->source_id = out->source_id;
        if (c->output.connected_to && c->output.frame_entry)
            c->output.frame_entry(c->output.input_user, again);
        ++c->frames_output;
        videosurface_destroy(again);
        return true;
    }
    if (c->output.connected_to && c->output.frame_entry)
        c->output.frame_entry(c->output.input_user, out);
    ++c->frames_output;
    // The composer keeps its own reference for repeats; the caller still owns out and destroys it.
    compose_release_surface(&c->previous_output);
    c->previous_output = videosurface_reference(out);
    return true;
}

bool compose_and_deliver(video_compose* c, const input_pass& pass,
                         const video_compose_resolution_result& r, uint64_t now,
                         uint32_t* next_delay_out) {
    compose_run_frame run{};
    run.client_side = client_side_active(c);
    run.inclusive_edges =
        (run.client_side && c->media_control.peer_layout_version >= 4) || c->usage.freeform_layout;
    run.zero_delay = c->zero_delay;
    run.content = pass.content;
    // Cleared before compose_draw, because deliver acts on the value as it stands after drawing.
    c->repeat_previous = false;
    layout_info* layout = nullptr;
    bool text_pending = false;
    videosurface* out = compose_draw(c, run, &layout, &text_pending);
    if (!out) {
        layout_info_release(layout);
        return finish(next_delay_out, period_or(c->last_frame_period, 12000));
    }
    stamp_output(c, out, layout, pass, r, now);
    mark_passthrough(c, out, pass.overlay);
    // Without a new picture the origin is just the present time, and counting it would pull the
    // average latency down.
    if (pass.new_surfaces) {
        const uint64_t latency = now > pass.oldest_origin ? now - pass.oldest_origin : 0;
        c->latency_max = std::max(c->latency_max, latency);
        c->latency_sum += latency;
        ++c->latency_count;
    }
    const bool delivered = deliver(c, out, text_pending);
    const uint32_t divisor = std::max<uint32_t>(1, r.frame_divisor);
    // The clock advances even when an old picture was repeated or nothing went out.
    c->next_output_time += static_cast<uint64_t>(divisor) * r.frame_period;
    if (c->snapshot_pending) {
        // Cleared before the callback, so a request made from within it is not lost. The callback
        // gets the newly drawn picture, also when deliver repeated the old one.
        c->snapshot_pending = false;
        if (c->snapshot.callback) c->snapshot.callback(c->snapshot.context, out);
    }
    videosurface_destroy(out);
    // The delay until the next run: divisor 2 with a period of 3000 gives 6000 ticks, or 15
    // outputs a second.
    c->last_frame_period = period_or(divisor * r.frame_period, 3000);
    if (next_delay_out) *next_delay_out = c->last_frame_period;
    return delivered;
}

}  // namespace

// Runs the stages in a fixed order: take inputs, derive the demand, read the consumer, choose a
// resolution, draw and deliver. Early exits return false but still set the delay, so the caller
// always knows when to come back.
bool video_compose_run(video_compose* c, int throttle_level, bool periodic,
                       uint32_t* next_delay_out, uint64_t scheduled_time) {
    if (!compose_alive(c)) return finish(next_delay_out, kUnconnectedDelay);
    const uint64_t now = media_time_90khz();
    choose_size_hint(c);
    // Suspension has no timer here; the first run after the deadline lifts it.
    if (c->suspended && now > c->resume_deadline) c->suspended = false;
    if (c->suspended || !c->output.connected_to) return finish(next_delay_out, kUnconnectedDelay);
    ++c->run_count;
    const uint32_t last_period = period_or(c->last_frame_period, 12000);
    if (zero_delay_switch(c)) return finish(next_delay_out, last_period);
    if (periodic) {
        const uint64_t late = now > scheduled_time ? now - scheduled_time : 0;
        // A running average with weight 1/64, where 32 rounds the shift. From 0, one run 640 ticks
        // late gives 672 >> 6 = 10; steady lateness of 640 stays at 640.
        c->lateness = (c->lateness * 63 + late + 32) >> 6;
    } else if (!c->zero_delay) {
        // Calls outside the schedule serve zero-delay mode only, otherwise they would add outputs
        // between the periodic ones.
        return finish(next_delay_out, last_period);
    }
    c->throttle = std::max<int>(throttle_level, c->consumer.throttle_floor);
    if (c->usage.client_encoder || c->throttling_off) c->throttle = 0;
    if (c->run_count % 8 == 0) blank_panes(c, now);
    if (!c->zero_delay && scheduled_time) c->next_output_time = scheduled_time;
    input_pass pass;
    take_inputs(c, &pass, now);
    const bool usage_known = (c->usage_table.flags & 3u) == 1u;
    c->pixels_known = usage_known || c->hint_set;
    // The best knowledge wins: what the consumer says it shows, then the hinted size, then the
    // full size of the sources.
    c->pixels = usage_known   ? pass.usage_pixels
                : c->hint_set ? static_cast<uint64_t>(c->hint_w) * c->hint_h
                              : pass.demanded_pixels;
    const demand d = size_demand(c);
    c->demand_w = static_cast<int>(d.w);
    c->demand_h = static_cast<int>(d.h);
    // Placed after the pixel and demand figures, so these stay current in runs that draw nothing.
    if (!pass.new_surfaces && !c->usage.fixed_framerate) return finish(next_delay_out, last_period);
    const bool one_significant = pass.with_surface == 1 && d.significant_with_surface == 1;
    if (c->zero_delay) {
        // Holds zero-delay output to the chosen rate with 600 ticks of tolerance. At a period of
        // 3000, a picture 2400 ticks after the last output passes, one 2300 after it is skipped.
        if (c->next_output_time - c->last_zero_delay_output + 600 < c->last_frame_period &&
            !c->consumer.zero_delay_rate_bypass)
            return finish(next_delay_out, last_period);
        c->last_zero_delay_output = c->next_output_time;
    }
    const uint32_t target = target_period(c, pass);
    read_backchannel(c);
    const video_compose_resolution_result* r = video_compose_resolution_chooser_choose(
        c->chooser, std::max(d.w, 2u), std::max(d.h, 2u), target, c->throttle,
        compose_pane_table_count(c->table) < 2, c->usage.client_encoder != 0, pass.content,
        one_significant ? d.par_x : 1, one_significant ? d.par_y : 1,
        c->usage.fixed_framerate != 0);
    if (!r || !r->width || !r->height) return finish(next_delay_out, last_period);
    if (r->changed)
        compose_tracef(c, 0, "#### %s new res choice %ux%u:%u:%u PAR %u:%u", c->name.c_str(),
                       r->width, r->height, r->frame_period, r->frame_divisor, r->par_x, r->par_y);
    if (static_cast<int>(r->width) != c->out_w || static_cast<int>(r->height) != c->out_h)
        ++c->resolution_changes;
    c->out_w = static_cast<int>(r->width);
    c->out_h = static_cast<int>(r->height);
    // One missing part discards both, so a chosen numerator is not paired with a made-up
    // denominator.
    c->par_made_up = !(r->par_x && r->par_y);
    if (c->par_made_up) {
        const uint64_t p = videosurface_default_par(c->out_w, c->out_h);
        // Numerator in the low word, denominator in the high word.
        c->par_x = static_cast<uint32_t>(p) ? static_cast<uint32_t>(p) : 1;
        c->par_y = static_cast<uint32_t>(p >> 32) ? static_cast<uint32_t>(p >> 32) : 1;
    } else {
        c->par_x = r->par_x;
        c->par_y = r->par_y;
    }
    return compose_and_deliver(c, pass, *r, now, next_delay_out);
}

// Writes the figures gathered since the last report and starts a new period, so each call consumes
// them, even if the text is cut short. Returns the length without the terminator, at most size -
// 1.
int video_compose_write_report(video_compose* c, char* buffer, size_t size) {
    if (!compose_alive(c) || !buffer || !size) return 0;
    const uint64_t now_ms = media_time_ms();
    // Keeps the average defined when no latency was recorded.
    const uint64_t count = c->latency_count ? c->latency_count : 1;
    char changes[48] = "";
    if (c->resolution_changes)
        std::snprintf(changes, sizeof(changes), "ComposeResolutionChanges %d\n",
                      c->resolution_changes);
    const int n = std::snprintf(
        buffer, size,
        "ReportPeriod %d\nComposeWidth %d\nComposeHeight %d\nComposePar %d %d %s\n%s"
        "ComposeFramePeriod %d\nComposeFramesOutput %d\nComposeAvgLatency %d\n"
        "ComposeMaxLatency %d\nComposeThrottle %d\nComposeLateness %d\nComposeZeroDelay %d\n",
        static_cast<int>(now_ms - c->last_report_ms), c->out_w, c->out_h,
        static_cast<int>(c->par_x), static_cast<int>(c->par_y), c->par_made_up ? "*" : "", changes,
        static_cast<int>(c->last_frame_period), c->frames_output,
        static_cast<int>(c->latency_sum / count / 90), static_cast<int>(c->latency_max / 90),
        c->throttle, static_cast<int>(c->lateness / 90), c->zero_delay ? 1 : 0);
    c->last_report_ms = now_ms;
    c->resolution_changes = 0;
    c->latency_sum = c->latency_max = c->latency_count = 0;
    c->frames_output = 0;
    if (n < 0) return 0;
    return std::min<int>(n, static_cast<int>(size) - 1);
}

// Returns -1 for a slot out of range and 0 when there is nothing to report, so a caller can step
// through the slots until -1.
int video_compose_get_pane_report(video_compose* c, int slot, char* buffer, size_t size,
                                  int* index_out) {
    if (slot < 0 || slot >= COMPOSE_MAX_PANES) return -1;
    if (!compose_alive(c) || !buffer || !size) return 0;
    compose_pane_state* pane = c->panes[slot].get();
    if (!pane || !pane->input.connected_to) return 0;
    if (index_out) *index_out = pane->input_index;
    buffer[0] = 0;
    int n = surface_retiming_fifo_write_stats(pane->fifo, buffer, size);
    // The count serves as an offset below, so a negative or oversized result is brought back
    // inside the buffer first.
    n = std::max(0, std::min<int>(n, static_cast<int>(size) - 1));
    if (pane->blanked) {
        const int m = std::snprintf(buffer + n, size - static_cast<size_t>(n), "Blanked\n");
        if (m > 0) n = std::min<int>(n + m, static_cast<int>(size) - 1);
    }
    return n;
}
