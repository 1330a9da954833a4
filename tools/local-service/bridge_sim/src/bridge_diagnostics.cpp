// The simulated service's diagnostics request: the client's report is
// noted whole (the tests read what reached the service) and answered with a
// short text of the service's own.
#include <string>

#include "protocols/vn_control_messages/diagnostics_messages.h"
#include "tools/local-service/bridge_sim/src/bridge_implementation.h"

namespace BridgeSim {

namespace {

// Collects one diagnostics request's text (receive thread).
class DiagnosticsReader : public VnControlMessages::DiagnosticsRequestReader {
public:
    void requestStarted(bool*) override {
        m_text.clear();
        m_complete = false;
    }
    void requestText(const char* text, size_t length) override {
        if (m_text.size() + length <= kMaxText) m_text.append(text, length);
    }
    void requestComplete() override { m_complete = true; }
    void requestAborted() override { m_complete = false; }
    bool take(std::string* text) {
        *text = m_text;
        m_text.clear();
        const bool ok = m_complete;
        m_complete = false;
        return ok;
    }

private:
    static constexpr size_t kMaxText = 4 * 1024 * 1024;
    std::string m_text;
    bool m_complete = false;
};

}  // namespace

void Bridge::Implementation::addDiagnosticsRequests() {
    route<DiagnosticsReader>(
        "diagnostics", VnControlMessages::isDiagnostics,
        [this](const ScenarioUser&, const std::string& f) {
            std::string text;
            if (!readerOf<DiagnosticsReader>("diagnostics").take(&text)) return malformed();
            // The blocks in the order they came, then the text itself.
            std::string blocks;
            size_t at = 0;
            while ((at = text.find("=== ", at)) != std::string::npos) {
                const size_t end = text.find(" ==", at + 4);
                if (end == std::string::npos) break;
                if (text.compare(at + 4, 4, "End ") != 0)
                    blocks += (blocks.empty() ? "" : ", ") + text.substr(at + 4, end - at - 4);
                at = end;
            }
            note("diagnostics from " + f + ": " + std::to_string(text.size()) +
                 " bytes; blocks: " + blocks);
            note("diagnostics text: " + text);
            const std::string answer =
                "Call bridge simulator: " + std::to_string(text.size()) + " bytes received\n";
            return result([&](TextWriter& w) {
                VnControlMessages::writeDiagnosticsRequest(w, answer.data(), answer.size());
            });
        });
}

}  // namespace BridgeSim
