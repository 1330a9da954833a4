// The framework's video object types. video_compose wraps one composer of
// media/video/video_compose and is driven by control messages; register the
// types once before the first "create" that names them.
#pragma once

// Once per process; any thread; returns when the types are registered.
void mf_video_objects_register();
