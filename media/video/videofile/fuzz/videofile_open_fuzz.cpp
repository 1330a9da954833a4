// Video files from outside: the first line of the input is the file's name,
// the rest its bytes. Any name and any bytes must give a file of a 4:2:0 size
// within 4096 whose frames read back, or none, never a stop.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/records/videosurface/videosurface.h"
#include "media/video/videofile/videofile.h"

namespace {
std::string g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    videosurface_ensure_init();
    char pattern[] = "/tmp/videofile_fuzz_XXXXXX";
    if (!mkdtemp(pattern)) abort();
    g_dir = pattern;
    atexit([] { rmdir(g_dir.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t line = 0;
    while (line < size && data[line] != '\n' && line < 80) ++line;
    std::string name;
    for (size_t i = 0; i < line; ++i) name += (data[i] == '/' || data[i] == 0) ? '_' : data[i];
    std::string path = g_dir + "/f" + name;
    size_t body = line < size ? line + 1 : size;
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return 0;
    fwrite(data + body, 1, size - body, out);
    fclose(out);
    videofile* f = videofile_open(path.c_str(), 0);
    if (f) {
        uint32_t w = videofile_get_width(f), h = videofile_get_height(f);
        if ((w & 1) || (h & 1) || w == 0 || h == 0 || w > 4096 || h > 4096 ||
            videofile_get_frame_count(f) == 0)
            __builtin_trap();
        for (int i = 0; i < 3; ++i) {
            videosurface* s = i == 2 ? videofile_read_frame(f, 7) : videofile_read_next_frame(f);
            if (!s) __builtin_trap();  // whole frames were measured
            videosurface_destroy(s);
        }
        videofile_skip_frames(f, 2);
        videofile_close(f);
    }
    unlink(path.c_str());
    return 0;
}
