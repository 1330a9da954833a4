// Makes the huddlet walls and the handler of the "messages" requests; the interfaces it shares with
// the user models are in client_core/session_api/huddlet_wall_interface.h.
#pragma once

#include <cstddef>

#include "client_core/session_api/huddlet_wall_interface.h"

namespace Xmpp {
class CommonInterface;
}  // namespace Xmpp

namespace ClientCore {
namespace VnControl {

// requestServer: where the requests go (the huddlet list's publisher);
// pubsubServer: the service that holds the board's node, the only sender
// whose items are taken (null or empty: the account's own server).
// noHistory: subscribe without asking for the latest items.
HuddletWallInterface* createHuddletWall(HuddletWallEventHandler* handler, const vn_guid& huddlet,
                                        ::Xmpp::CommonInterface* xmpp, const char* requestServer,
                                        const char* pubsubServer, bool noHistory, bool lowTraffic);

// The process-wide handler of the huddlet namespace's "messages" requests.
// register makes it (and the table of fetch sessions) and registers it on
// the stream; null on failure. unregister ends and deletes it; null is fine.
struct HuddletMessageHandlerRegistration;
HuddletMessageHandlerRegistration* registerHuddletMessageHandler(::Xmpp::CommonInterface* xmpp);
void unregisterHuddletMessageHandler(HuddletMessageHandlerRegistration* registration);

// The post text escaped for XML ('&', '<', '>', '"', '\'' as entities; NUL
// bytes dropped) and cut into pieces of at most pieceSize bytes (at least
// 8), each handed to piece(context, data, length) in order. A piece never
// ends inside an entity or inside a UTF-8 character, so each piece is
// well-formed text on its own. False as soon as piece refuses one.
typedef bool (*EscapedPieceFunction)(void* context, const char* data, size_t length);
bool writeEscapedPieces(const char* text, size_t length, size_t pieceSize,
                        EscapedPieceFunction piece, void* context);

}  // namespace VnControl
}  // namespace ClientCore
