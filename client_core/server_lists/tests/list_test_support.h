// Shared pieces of the list tests: a fake stream that knows its account's
// bare JID, item delivery from a chosen sender, GUID helpers and the
// namespace texts the items are written in.
#pragma once

#include <string>

#include "common/vn_random/vn_guid.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ServerListsTest {

// The account's bare JID as the stream reports it.
constexpr const char* kOwnJid = "Alice@Example.test";

class OwnStream : public XmppTesting::FakeStream {
public:
    size_t getBareJid(char* buffer, size_t size) override;
};

// itemStart from `from`, then the payload through a parser (endDocument at
// its end); with cut < payload size only that many bytes and parseAborted.
// False when the payload is not well-formed.
bool deliverFrom(XmppTesting::Subscription& s, const std::string& from, const std::string& payload,
                 size_t cut = std::string::npos);

// "0000000X-0000-4000-8000-000000000000" with X the hex digit n: the GUIDs
// sort by n.
std::string guidText(unsigned n);
vn_guid guidOf(const std::string& text);
std::string textOf(const vn_guid& guid);

}  // namespace ServerListsTest
