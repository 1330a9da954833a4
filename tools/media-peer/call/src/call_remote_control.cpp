// Remote control of peer a's content by peer b (--remote-control yes).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "client_core/media/video/rx_video.h"
#include "client_core/media/video/tx_video.h"
#include "tools/media-peer/call/src/call_internal.h"

namespace MediaPeer {

using namespace ClientCore::Media;

namespace {

// Remote control of peer a's content by peer b, in steps each peer marks
// with a file in the shared folder: a grants, b points at kGranted until a
// revokes, then b points at kRevoked; a reports where its pointer was after
// each step. Everything waits on the other peer's step (20 s at most).
constexpr uint32_t kControlKey = 0x1D0C0DE5;
constexpr int kGrantedX = 120, kGrantedY = 90, kRevokedX = 200, kRevokedY = 150;

bool stepDone(const CallOptions& o, const char* name) {
    return std::ifstream(o.out + "/" + name).good();
}

void markStep(const CallOptions& o, const char* name) {
    std::ofstream(o.out + "/" + name) << "done\n";
}

// The content leg's halves, or its media bases.
TxMedia* contentTx(Leg& content) {
    if (content.videoHalves) return content.videoHalves->tx();
    return content.tx.get();
}

RxMedia* contentRx(Leg& content) {
    if (content.videoHalves) return content.videoHalves->rx();
    return content.rx.get();
}

void pointAt(Leg& content, int x, int y) {
    RemoteControl::RemoteInputEvent event{};
    RemoteControl::RemoteInputPointer* p = RemoteControl::input_event_init_kind0(&event);
    p->flags = 0;
    p->x = static_cast<uint16_t>(x);
    p->y = static_cast<uint16_t>(y);
    if (RxMedia* rx = contentRx(content)) rx->sendRemoteInput(event);
}

}  // namespace

void controlContent(Leg& content, const CallOptions& o, RemotePointer* pointer) {
    TxMedia* tx = contentTx(content);
    if (!pointer || !tx) {
        markStep(o, "a.no-control");
        return;
    }
    // The transmit half injects through the display's input itself (into
    // the shared window); the bases' stand-in moves this pointer.
    if (content.tx) content.tx->setPointer(pointer);
    tx->setRemoteInputKey(kControlKey);
    markStep(o, "a.granted");
    int x = -1, y = -1;
    // The display maps the normalised position back to within a pixel.
    waitFor(
        [&] {
            return pointer->position(&x, &y) && std::abs(x - kGrantedX) <= 1 &&
                   std::abs(y - kGrantedY) <= 1;
        },
        20);
    std::printf("pointer granted-at %d %d\n", x, y);
    tx->clearRemoteInputKey();
    markStep(o, "a.revoked");
    waitFor([&] { return stepDone(o, "b.pointed-revoked"); }, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pointer->position(&x, &y);
    std::printf("pointer revoked-at %d %d injected %u\n", x, y, pointer->injected());
}

void pointAtContent(Leg& content, const CallOptions& o) {
    RxMedia* rx = contentRx(content);
    if (!rx) return;
    rx->setRemoteInputKey(kControlKey);
    if (!waitFor([&] { return stepDone(o, "a.granted") || stepDone(o, "a.no-control"); }, 20) ||
        stepDone(o, "a.no-control"))
        return;
    waitFor(
        [&] {
            pointAt(content, kGrantedX, kGrantedY);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return stepDone(o, "a.revoked");
        },
        20);
    for (int i = 0; i < 10; ++i) {
        pointAt(content, kRevokedX, kRevokedY);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    markStep(o, "b.pointed-revoked");
}

}  // namespace MediaPeer
