/*
 * Trades one SDP offer for an answer over two named pipes in a folder. The offer is read up to a
 * lone dot and parsed, the endpoint answers it, and the answer goes back with its ICE passwords
 * restored. The pipes have to be made before the trade.
 */
#include "tools/local-service/bridge_sim/media/sdp_pipes.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "common/session_description/sdp.h"
#include "common/session_description/session_description.h"
#include "common/text_utils/text_writer.h"
#include "tools/local-service/bridge_sim/media/media_endpoint.h"

namespace BridgeSim {
namespace Media {

namespace {

class StringWriter final : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// Each masked password line gets its section's password back, in section
// order (a rejected section has none).
std::string sdpWithPasswords(const SessionDescription* description) {
    StringWriter writer;
    sdpWriteSession(&writer, description, SdpWriteOptions{0, 0, 0, 0, 0});
    static const std::string masked = "a=ice-pwd:********";
    std::string out;
    size_t at = 0;
    const MediaDescription* m = description->media;
    for (size_t found; m && (found = writer.text.find(masked, at)) != std::string::npos;) {
        while (m && m->port == 0) m = m->next;
        if (!m) break;
        out += writer.text.substr(at, found - at) + "a=ice-pwd:" + m->icePwd;
        at = found + masked.size();
        // Moves past the section just used, so the next masked line takes the next section's
        // password.
        m = m->next;
    }
    return out + writer.text.substr(at);
}

}  // namespace

bool makeSdpPipes(const std::string& folder) {
    // mkfifo fails on an existing path, so a second call for the same folder returns false.
    return mkfifo((folder + "/offer").c_str(), 0600) == 0 &&
           mkfifo((folder + "/answer").c_str(), 0600) == 0;
}

bool answerOverPipes(Endpoint& endpoint, const std::string& participant,
                     const std::string& folder) {
    // The participant opens both pipes before it writes its offer.
    std::ifstream in(folder + "/offer");
    // Opening a FIFO blocks until its other end is opened, so both sides must open the offer
    // before the answer.
    std::ofstream out(folder + "/answer");
    std::string text;
    for (std::string line; std::getline(in, line) && line != ".";) text += line + "\n";
    std::vector<char> scratch(65536);
    SdpParser parser(scratch.data(), scratch.size());
    if (!parser.feed(text.data(), text.size()) || !parser.finish()) return false;
    SessionDescription* offer = parser.take();
    if (!offer) return false;
    SessionDescription* answer = endpoint.answer(participant, offer);
    // Freed before the null check, so a refused offer is released too.
    SessionDescription::destroy(offer);
    if (!answer) return false;
    out << sdpWithPasswords(answer) << ".\n";
    SessionDescription::destroy(answer);
    // Flushed first, so a failed write of buffered text shows in the result.
    out.flush();
    return out.good();
}

}  // namespace Media
}  // namespace BridgeSim
