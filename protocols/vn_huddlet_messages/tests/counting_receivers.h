// Receivers for the huddlet tests that count what a reader reports, keep the
// last message and allocate nothing in their callbacks (so that the reader
// itself is what an allocation count measures).
#pragma once

#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"

namespace TestHelpers {

struct CountingWall : VnHuddletMessages::HuddletWallReceiver {
    using HuddletWallReceiver::HuddletWallReceiver;
    CountingWall() : HuddletWallReceiver(vn_guid{}, nullptr, nullptr, false) {}
    void messageStart(const VnHuddletMessages::HuddletMessage& m) override {
        ++starts;
        last = m;
    }
    void messageText(const char*, int length) override { textLength += length; }
    void itemComplete() override { ++completes; }
    int starts = 0, textLength = 0, completes = 0;
    VnHuddletMessages::HuddletMessage last{};
};

struct CountingMessages : VnHuddletMessages::HuddletMessageGetResponseReader {
    void messagesStart(const VnHuddletMessages::HuddletMessageBatch&) override { ++batches; }
    void messageStart(const VnHuddletMessages::HuddletMessage&) override { ++starts; }
    void messageText(const char*, int) override {}
    void messageEnd() override { ++ends; }
    void endDocument() override { resetState(); }
    void parseAborted() override { resetState(); }
    int currentState() const { return state(); }
    int batches = 0, starts = 0, ends = 0;
};

}  // namespace TestHelpers
