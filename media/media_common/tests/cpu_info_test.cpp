/*
 * Compares the detected processor data with what Linux tools and /proc/cpuinfo report on the same
 * machine, and checks the rating formula with fixed inputs. Expected values are gathered by
 * running shell commands and searching their output, so the first two tests depend on the host.
 */
#include "media/media_common/cpu_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Returns the command's standard output, or an empty string if it could not be started.
std::string run(const char* command) {
    std::string out;
    FILE* p = popen(command, "r");
    if (!p) {
        return out;
    }
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), p)) {
        out += buffer;
    }
    pclose(p);
    return out;
}

TEST(CpuInfo, CountsMatchTheSystemTools) {
    cpu_info info;
    ASSERT_EQ(cpu_info_get_once(&info), &info);
    unsigned nproc = static_cast<unsigned>(std::stoul(run("nproc")));
    EXPECT_EQ(info.threads, nproc);
    // Distinct (core, socket) pairs among the CPUs this process may use.
    std::string cores = run("lscpu -p=CPU,CORE,SOCKET 2>/dev/null");
    if (!cores.empty()) {
        std::set<std::string> pairs;
        size_t start = 0;
        unsigned listed = 0;
        while (start < cores.size()) {
            size_t end = cores.find('\n', start);
            // Without a final newline, end is npos and the huge length is cut by substr to the
            // rest of the text.
            std::string line = cores.substr(start, end - start);
            start = end == std::string::npos ? cores.size() : end + 1;
            if (line.empty() || line[0] == '#') {
                continue;
            }
            ++listed;
            // Dropping the CPU number turns "3,1,0" into "1,0", so threads of one core collapse
            // into a single set entry.
            pairs.insert(line.substr(line.find(',') + 1));
        }
        if (listed == nproc) {  // no affinity restriction: compare cores too
            EXPECT_EQ(info.cores, pairs.size());
        }
    }
    EXPECT_GE(info.cores, 1u);
    EXPECT_LE(info.cores, info.threads);
    EXPECT_GT(info.mhz, 0u);
    EXPECT_FLOAT_EQ(info.rating, info.rating2);
    EXPECT_FLOAT_EQ(info.rating, cpu_info_rating(info.mhz, info.cores, info.threads, info.flags,
                                                 info.virtual_machine != 0));
    EXPECT_EQ(cpu_info_flags(), info.flags);
    EXPECT_EQ(cpu_info_is_virtual_machine(), info.virtual_machine);
}

TEST(CpuInfo, FeaturesAgreeWithTheCompilerAndProcCpuinfo) {
    cpu_info info;
    cpu_info_get_once(&info);
    std::string flags = run("grep -m1 '^flags' /proc/cpuinfo");
    struct Case {
        const char* proc_flag;
        // The leading space keeps a name from matching the tail of a longer one, and the space
        // after avx keeps it from matching avx2.
        uint32_t flag;
    } cases[] = {{" sse2", CPU_FEATURE_SSE2},    {" ssse3", CPU_FEATURE_SSSE3},
                 {" sse4_2", CPU_FEATURE_SSE42}, {" avx ", CPU_FEATURE_AVX},
                 {" avx2", CPU_FEATURE_AVX2},    {" aes", CPU_FEATURE_AES}};
    for (const Case& c : cases) {
        bool listed = flags.find(c.proc_flag) != std::string::npos;
        EXPECT_EQ(listed, (info.flags & c.flag) != 0) << c.proc_flag;
    }
    bool hypervisor = flags.find(" hypervisor") != std::string::npos;
    EXPECT_EQ(hypervisor, info.virtual_machine != 0);
    if (hypervisor) {
        ASSERT_NE(info.hypervisor_vendor, nullptr);
        EXPECT_GT(std::string(info.hypervisor_vendor).size(), 0u);
        // CPUID returns the hypervisor vendor in three 4-byte registers, hence at most 12
        // characters.
        EXPECT_LE(std::string(info.hypervisor_vendor).size(), 12u);
    }
    std::string name(info.name);
    EXPECT_NE(name.find("Stepping "), std::string::npos);
    EXPECT_NE(name.find("XFamily "), std::string::npos);
    EXPECT_NE(std::string(info.features).find("SSE2 "), std::string::npos);
}

TEST(CpuInfo, RatingTable) {
    // Row two is row one in a virtual machine: 18720 * 0.75 = 14040. Without feature flags, row
    // three gives 2000 * 2 * 0.8 = 3200, and row four is plainly 1000 * 1.
    struct Case {
        uint32_t mhz, cores, threads, flags;
        bool vm;
        float rating;
    } cases[] = {
        {3000, 4, 8, CPU_FEATURE_AVX | CPU_FEATURE_SSE42, false, 18720.0f},
        {3000, 4, 8, CPU_FEATURE_AVX | CPU_FEATURE_SSE42, true, 14040.0f},
        {2000, 2, 2, 0, false, 3200.0f},
        {1000, 1, 1, CPU_FEATURE_SSE42, false, 1000.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(cpu_info_rating(c.mhz, c.cores, c.threads, c.flags, c.vm), c.rating, 0.01f);
    }
}

}  // namespace
