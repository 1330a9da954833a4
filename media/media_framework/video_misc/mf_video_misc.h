// Framework object types built on small video modules: "video_scaler"
// (scales every surface of its input to a configured size), "video_file"
// (plays a raw YUV 4:2:0 file as a live source), "video_canvas" (sends a
// still picture drawn by messages) and "video_screen_grab" (sends the
// screen, a window or a monitor as grabbed). Register once
// per process before the instance that uses them starts; any thread.
#pragma once

struct mf_object_call_table;

extern const mf_object_call_table mf_video_scaler_call_table;
extern const mf_object_call_table mf_video_file_call_table;
extern const mf_object_call_table mf_video_canvas_call_table;
extern const mf_object_call_table mf_video_screen_grab_call_table;

void mf_video_misc_register();
