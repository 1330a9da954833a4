/*
 * Feeds hand-built FU-A fragments and single units to h264_fu_reassemble and checks the rebuilt
 * unit, the status bits and the buffer size. The fixture owns one reassembly state, which carries
 * the run in progress from one feed to the next, so the order of calls and their sequence numbers
 * decide each result. Errors are read from two status fields, one for reference and one for
 * non-reference data.
 */
#include "media/video/h264/decoder/h264_fu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/h264_block_allocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// FU-A payload: indicator (F/NRI of the unit, type 28), header, body.
Bytes fragment(bool start, bool end, const Bytes& body, uint8_t nal_header = 0x65) {
    Bytes p(2 + body.size());
    // The unit's header byte is split: its top three bits go here and its low five into the next
    // byte. With 0x65 and start set, the two bytes are 0x7C and 0x85.
    p[0] = uint8_t((nal_header & 0xE0) | 28);
    p[1] = uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal_header & 0x1F));
    std::copy(body.begin(), body.end(), p.begin() + 2);
    return p;
}

class H264Fu : public ::testing::Test {
protected:
    void SetUp() override {
        h264_block_allocator_init();
        h264_fu_init(&m_fu);
    }
    void TearDown() override { h264_fu_free(&m_fu); }
    void feed(const Bytes& payload, uint16_t sequence, bool reference = true, bool fu_a = true) {
        h264_fu_reassemble(&m_fu, fu_a, payload.data(), payload.size(), sequence, reference);
    }
    // Copies the bytes out, so the result stays valid after later feeds.
    Bytes completed() const {
        return Bytes(m_fu.completed, m_fu.completed + m_fu.completed_length);
    }
    h264_fu_state m_fu{};
};

TEST_F(H264Fu, RebuildsTheUnitWithItsHeaderByte) {
    feed(fragment(true, false, {1, 2}, 0x41), 100);
    // Nothing may be reported as complete before the fragment with the end bit arrives.
    EXPECT_EQ(m_fu.completed_length, 0u);
    feed(fragment(false, false, {3}, 0x41), 101);
    feed(fragment(false, true, {4, 5}, 0x41), 102);
    EXPECT_EQ(completed(), (Bytes{0x41, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m_fu.status_reference, 0u);
    EXPECT_EQ(m_fu.status_non_reference, 0u);
}

TEST_F(H264Fu, ReportsBrokenRuns) {
    struct Step {
        Bytes payload;
        uint16_t sequence;
        bool fu_a;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool reference;
        uint32_t status;
    };
    // An interrupted run is an error for reference data but stays H264_DEC_OK for non-reference
    // data. The lone 0x7C is an FU-A indicator with no header byte after it. Sequence 0 directly
    // follows 65535, so the wrap must not count as a lost packet.
    const Case cases[] = {
        {"missing middle",
         {{fragment(true, false, {1}), 1, true}, {fragment(false, true, {3}), 3, true}},
         true,
         H264_DEC_FU_A_DROPPED_PACKET},
        {"second start",
         {{fragment(true, false, {1}), 1, true}, {fragment(true, false, {2}), 2, true}},
         true,
         H264_DEC_BAD_FU_A_START},
        {"continuation without start",
         {{fragment(false, true, {1}), 1, true}},
         true,
         H264_DEC_BAD_FU_A_START},
        {"single unit inside a reference run",
         {{fragment(true, false, {1}), 1, true}, {{0x41, 9}, 2, false}},
         true,
         H264_DEC_UNTERMINATED_FU_A},
        {"single unit inside a non-reference run",
         {{fragment(true, false, {1}), 1, true}, {{0x01, 9}, 2, false}},
         false,
         H264_DEC_OK},
        {"one-byte payload inside a reference run",
         {{fragment(true, false, {1}), 1, true}, {{0x7C}, 2, true}},
         true,
         H264_DEC_FU_A_ERROR},
        {"sequence wraps",
         {{fragment(true, false, {1}), 65535, true}, {fragment(false, true, {2}), 0, true}},
         true,
         H264_DEC_OK},
    };
    for (const Case& c : cases) {
        // Drops the run and status left by the previous case; without this, its bits would show up
        // in the next one.
        h264_fu_free(&m_fu);
        for (const Step& s : c.steps) {
            feed(s.payload, s.sequence, c.reference, s.fu_a);
        }
        uint32_t status = c.reference ? m_fu.status_reference : m_fu.status_non_reference;
        EXPECT_EQ(status, c.status) << c.name;
        // The OR equals the expected status only if the other field adds no bits of its own, which
        // catches an error filed under the wrong kind.
        EXPECT_EQ(m_fu.status_reference | m_fu.status_non_reference, c.status) << c.name;
    }
}

TEST_F(H264Fu, GrowsTo128KiBFor70000BytesAndStopsPastOneMebibyte) {
    Bytes chunk(1000, 0xAB);
    uint16_t seq = 0;
    feed(fragment(true, false, chunk), seq++);
    // Stops after 70 bodies of 1000 bytes, too many for 65536 bytes, hence the expected capacity
    // of 131072. The end fragment adds one more body, so the unit is 71 * 1000 plus its header
    // byte, 71001.
    while (m_fu.fill < 70000) {
        feed(fragment(false, false, chunk), seq++);
    }
    EXPECT_EQ(m_fu.capacity, 131072u);
    feed(fragment(false, true, chunk), seq++);
    EXPECT_EQ(m_fu.completed_length, 71001u);

    Bytes big(60000, 0xCD);
    feed(fragment(true, false, big), seq++);
    // Relies on fill going back to 0 when the run is abandoned. Seventeen bodies of 60000 bytes
    // make 1020000 and still fit in 1048576; the eighteenth does not.
    while (m_fu.fill != 0) {
        feed(fragment(false, false, big), seq++);
    }
    EXPECT_EQ(m_fu.status_reference, uint32_t(H264_DEC_FU_A_BUFFER_OVERFLOW));
    // Abandoning the run keeps the grown buffer.
    EXPECT_EQ(m_fu.capacity, H264_FU_MAX_CAPACITY);
    EXPECT_EQ(m_fu.completed_length, 0u);
}

}  // namespace
