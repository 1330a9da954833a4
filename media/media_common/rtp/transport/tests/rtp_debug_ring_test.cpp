// The flight-recorder entries of the RTP path: what a crash dump shows of the
// last packets sent and taken, and of a sender and an SRTP context ending.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "media/media_common/encryption/vn_srtp.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/transport/rtp_packet_builder.h"
#include "media/media_common/rtp/transport/rtp_rx.h"
#include "media/media_common/rtp/transport/rtp_tx.h"

namespace rtp_debug_ring {

class HeapAllocator : public MemoryAllocator {
public:
    void* alloc(size_t size, const char*) override { return std::malloc(size); }
    void free(void* block) override { std::free(block); }
    void* allocStatic(size_t size, const char*) override { return std::calloc(1, size); }
    uint32_t alignment() override { return 16; }
};
HeapAllocator g_allocator;
std::vector<std::string> g_lines;

void capture(void*, int, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_lines.emplace_back(text);
}

// The index of the first dumped line from `from` on naming the entry, -1 when none.
int entry(const char* name, int from) {
    for (size_t i = size_t(from); i < g_lines.size(); ++i) {
        if (g_lines[i].find(std::string(" ") + name + " ") != std::string::npos) return int(i);
    }
    return -1;
}

}  // namespace rtp_debug_ring

// A dump runs once per process, so the test runs in a child of its own.
TEST(RtpDebugRing, SendTakeAndDestroyLeaveTheirEntriesInOrder) {
    EXPECT_EXIT(
        {
            using namespace rtp_debug_ring;
            vn_debugout_thread_init("media", &g_allocator, 64);
            struct rtp_tx* tx = rtp_tx_create(nullptr);
            int sent = 0;
            rtp_tx_set_output(tx, &sent,
                              [](void* user, rtp_packet*) { ++*static_cast<int*>(user); });
            rtp_packet_builder* builder = rtp_tx_get_packet_builder(tx);
            rtp_packet_builder_set_payload_type(builder, 96);
            uint8_t* data = rtp_packet_data(builder, 20);
            std::memset(data, 0x42, 20);
            rtp_packet_bytes_written(builder, 20);
            rtp_packet_end(builder, false, true, nullptr, 0);
            rtp_rx* rx = rtp_rx_create(nullptr);
            rtp_packet* out[4];
            EXPECT_EQ(0, rtp_rx_get_packets(rx, out, 4));  // nothing was put in
            rtp_rx_destroy(rx);
            vn_srtp_destroy(vn_srtp_create(1, nullptr));
            rtp_tx_destroy(tx);
            vn_debugout_dump("test", capture, nullptr);

            int at = 0;
            for (const char* name : {"pkt tx encrypt", "pkt tx FEC", "rtp_rx_get_packets1",
                                     "rtp_rx_get_packets2", "rtp get pkt", "srtp context destroy",
                                     "srtp context destroy ok", "rtp tx destroy"}) {
                int found = entry(name, at);
                EXPECT_GE(found, 0) << name;
                if (found >= 0) at = found + 1;
            }
            EXPECT_EQ(sent, 1);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
