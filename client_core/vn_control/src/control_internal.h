// Module state shared by the files of the control module (not a public header).
#pragma once

#include <string>
#include <vector>

#include "client_core/vn_control/hello.h"

namespace ClientCore {
namespace VnControl {

// The forced call bridge ("" for none), the fallback ("" for none).
std::string forcedCallBridge();
std::string fallbackCallBridge();
// Replaces the last choice log whole.
void storeCallBridgeChoiceLog(const std::string& text);

// Marks of a pre-hello pass that decide the failure reason.
struct ChoiceMarks {
    bool noAnswer = false;  // some clientPreHello got no answer in time
    bool refused = false;   // some bridge answered choice "never"
};

// The choice itself: appends its reasoning, reports to handler, stores the log.
void chooseCallBridge(const std::vector<CallBridgeCandidate>& candidates, uint64_t startTime,
                      const ChoiceMarks& marks, PreHelloResponseEventHandler* handler);

}  // namespace VnControl
}  // namespace ClientCore
