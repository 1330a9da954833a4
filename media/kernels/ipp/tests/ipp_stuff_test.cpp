/*
 * Checks when the kit is preferred over the alternative, and that the allocator is installed once
 * per process. The preference is a plain function of dispatch status and processor flags, so it is
 * tested by table; the allocator is shared state that other suites may already have set.
 */
#include "media/kernels/ipp/ipp_stuff.h"

#include <gtest/gtest.h>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/cpu_info.h"

namespace {

TEST(IppKitPreference, FollowsDispatchStatusAndSsse3) {
    struct Case {
        int status;
        uint32_t flags;
        bool preferred;
    };
    // The kit is preferred when the status is 0 or SSSE3 is absent. The -3 row shows that NO_KIT
    // is not the only status that counts against it.
    const Case cases[] = {
        {0, CPU_FEATURE_SSSE3, true},
        {0, 0, true},
        {IPP_KIT_STATUS_NO_KIT, CPU_FEATURE_SSSE3 | CPU_FEATURE_SSE2, false},
        {IPP_KIT_STATUS_NO_KIT, CPU_FEATURE_SSE2, true},  // no SSSE3: the kit whatever it says
        {-3, CPU_FEATURE_SSSE3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ipp_kit_preference(c.status, c.flags), c.preferred) << c.status << " " << c.flags;
    EXPECT_EQ(ipp_kit_dispatch_init(), IPP_KIT_STATUS_NO_KIT);
}

TEST(IppAllocator, FirstInstallStaysAndCallocZeroes) {
    MemoryAllocatorProvider* first = memory_allocator_provider_basic_create(16);
    MemoryAllocatorProvider* second = memory_allocator_provider_basic_create(16);
    ASSERT_NE(first, nullptr);
    // Another suite of this process may have installed one already: the
    // provider in place after this install is the one that must stay.
    ipp_allocator_install(first);
    MemoryAllocatorProvider* installed = ipp_get_memory_allocator();
    const bool preferred = ipp_kit_preferred();
    EXPECT_EQ(preferred, ipp_kit_preference(IPP_KIT_STATUS_NO_KIT, cpu_info_flags()));
    ipp_allocator_install(second);
    // A later install must change neither the provider nor the preference.
    EXPECT_EQ(ipp_get_memory_allocator(), installed);
    EXPECT_EQ(ipp_kit_preferred(), preferred);

    auto* block = static_cast<unsigned char*>(ipp_calloc(100, "ipp test"));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; i++) EXPECT_EQ(block[i], 0);
    ipp_free(block);
    ipp_free(nullptr);
    memory_allocator_provider_destroy(second);
    // The installed provider stays in use by the process, so first is destroyed only if it was not
    // the one taken.
    if (installed != first) memory_allocator_provider_destroy(first);
}

}  // namespace
