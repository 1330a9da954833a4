/*
 * Gathers processor name, features, core and thread counts, clock speed and a rough speed rating
 * on x86 Linux. cpu_info_get sets defaults, lets cpu_info_cpuid fill in what the processor
 * reports, then lets vn_cpu_info replace the counts and clock with what the system reports, and
 * rates the result. The text lives in shared static buffers, so every cpu_info points at the same
 * name and features. cpu_info_get_once runs this a single time and hands out copies of the stored
 * result.
 */
#include "media/media_common/cpu_info.h"

#include <cpuid.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/src/media_once.h"

namespace {

char g_name[1024];
char g_features[1024];
char g_hypervisor[13];
cpu_info g_info;
MediaCommon::OnceGuard g_cpu_info_once;

// The buffer must be 1024 bytes long and already terminated, as the space left is worked out from
// that fixed size.
void append_word(char* buffer, const char* text) {
    size_t n = strlen(buffer);
    vn_string_copy(buffer + n, 1024 - n, text);
}

// A whole number read from a small text file; false when absent.
bool read_number(const char* path, long* out) {
    FILE* f = fopen(path, "r");
    if (!f) {
        return false;
    }
    // When nothing can be read, *out keeps its old value; vn_cpu_info relies on this for its
    // defaults.
    bool ok = fscanf(f, "%ld", out) == 1;
    fclose(f);
    return ok;
}

uint32_t mhz_from_proc() {
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (!f) {
        return 0;
    }
    char line[256];
    double mhz = 0;
    while (fgets(line, sizeof(line), f)) {
        // Takes the first matching line only, so the clock is that of the first processor listed.
        // Without such a line the result is 0, which the caller takes as unknown.
        if (strncmp(line, "cpu MHz", 7) == 0) {
            const char* colon = strchr(line, ':');
            if (colon) {
                mhz = atof(colon + 1);
            }
            break;
        }
    }
    fclose(f);
    return static_cast<uint32_t>(mhz + 0.5);
}

}  // namespace

// Clock times cores, scaled by features. For 3000 MHz, 4 cores, 8 threads, AVX and SSE4.2 it is
// 12000 * 1.3 * 1.2 = 18720, and in a virtual machine 14040.
float cpu_info_rating(uint32_t mhz, uint32_t cores, uint32_t threads, uint32_t flags,
                      bool virtual_machine) {
    float r = static_cast<float>(mhz) * static_cast<float>(cores);
    if (threads > cores) {
        r *= 1.3f;
    }
    if (flags & CPU_FEATURE_AVX) {
        r *= 1.2f;
    }
    if (!(flags & CPU_FEATURE_SSE42)) {
        r *= 0.8f;
    }
    if (virtual_machine) {
        r *= 0.75f;
    }
    return r;
}

void cpu_info_cpuid(cpu_info* info) {
    unsigned a, b, c, d;
    // Without this leaf the defaults, including the name "unknown", stay as they were.
    if (!__get_cpuid(0, &a, &b, &c, &d)) {
        return;
    }
    unsigned max_leaf = a;
    char vendor[13];
    // The vendor's 12 letters come in the register order EBX, EDX, ECX. The hypervisor's name
    // further down uses EBX, ECX, EDX instead.
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
    vendor[12] = '\0';
    g_name[0] = '\0';
    g_features[0] = '\0';
    if (strcmp(vendor, "GenuineIntel") == 0) {
        unsigned a4 = 0, b4, c4, d4;
        if (max_leaf >= 4) {
            __cpuid_count(4, 0, a4, b4, c4, d4);
        }
        // The top 6 bits hold the core count minus 1. Below leaf 4, a4 is still 0 and this gives
        // one core.
        info->cores = (a4 >> 26) + 1;
        append_word(g_name, "Intel ");
    } else if (strcmp(vendor, "AuthenticAMD") == 0) {
        unsigned a8, b8, c8 = 0, d8;
        if (__get_cpuid(0x80000008, &a8, &b8, &c8, &d8)) {
            info->cores = (c8 & 0xFF) + 1;
        }
        append_word(g_name, "AMD ");
    } else {
        info->cores = 4;
        append_word(g_name, "Unknown ");
    }
    __get_cpuid(1, &a, &b, &c, &d);
    info->threads = (b >> 16) & 0xFF;
    char field[64];
    // These are the raw fields of the signature, with the extended model and family not merged in.
    // 0x906EA prints as Stepping 10, Model 14, Family 6, Type 0, XModel 9, XFamily 0.
    vn_snprintf(field, sizeof(field), "Stepping %d ", static_cast<int>(a & 0xF));
    append_word(g_name, field);
    vn_snprintf(field, sizeof(field), "Model %d ", static_cast<int>((a >> 4) & 0xF));
    append_word(g_name, field);
    vn_snprintf(field, sizeof(field), "Family %d ", static_cast<int>((a >> 8) & 0xF));
    append_word(g_name, field);
    vn_snprintf(field, sizeof(field), "Type %d ", static_cast<int>((a >> 12) & 0x3));
    append_word(g_name, field);
    vn_snprintf(field, sizeof(field), "XModel %d ", static_cast<int>((a >> 16) & 0xF));
    append_word(g_name, field);
    vn_snprintf(field, sizeof(field), "XFamily %d ", static_cast<int>((a >> 20) & 0xFF));
    append_word(g_name, field);
    // Rows with flag 0 only add their word to the feature text. The registers still hold leaf 1
    // here, and the tests after the loop need them too.
    struct Feature {
        bool present;
        uint32_t flag;
        const char* word;
    } features[] = {
        {(d & (1u << 23)) != 0, CPU_FEATURE_MMX, "MMX "},
        {(d & (1u << 25)) != 0, CPU_FEATURE_SSE, "SSE "},
        {(d & (1u << 26)) != 0, CPU_FEATURE_SSE2, "SSE2 "},
        {(c & (1u << 0)) != 0, CPU_FEATURE_SSE3, "SSE3 "},
        {(c & (1u << 9)) != 0, CPU_FEATURE_SSSE3, "SSSE3 "},
        {(c & (1u << 19)) != 0, CPU_FEATURE_SSE41, "SSE4.1 "},
        {(c & (1u << 20)) != 0, CPU_FEATURE_SSE42, "SSE4.2 "},
        {(c & (1u << 25)) != 0, CPU_FEATURE_AES, "AES "},
        {(c & (1u << 28)) != 0, CPU_FEATURE_AVX, "AVX "},
        {(c & (1u << 30)) != 0, 0, "RDRAND "},
        {(c & (1u << 31)) != 0, 0, "HYPERVISOR "},
        {(d & (1u << 28)) != 0, 0, "HT "},
    };
    for (const Feature& f : features) {
        if (f.present) {
            info->flags |= f.flag;
            append_word(g_features, f.word);
        }
    }
    // Without the HT bit the thread count read from leaf 1 does not apply, so one thread per core
    // is assumed.
    if (!(d & (1u << 28))) {
        info->threads = info->cores;
    }
    if (c & (1u << 31)) {
        info->virtual_machine = 1;
        unsigned ha, hb, hc, hd;
        __cpuid(0x40000000, ha, hb, hc, hd);
        (void)ha;
        memcpy(g_hypervisor, &hb, 4);
        memcpy(g_hypervisor + 4, &hc, 4);
        memcpy(g_hypervisor + 8, &hd, 4);
        g_hypervisor[12] = '\0';
        info->hypervisor_vendor = g_hypervisor;
    }
    // AVX2 is reported in leaf 7, so it cannot be a row of the table above.
    if (max_leaf >= 7) {
        unsigned a7, b7, c7, d7;
        __cpuid_count(7, 0, a7, b7, c7, d7);
        if (b7 & (1u << 5)) {
            info->flags |= CPU_FEATURE_AVX2;
            append_word(g_features, "AVX2 ");
        }
    }
    info->name = g_name;
    info->features = g_features;
}

