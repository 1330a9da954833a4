/*
 * Creates a video_scaler object for each case, sends it one message text and compares the error
 * texts that come back with the full expected list, so an empty list demands silence. A fresh
 * handle per case keeps one case's answers out of the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/testing/mf_test_client.h"

namespace {

// Waits until the object answered an unknown message sent behind the others
// and gives the error texts before it.
std::vector<std::string> settle(mf_object_handle_t object) {
    EXPECT_TRUE(MfTestClient::flush(object, "video_scaler"));
    std::vector<std::string> seen = MfTestClient::textStrings(object, MF_STATUS_ERROR);
    // The flush itself ends in two error texts, the same pair as in the "unknown message" case,
    // and they are cut off here; with fewer than two the list becomes empty.
    seen.resize(seen.size() >= 2 ? seen.size() - 2 : 0);
    return seen;
}

TEST(VideoScalerObject, ConfigureAnswersAsTheClientExpects) {
    // A size is cut to 32 bits before it is checked: 99999999999 less 23 * 4294967296 is
    // 1215752191, the width named in the refusal.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> errors;
    } cases[] = {
        {"full",
         "configure\nwidth 640\nheight 360\npreserve_aspect_ratio crop\nmin_frame_period\n",
         {}},
        {"width only",
         "configure\nwidth 640\npreserve_aspect_ratio pad\n",
         {"Width and height not set in scaler configure"}},
        {"unknown parameter",
         "configure\nwidth 64\nheight 48\ncolour red\n",
         {"Unrecognised parameter colour in configure to video_scaler."}},
        {"odd size", "configure\nwidth 641\nheight 360\n", {"video_scaler: size 641x360 refused"}},
        {"huge size",
         "configure\nwidth 99999999999\nheight 360\n",
         {"video_scaler: size 1215752191x360 refused"}},
        {"unknown message",
         "scale\nwidth 1\n",
         {"Unrecognised message scale to video_scaler.", "Unrecognised video I/O message\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mf_object_handle_t handle = MfTestClient::newHandle();
        ASSERT_EQ(MfTestClient::create(handle, "video_scaler"), 0);
        ASSERT_EQ(MfTestClient::send(handle, c.text), 0);
        EXPECT_EQ(settle(handle), c.errors);
        ASSERT_EQ(MfTestClient::destroy(handle), 0);
    }
}

}  // namespace
