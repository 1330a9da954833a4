// mfctl: sends control messages read from standard input to a media
// framework instance of its own and prints every status text, report and
// data message it gets back, for checking the framework by hand.
//
// Input: messages separated by empty lines. A message goes to the global
// object unless its first line is "to <handle>". Lines starting with '#'
// are comments. After the input ends the tool waits --linger milliseconds
// (default 1500) for late answers and exits.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/vn_environment.h"
#include "media/media_framework/mf_helper.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

VnStdMutex print_lock;

void on_status(mf_object_handle_t object, uint32_t type, const char* text) {
    VnStdLock hold(print_lock);
    vn_stdout_printf("status %L64u type %u: %s\n", object, type, text);
    std::fflush(stdout);
}

void on_data(mf_object_handle_t object, const char* kind, const void*, uint32_t length) {
    VnStdLock hold(print_lock);
    vn_stdout_printf("data %L64u kind %s: %u bytes\n", object, kind, length);
    std::fflush(stdout);
}

void send(std::string& message) {
    while (!message.empty() && message.back() == '\n') message.pop_back();
    if (message.empty()) return;
    mf_object_handle_t object = 0;
    if (message.compare(0, 3, "to ") == 0) {
        size_t end = message.find('\n');
        object = std::strtoull(message.c_str() + 3, nullptr, 10);
        message = end == std::string::npos ? std::string() : message.substr(end + 1);
    }
    int result = mf_helper_controlf(object, "%s", message.c_str());
    if (result != MF_OK) {
        VnStdLock hold(print_lock);
        vn_stdout_printf("result %d: %s\n", result, mf_error_text(result));
    }
    message.clear();
}

const char kUsage[] = "usage: mfctl [--linger MS] < messages\n";
const char kAbout[] =
    "Sends control messages read from standard input to a media-framework\n"
    "instance of its own and prints every status text, report and data message\n"
    "it gets back. Messages are separated by empty lines; a message goes to the\n"
    "global object unless its first line is \"to <handle>\"; lines starting with\n"
    "'#' are comments. After the input ends it waits --linger milliseconds\n"
    "(default 1500) for late answers.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned linger_ms = 1500;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--linger") == 0 && i + 1 < argc) {
            linger_ms = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            return usage();
        }
    }
    MemoryAllocatorProvider* provider = memory_allocator_provider_basic_create(16);
    if (!provider || !mf_helper_init(provider, on_status, on_data)) {
        std::fprintf(stderr, "mfctl: the media framework did not start\n");
        return 1;
    }
    std::string message;
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        if (line[0] == '#') continue;
        if (line[0] == '\n' || line[0] == '\0') {
            send(message);
            continue;
        }
        message += line;
    }
    send(message);
    vn_sleep(linger_ms);
    std::fflush(stdout);
    // The framework's threads run until the process ends.
    _exit(0);
}