// Overrides the cpuid counts with those of the processors the scheduler allows. Whatever cannot be
// found out leaves the earlier value in place.
void vn_cpu_info(cpu_info* info) {
    uint32_t mhz = mhz_from_proc();
    if (mhz != 0) {
        info->mhz = mhz;
    }
    // Logical processors are those this process may run on; cores are the
    // distinct (package, core) pairs among them.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        vn_stdout_printf("\nError %d\n", 1);
        return;
    }
    std::set<std::pair<long, long>> cores;
    uint32_t threads = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) {
            continue;
        }
        ++threads;
        char path[128];
        long package = 0;
        // Without topology files each logical processor counts as a core of its own in package 0.
        // With them, four processors with the pairs (0,0), (0,1), (0,0), (0,1) give 2 cores and 4
        // threads.
        long core = cpu;
        vn_snprintf(path, sizeof(path),
                    "/sys/devices/system/cpu/cpu%d/topology/physical_package_id", cpu);
        read_number(path, &package);
        vn_snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/topology/core_id", cpu);
        read_number(path, &core);
        cores.insert({package, core});
    }
    if (threads == 0) {
        return;
    }
    info->cores = static_cast<uint32_t>(cores.size());
    info->threads = threads;
    // The counts follow the process's processor mask, so the line says
    // nothing a user needs: it goes to the media log, not standard output.
    vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO,
                 "vn_cpu_info: overriding #cpus/threads with %d/%d\n",
                 static_cast<int>(info->cores), static_cast<int>(info->threads));
}

void cpu_info_get(cpu_info* info) {
    // Flags are only ever added with OR later on, so they have to start from zero.
    memset(info, 0, sizeof(*info));
    vn_string_copy(g_name, sizeof(g_name), "unknown");
    vn_string_copy(g_features, sizeof(g_features), "unknown");
    info->name = g_name;
    info->features = g_features;
    info->cores = 1;
    info->threads = 1;
    info->mhz = 1000;
    cpu_info_cpuid(info);
    vn_cpu_info(info);
    // Must come last, as the rating uses the final counts, clock and flags.
    info->rating = cpu_info_rating(info->mhz, info->cores, info->threads, info->flags,
                                   info->virtual_machine != 0);
    info->rating2 = info->rating;
}

// With a null argument it only makes sure detection has run, and returns null.
cpu_info* cpu_info_get_once(cpu_info* out) {
    MediaCommon::run_once(g_cpu_info_once, [] { cpu_info_get(&g_info); });
    if (out) {
        *out = g_info;
    }
    return out;
}

// Does not start detection itself: the flags are 0 until cpu_info_get_once has run.
uint32_t cpu_info_flags() {
    return g_info.flags;
}

int cpu_info_is_virtual_machine() {
    cpu_info_get_once(nullptr);
    return g_info.virtual_machine;
}
