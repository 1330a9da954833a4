// One node's life on the local service's pubsub component, published by the
// service client and followed by a receiver on the client: a first item
// exists before the receiver subscribes (an addition from the stored
// items), a second item arrives live (an addition), the first is published
// again under its id (a change), the second is retracted (a removal) and the
// node is purged. Each step waits until the receiver logged what the step
// expects, so the whole log is compared in the order the steps happened.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"

namespace InteropTest {

struct PubSubStep {
    std::string itemId;                 // published or retracted
    std::string payload;                // published (empty: a retraction or the purge)
    std::vector<std::string> expected;  // what the receiver logs for it
};

struct PubSubScenario {
    std::string server;  // empty: the publisher's own account (both clients share it)
    std::string node;
    PubSubStep first;                     // stored before the subscription
    std::vector<std::string> subscribed;  // after the stored items (e.g. their end)
    PubSubStep second;                    // live addition
    PubSubStep change;                    // first's id again
    PubSubStep removal;                   // retraction of second's id
    PubSubStep purge;                     // the purge
    // When live items reach the receiver only some time after it subscribed
    // (interest the server learns asynchronously), warmUp makes sure they do
    // (true) before the live steps; what it causes is not compared.
    std::function<bool(Xmpp::PubSubSenderInterface&)> warmUp;
};

// Runs the scenario; subscribe(maximumItems) subscribes the receiver,
// unsubscribe ends it before the node is deleted. The log is the receiver's.
void runPubSubScenario(Xmpp::CommonInterface& publisher, Xmpp::CommonInterface& subscriber,
                       const PubSubScenario& scenario, const std::function<bool()>& subscribe,
                       const std::function<void()>& unsubscribe, VnInterop::EventLog& log);

// The text a writer produces, without gtest (callable on any thread).
template <typename F>
std::string text(F&& write) {
    FixedTextBuffer<32768> buffer;
    write(static_cast<TextWriter&>(buffer));
    return std::string(buffer.text(), buffer.usedLength()) + (buffer.truncated() ? "<CUT>" : "");
}

}  // namespace InteropTest
