// The program's side of its one XMPP client: the event handler the stream
// reports to (it posts connection events to the UI event cannon) and the
// operations through which the widgets connect, sign out and query the
// stream.
//
// initialise runs once at start-up on the main thread; the other operations
// on the GUI thread, except isConnected/isConnecting and networkChanged,
// which any thread may call. The handler runs on the stream's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class TextWriter;
namespace Xmpp {
class ClientInterface;
}

namespace Desko {
namespace Xmpp {

// logFile: where the traffic log goes (the caller's stream pointer, which
// must live for the process), or null for none.
void initialise(FILE** logFile);
::Xmpp::ClientInterface* getClient();

// Refused (nothing changes) while an attempt is under way.
void connect(bool useStartTls);
void disconnect();
// Joins the threads of an ended connection (at the end of the process).
void waitUntilIdle();
bool isConnected();
bool isConnecting();

// The node part is escaped before it is set.
void setJid(const char* jid);
void setPassword(const char* password);
void setServerAddress(const char* host, uint16_t port);
// show: 1 xa, 2 away, 3 dnd, 4 none, 5 chat.
void setPresence(uint32_t show, const char* status);
size_t getBareJid(char* buffer, size_t size);
size_t ownJid(char* buffer, size_t size);
void certificateDecision(bool accept);
void dropNetwork();
void networkChanged();
void dumpConnectionState(TextWriter* writer);

}  // namespace Xmpp
}  // namespace Desko
