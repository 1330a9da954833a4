// The two-phase searches of the management server: the conference URI
// lookup ("uriLookup": which configured conference answers to an address or
// meeting id) and the directory search ("directorySearch"). The request IQ
// is answered at once with a session GUID ("lookingUp", "searching"); the
// findings come later as IQs of the server's own ("uriLookupResult", one or
// more "directoryResults" batches), which the management message handler of
// client_core/vn_control hands to the waiting lookup by that GUID and only
// from the bridge the request went to. A search whose findings cannot
// come any more ends with its failure report (uriLookupFailed,
// searchComplete with false): when its stream goes down, or when nothing
// has come for kSecondPhaseTimeoutMs (message_handlers.h).
//
// Ownership: a started lookup belongs to this module until it reports its
// end or is cancelled; the caller's handler is not owned and must outlive
// the lookup (up to its last report or the return of the cancel).
//
// Threads: start and cancel on the caller's thread (the GUI thread); the
// reports on the XMPP receive thread (time-outs on the housekeeping thread
// or on the second-phase sweeper),
// made with the module's lock of that kind held: a handler must not start
// or cancel a search of the same kind from inside a report. After a cancel
// has returned no report follows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/vn_management_client_messages/lookup_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace VnControl {

class ConferenceUriLookupResponseHandler {
public:
    virtual ~ConferenceUriLookupResponseHandler() = default;
    virtual void uriLookupSucceeded(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& result) = 0;
    virtual void uriLookupFailed() = 0;
};

class CorporateDirectoryLookupResponseHandler {
public:
    virtual ~CorporateDirectoryLookupResponseHandler() = default;
    virtual void entryReceived(
        uint32_t callerValue, const VnManagementClientMessages::DirectoryServiceRecord& record) = 0;
    // A batch ended and more follow.
    virtual void partialResults(uint32_t callerValue) { (void)callerValue; }
    // The last report of a search; moreRecords: the directory holds more
    // than it sent (false also when the search failed).
    virtual void searchComplete(uint32_t callerValue, bool moreRecords) = 0;
};

class ConferenceUriLookup;
class CorporateDirectoryLookup;

// Longest term sent; longer texts are cut.
constexpr size_t kLookupTermMax = 99;
// The most entries one directory search reports, over all its batches. A
// server that sends more has the rest dropped (one log line); the search
// then ends with the batch that reached the bound, reporting moreRecords.
constexpr size_t kMaxDirectoryEntries = 500;

// type: VnManagementClientMessages::UriLookupType (0 all, 1 URI, 2 meeting
// id). Null, reporting nothing, when the request could not be sent.
ConferenceUriLookup* startConferenceUriLookup(const char* term, uint32_t type,
                                              ConferenceUriLookupResponseHandler* handler,
                                              ::Xmpp::CommonInterface* xmpp,
                                              const char* managementServer);
// No report follows; a lookup that already ended is left alone.
void cancelConferenceUriLookup(ConferenceUriLookup* lookup);

CorporateDirectoryLookup* startDirectorySearch(const char* text, uint32_t callerValue,
                                               CorporateDirectoryLookupResponseHandler* handler,
                                               ::Xmpp::CommonInterface* xmpp,
                                               const char* managementServer);
void cancelDirectorySearch(CorporateDirectoryLookup* search);

// Lookups and searches still waiting (for tests and diagnostics).
size_t pendingConferenceUriLookups();
size_t pendingDirectorySearches();

}  // namespace VnControl
}  // namespace ClientCore
