// The processor description: identification and features from the processor
// identification instruction, logical processors and cores from the
// scheduler's CPU set and /sys topology, the clock rate from /proc/cpuinfo,
// and one rating of what the machine can encode. Filled once per process
// (cpu_info_get_once) and read without locks afterwards.
#pragma once

#include <cstdint>

enum {
    CPU_FEATURE_MMX = 0x1,
    CPU_FEATURE_SSE = 0x2,
    CPU_FEATURE_SSE2 = 0x4,
    CPU_FEATURE_SSE3 = 0x8,
    CPU_FEATURE_SSSE3 = 0x10,
    CPU_FEATURE_SSE41 = 0x20,
    CPU_FEATURE_SSE42 = 0x40,
    CPU_FEATURE_AES = 0x80,
    CPU_FEATURE_AVX = 0x100,
    CPU_FEATURE_AVX2 = 0x400,
};

struct cpu_info {
    const char* name;      // "Intel Stepping %d Model %d ..." (process-wide buffer)
    const char* features;  // "MMX SSE ... " (process-wide buffer)
    uint32_t cores;
    uint32_t threads;  // logical processors
    uint32_t flags;    // CPU_FEATURE_*
    uint32_t mhz;
    float rating;
    float rating2;
    uint8_t virtual_machine;
    const char* hypervisor_vendor;  // 12 characters, or null
};

// Fills the process-wide description on the first call; copies it to out
// when given. Answers out.
cpu_info* cpu_info_get_once(cpu_info* out);
// Feature flags of the process-wide description (filled by then).
uint32_t cpu_info_flags();
int cpu_info_is_virtual_machine();
// Fills a description: defaults, then cpu_info_cpuid, then vn_cpu_info.
void cpu_info_get(cpu_info* info);
void cpu_info_cpuid(cpu_info* info);
void vn_cpu_info(cpu_info* info);
// The rating of a description's clock, counts and features.
float cpu_info_rating(uint32_t mhz, uint32_t cores, uint32_t threads, uint32_t flags,
                      bool virtual_machine);
