/*
 * Prepares decoder input in steps that feed one another: an encoded stream is read back from a
 * temporary file, cut into units by h264_annexb_split, then turned into payloads no longer than a
 * given limit. Each step returns its own copy of the bytes and keeps no state between calls.
 */
#include "media/video/h264/decoder/tests/h264_decoder_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "media/video/h264/decoder/h264_nal.h"
#include "tools/test_support/local_service.h"

namespace H264DecoderTest {

Bytes makeX264Stream(const std::string& size, int frames, const std::string& arguments) {
    Bytes stream;
    if (!TestSupport::haveProgram("ffmpeg")) {
        ADD_FAILURE() << "ffmpeg is not installed";
        return stream;
    }
    std::string dir = TestSupport::makeTempFolder("h264_decoder");
    std::string file = dir + "/s.264";
    std::string output;
    int status = TestSupport::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
            ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 " +
            arguments + " -f h264 '" + file + "' 2>&1",
        &output);
    // A non-fatal check, so a failed run still goes on to remove the folder; output carries
    // ffmpeg's error text because of the 2>&1.
    EXPECT_EQ(status, 0) << output;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
            stream.insert(stream.end(), chunk, chunk + got);
        }
        std::fclose(f);
    }
    TestSupport::runCommand("rm -rf '" + dir + "'");
    return stream;
}

std::vector<Bytes> splitUnits(const Bytes& stream) {
    std::vector<Bytes> units;
    h264_annexb_split(
        stream.data(), stream.size(),
        [](void* user, const uint8_t* unit, size_t length) {
            // Copies the unit, so the result does not depend on the stream's lifetime.
            static_cast<std::vector<Bytes>*>(user)->emplace_back(unit, unit + length);
        },
        &units);
    return units;
}

std::vector<Bytes> packetise(const std::vector<Bytes>& units, size_t max_payload) {
    std::vector<Bytes> payloads;
    for (const Bytes& unit : units) {
        if (unit.size() <= max_payload) {
            payloads.push_back(unit);
            continue;
        }
        // Two bytes go to the indicator and header, so max_payload must exceed 2 or offset would
        // not advance. Offset starts at 1 because the unit's first byte travels split across those
        // two. A 10-byte unit with max_payload 6 gives bodies of 4, 4 and 1 bytes.
        size_t chunk = max_payload - 2;
        for (size_t offset = 1; offset < unit.size(); offset += chunk) {
            size_t n = std::min(chunk, unit.size() - offset);
            Bytes p{uint8_t((unit[0] & 0xE0) | 28), uint8_t(unit[0] & 0x1F)};
            if (offset == 1) {
                p[1] |= 0x80;
            }
            if (offset + n == unit.size()) {
                p[1] |= 0x40;
            }
            p.insert(p.end(), unit.begin() + long(offset), unit.begin() + long(offset + n));
            payloads.push_back(p);
        }
    }
    return payloads;
}

}  // namespace H264DecoderTest
