// The per-tick step: content view messages, highlight fades, animations.
#include "media/video/client_side_compose/src/csc_internal.h"

#include <algorithm>

// Advances the composition by one tick. A first pass offers each object with a pane source to
// csc_consider_type2 and finds out whether the highlighted uid is on any layer; the second pass
// needs that answer to fade highlights and also runs the animations. Relinking, self video and the
// overlay follow once the objects have moved.
void client_side_compose_step(client_side_compose* csc, int ticks) {
    csc_check(csc);
    if (!csc->running) {
        csc_log(csc, "csc %p: step while not running\n", static_cast<void*>(csc));
        return;
    }
    if (ticks < 0) {
        csc_log(csc, "csc %p: step negative time delta %d\n", static_cast<void*>(csc), ticks);
        return;
    }
    bool highlighted = false;
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next) {
            if (csc_pane_has_source(o)) csc_consider_type2(csc, o);
            if (csc->highlight_active && (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) &&
                o->uid == csc->highlight_uid)
                highlighted = true;
        }
    }
    // 1500 ticks give a step of 0.1, so dimming from 1 to the 0.15 floor takes 12750 ticks.
    const float g = static_cast<float>(ticks) / 15000.0f;
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        for (client_side_compose_object* o = csc->layers[layer]; o; o = o->next) {
            const bool is_highlighted = (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) &&
                                        o->uid == csc->highlight_uid;
            // If no object carries the highlighted uid, everything brightens towards 1, so
            // highlighting an absent participant dims nothing.
            if (highlighted && !is_highlighted)
                o->highlight = std::max(0.15f, o->highlight - g);
            else
                o->highlight = std::min(1.0f, o->highlight + g);
            csc_animate(o, ticks);
        }
    }
    csc_relink(csc);
    csc_self_video_step(csc->self_video, ticks);
    csc_overlay_step(csc);
}

void client_side_compose_set_highlighted_uid(client_side_compose* csc, uint32_t uid) {
    csc_check(csc);
    csc->highlight_active = 1;
    csc->highlight_uid = uid;
}

void client_side_compose_clear_highlighted_uid(client_side_compose* csc) {
    csc_check(csc);
    csc->highlight_active = 0;
    csc->highlight_uid = 0;
}
