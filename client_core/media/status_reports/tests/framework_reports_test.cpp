// Assembled: the media framework's own reports through the status callback.
// The framework helper is started once in this process with a callback that
// hands every text to the test's dispatcher; a diagnostics condition raised
// in the framework's table comes back as the global object's record.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_framework/mf_helper.h"
#include "tools/test_support/wait_for.h"

namespace ClientCore {
namespace Media {
namespace {

struct GlobalReports {
    std::mutex mutex;
    MediaDiagnostics highest{};
    std::string diagnosticsText;
};

GlobalReports& globalReports() {
    static GlobalReports* reports = new GlobalReports();  // the framework outlives the test
    return *reports;
}

StatusReportDispatcher& frameworkDispatcher() {
    static StatusReportDispatcher* dispatcher = [] {
        StatusReportDispatcherOptions o;
        o.lockMedia = [] {};
        o.unlockMedia = [] {};
        o.globalReport = [](const StatusRecord& record) {
            if (!record.mediaDiagnostics.present) return;
            GlobalReports& reports = globalReports();
            std::lock_guard<std::mutex> hold(reports.mutex);
            for (uint32_t i = 0; i < kMediaDiagnosticsLevels; ++i) {
                uint32_t level = record.mediaDiagnostics.diagnostics.words[i];
                if (level > reports.highest.words[i]) reports.highest.words[i] = level;
            }
        };
        o.storeDebugText = [](const char*) {};
        o.storeDiagnosticsText = [](const char* text) {
            GlobalReports& reports = globalReports();
            std::lock_guard<std::mutex> hold(reports.mutex);
            reports.diagnosticsText = text;
        };
        auto* made = new StatusReportDispatcher(o);  // never destroyed, like the framework
        made->start();
        return made;
    }();
    return *dispatcher;
}

void toDispatcher(mf_object_handle_t object, uint32_t type, const char* text) {
    frameworkDispatcher().statusCallback(object, type, text);
}

TEST(FrameworkStatusReports, DiagnosticsConditionReachesTheGlobalRecord) {
    frameworkDispatcher();
    MemoryAllocatorProvider* allocator = memory_allocator_provider_basic_create(16);
    ASSERT_NE(allocator, nullptr);
    ASSERT_TRUE(mf_helper_init(allocator, toDispatcher, nullptr));
    media_diagnostics_set(7701, MEDIA_DIAG_PACKET_LOSS, 4, 0, 60000);
    media_diagnostics_set(7702, MEDIA_DIAG_PACKET_LOSS, 9, 100, 60000);
    media_diagnostics_set(7701, MEDIA_DIAG_CAMERA_MUTED, 2, 0, 60000);
    GlobalReports& reports = globalReports();
    bool arrived = TestSupport::waitFor(
        [&] {
            std::lock_guard<std::mutex> hold(reports.mutex);
            return reports.highest.words[kDiagPacketLoss] != 0 &&
                   reports.highest.words[kDiagCameraMuted] != 0;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(arrived);
    std::lock_guard<std::mutex> hold(reports.mutex);
    EXPECT_EQ(reports.highest.words[kDiagPacketLoss], 4u);  // the 100 % line is not counted
    EXPECT_EQ(reports.highest.words[kDiagCameraMuted], 2u);
    EXPECT_NE(reports.diagnosticsText.find("7702 "), std::string::npos);
    EXPECT_EQ(reports.diagnosticsText.rfind("MediaDiagnostics", 0), std::string::npos);
}

}  // namespace
}  // namespace Media
}  // namespace ClientCore
