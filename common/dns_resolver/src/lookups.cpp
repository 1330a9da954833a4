/*
 * Turns DNS answers into client calls for three kinds of lookup: addresses, SRV targets with their
 * addresses, and TXT values stored under a key. handleResponse and handleTimeout return true once
 * the client has had its closing lookupComplete or lookupFailed, and false while the lookup still
 * waits. Address and SRV lookups can send further queries through followUp, so they count the open
 * ones in m_outstanding; a TXT lookup ends with its first answer. Results are passed on as they
 * are found, so some may precede a lookupFailed. Handlers run under the resolver's m_mutex, so a
 * follow-up's answer is handled after the current handler returns.
 */
#include "common/dns_resolver/src/lookups.h"

#include <cstdio>
#include <cstring>

#include "common/dns_resolver/src/async_dns_resolver.h"

namespace Dns {

namespace {

// A CNAME chain longer than this is treated as a loop.
constexpr int kMaxFollowUps = 8;

// Accepts an address record when its data is exactly 4 or 16 bytes long; the setters get a bare
// pointer, so the length has to be settled here. On false, address is left untouched.
bool addressOf(const MessageReader& message, const Record& record, IpAddress* address) {
    if (record.type == TYPE_A && record.dataLength == 4) {
        ip_address_set_v4(address, message.data() + record.dataPosition);
        return true;
    }
    if (record.type == TYPE_AAAA && record.dataLength == 16) {
        ip_address_set_v6(address, message.data() + record.dataPosition);
        return true;
    }
    return false;
}

}  // namespace

// ---- addresses --------------------------------------------------------------

bool BoringOldLookup::finish() {
    // A parse failure in an earlier answer sticks: if one of two answers was bad, the lookup ends
    // in lookupFailed even when the last one was good.
    if (m_parseFailed) {
        m_client->lookupFailed();
    } else {
        m_client->lookupComplete();
    }
    return true;
}

bool BoringOldLookup::handleResponse(const uint8_t* data, size_t length) {
    // This answer is counted off before anything else, so the returns below see just the other
    // open queries; a follow-up that is sent adds one back.
    --m_outstanding;
    MessageReader message(data, length);
    size_t position = kHeaderLength;
    size_t questionName = 0;
    uint16_t questionType = 0;
    // An empty answer is a valid result without addresses, not a failure.
    if (message.answerCount() == 0) return m_outstanding <= 0 ? finish() : false;
    if (!message.readQuestion(&position, &questionName, &questionType) ||
        !message.validate(position)) {
        say("Bad parsing\n");
        m_parseFailed = true;
        return m_outstanding <= 0 ? finish() : false;
    }
    char current[kMaxNameText + 1];
    // readQuestion stepped over the name and validate began after it, so a bad pointer in the
    // question's name shows here first.
    if (!message.readName(questionName, current, sizeof current)) {
        say("Bad parsing\n");
        m_parseFailed = true;
        return m_outstanding <= 0 ? finish() : false;
    }
    // Starts true so that an answer with no matching record ends as complete; a CNAME clears it
    // and an address for its target sets it again.
    bool found = true;
    for (uint16_t i = 0; i < message.answerCount(); ++i) {
        Record record;
        if (!message.readRecord(&position, &record)) {
            say("Bad parsing\n");
            m_parseFailed = true;
            break;
        }
        // current is the name being looked for now. With "www CNAME host" and then "host A", the
        // first record turns current into host and the second is reported. An A record placed
        // before its CNAME is skipped, and the target is asked again below.
        if (!message.nameEquals(record.ownerPosition, current)) continue;
        IpAddress address;
        if (addressOf(message, record, &address)) {
            m_client->addressResult(address);
            found = true;
        } else if (record.type == TYPE_CNAME) {
            char target[kMaxNameText + 1];
            if (!message.readName(record.dataPosition, target, sizeof target)) {
                say("Bad parsing\n");
                m_parseFailed = true;
                break;
            }
            std::memcpy(current, target, sizeof current);
            found = false;
        }
    }
    // m_followUps counts rounds, not queries: an ANY question sends up to two queries here and
    // uses up one of the eight.
    if (!found && !m_parseFailed && m_followUps < kMaxFollowUps) {
        // The chain ended on a CNAME: ask its target again. ANY asks A and AAAA.
        ++m_followUps;
        if (questionType == TYPE_ANY) {
            if (m_resolver->followUp(this, current, TYPE_A, m_timeoutMs) >= 0) ++m_outstanding;
            if (m_resolver->followUp(this, current, TYPE_AAAA, m_timeoutMs) >= 0) ++m_outstanding;
        } else if (m_resolver->followUp(this, current, questionType, m_timeoutMs) >= 0) {
            ++m_outstanding;
        }
        if (m_outstanding <= 0) {
            m_client->lookupFailed();  // the target could not be asked
            return true;
        }
        return false;
    }
    if (!found && !m_parseFailed) m_parseFailed = true;  // CNAME loop
    return m_outstanding <= 0 ? finish() : false;
}

// One time-out ends the whole lookup, even with another query still open; SrvLookup waits for the
// rest instead.
bool BoringOldLookup::handleTimeout() {
    m_client->lookupFailed();
    return true;
}

// ---- SRV --------------------------------------------------------------------

void SrvLookup::addAddress(Target& target, const MessageReader& message, const Record& record) {
    IpAddress address;
    if (!addressOf(message, record, &address)) return;
    // A target keeps up to four addresses; further ones are dropped without an error.
    if (target.record.count < 4) target.record.addresses[target.record.count++] = address;
}

void SrvLookup::handleSrvAnswer(const MessageReader& message, size_t position,
                                size_t questionName) {
    // Authority records are walked too, though not used, because position must end at the first
    // additional record for the second loop.
    uint32_t records = uint32_t(message.answerCount()) + message.authorityCount();
    for (uint32_t i = 0; i < records; ++i) {
        Record record;
        if (!message.readRecord(&position, &record)) {
            say("Bad parsing\n");
            m_parseFailed = true;
            return;
        }
        if (i >= message.answerCount() || record.type != TYPE_SRV || m_targetCount >= 8) continue;
        if (!message.sameName(questionName, record.ownerPosition) || record.dataLength < 7)
            continue;
        Target& target = m_targets[m_targetCount];
        const uint8_t* rdata = message.data() + record.dataPosition;
        target = Target{};
        // The name follows six bytes of priority, weight and port. m_targetCount rises after the
        // name has been read, so a target with an unreadable name is not counted.
        if (!message.readName(record.dataPosition + 6, target.name, sizeof target.name)) {
            say("Bad parsing\n");
            m_parseFailed = true;
            return;
        }
        target.record.priority = readU16(rdata);
        target.record.weight = readU16(rdata + 2);
        target.record.port = readU16(rdata + 4);
        ++m_targetCount;
    }
    for (uint16_t i = 0; i < message.additionalCount(); ++i) {
        Record record;
        if (!message.readRecord(&position, &record)) break;  // the targets are asked below
        // m_kinds is a bit mask, 1 for A and 2 for AAAA; with 1, an AAAA record is ignored here.
        bool wanted = record.klass == 1 &&
                      ((record.type == TYPE_A && record.dataLength == 4 && (m_kinds & 1)) ||
                       (record.type == TYPE_AAAA && record.dataLength == 16 && (m_kinds & 2)));
        if (!wanted) continue;
        // The loop goes on after a match: two SRV records may name one host with different ports,
        // and both need its address.
        for (int t = 0; t < m_targetCount; ++t) {
            if (!message.nameEquals(record.ownerPosition, m_targets[t].name)) continue;
            m_targets[t].complete = true;
            addAddress(m_targets[t], message, record);
        }
    }
    for (int t = 0; t < m_targetCount; ++t) {
        Target& target = m_targets[t];
        // One address of a wanted kind is enough to complete a target: with m_kinds 3 and just an
        // A record supplied, no AAAA query is sent.
        if (target.complete) {
            m_client->srvResult(target.record);
            continue;
        }
        if (m_kinds & 1) {
            // The id ties the later answer to this target. The SRV query itself stays counted in
            // m_outstanding until answered() runs.
            target.aId = m_resolver->followUp(this, target.name, TYPE_A, m_timeoutMs);
            if (target.aId >= 0) ++m_outstanding;
        }
        if (m_kinds & 2) {
            target.aaaaId = m_resolver->followUp(this, target.name, TYPE_AAAA, m_timeoutMs);
            if (target.aaaaId >= 0) ++m_outstanding;
        }
        if (target.aId < 0 && target.aaaaId < 0) {
            // Nothing could be asked: report what is known (no address).
            target.complete = true;
            m_client->srvResult(target.record);
        }
    }
}

void SrvLookup::handleAddressAnswer(const MessageReader& message, size_t position,
                                    size_t questionName, uint16_t questionType) {
    int id = message.id();
    Target* target = nullptr;
    for (int t = 0; t < m_targetCount && !target; ++t) {
        // A cleared id is -1 and a message id lies between 0 and 65535, so the two cannot match.
        if (m_targets[t].aId == id || m_targets[t].aaaaId == id) target = &m_targets[t];
    }
    if (!target) return;
    if (questionType == TYPE_A && target->aId == id) target->aId = -1;
    if (questionType == TYPE_AAAA && target->aaaaId == id) target->aaaaId = -1;
    char current[kMaxNameText + 1];
    // The target's id is already cleared, so it no longer waits for this answer; answered()
    // reports it at the end if it has addresses.
    if (!message.readName(questionName, current, sizeof current)) {
        m_parseFailed = true;
        return;
    }
    for (uint16_t i = 0; i < message.answerCount(); ++i) {
        Record record;
        if (!message.readRecord(&position, &record)) {
            say("Bad parsing\n");
            m_parseFailed = true;
            break;
        }
        if (!message.nameEquals(record.ownerPosition, current)) continue;
        // The chain is followed inside this answer alone; if it ends on a CNAME, no new query is
        // sent and the target keeps the addresses it has.
        if (record.type == TYPE_CNAME) {
            char next[kMaxNameText + 1];
            if (message.readName(record.dataPosition, next, sizeof next))
                std::memcpy(current, next, sizeof current);
        } else {
            addAddress(*target, message, record);
        }
    }
    // After the A answer, a target whose aaaaId is still set is held back, so that one srvResult
    // can carry both kinds.
    if (!target->complete && target->aId < 0 && target->aaaaId < 0) {
        target->complete = true;
        m_client->srvResult(target->record);
    }
}

bool SrvLookup::answered() {
    // Counted off last, after follow-ups were added: from a count of 1, two follow-ups make 3 and
    // this leaves 2.
    if (--m_outstanding > 0) return false;
    if (m_parseFailed) {
        // Targets left incomplete are still reported with the addresses that did arrive, ahead of
        // the closing call.
        for (int t = 0; t < m_targetCount; ++t) {
            if (!m_targets[t].complete && m_targets[t].record.count > 0)
                m_client->srvResult(m_targets[t].record);
        }
        m_client->lookupFailed();
    } else {
        m_client->lookupComplete();
    }
    return true;
}

bool SrvLookup::handleResponse(const uint8_t* data, size_t length) {
    MessageReader message(data, length);
    size_t position = kHeaderLength;
    size_t questionName = 0;
    uint16_t questionType = 0;
    if (!message.readQuestion(&position, &questionName, &questionType) ||
        !message.validate(position)) {
        say("Bad parsing\n");
        m_parseFailed = true;
        // questionType stays 0 when the question itself was unreadable, so that case comes in here
        // too and is matched by id alone.
        if (questionType != TYPE_SRV) {
            // A damaged follow-up answer still answers its query.
            int id = message.id();
            for (int t = 0; t < m_targetCount; ++t) {
                if (m_targets[t].aId == id) m_targets[t].aId = -1;
                if (m_targets[t].aaaaId == id) m_targets[t].aaaaId = -1;
            }
        }
        return answered();
    }
    if (questionType == TYPE_SRV) {
        handleSrvAnswer(message, position, questionName);
    } else {
        handleAddressAnswer(message, position, questionName, questionType);
    }
    return answered();
}

bool SrvLookup::handleTimeout() {
    if (--m_outstanding > 0) return false;
    for (int t = 0; t < m_targetCount; ++t) {
        if (!m_targets[t].complete && m_targets[t].record.count > 0)
            m_client->srvResult(m_targets[t].record);
    }
    m_client->lookupFailed();
    return true;
}

// ---- TXT --------------------------------------------------------------------

TxtLookup::TxtLookup(DnsClient* client, AsyncDnsResolver*, const char* key) : m_client(client) {
    // key must not be null. A key too long for m_key is cut, and answers are compared with the cut
    // form.
    m_keyLength = std::strlen(key);
    if (m_keyLength >= sizeof m_key) m_keyLength = sizeof m_key - 1;
    std::memcpy(m_key, key, m_keyLength);
    m_key[m_keyLength] = '\0';
}

bool TxtLookup::handleResponse(const uint8_t* data, size_t length) {
    MessageReader message(data, length);
    if (message.answerCount() == 0) {
        say("No answers\n");
        m_client->lookupComplete();
        return true;
    }
    size_t position = kHeaderLength;
    size_t questionName = 0;
    uint16_t questionType = 0;
    if (!message.readQuestion(&position, &questionName, &questionType) ||
        !message.validate(position)) {
        say("Bad parsing\n");
        m_client->lookupFailed();
        return true;
    }
    bool failed = false;
    for (uint16_t i = 0; i < message.answerCount(); ++i) {
        Record record;
        if (!message.readRecord(&position, &record)) {
            say("Bad parsing\n");
            failed = true;
            break;
        }
        // The owner must be the question's own name, so a TXT record that belongs to a CNAME's
        // target is passed over.
        if (record.type != TYPE_TXT || !message.sameName(questionName, record.ownerPosition))
            continue;
        const uint8_t* rdata = message.data() + record.dataPosition;
        // Without data there is no length byte to read, and dataLength - 1u would wrap to a huge
        // number.
        if (record.dataLength == 0) continue;
        // Only the first character string counts: its own length byte bounds
        // it, and so does the record (a string claiming more is cut there).
        size_t stringLength = rdata[0];
        if (stringLength > record.dataLength - 1u) stringLength = record.dataLength - 1u;
        // The string must have room for the key and the "="; this also keeps the index on the next
        // line inside the data.
        if (stringLength < m_keyLength + 1) continue;
        bool match = rdata[1 + m_keyLength] == '=';
        for (size_t k = 0; match && k < m_keyLength; ++k) {
            match = asciiLower(static_cast<char>(rdata[1 + k])) == asciiLower(m_key[k]);
        }
        if (!match) continue;
        // For a length byte of 7, the text "key=val" and the key "key", the value starts at rdata
        // + 5 and is 7 - 3 - 1 = 3 bytes long. It points into the message and has no closing NUL.
        // "key=" gives length 0, and a second matching record makes a second call.
        m_client->txtResult(reinterpret_cast<const char*>(rdata + 2 + m_keyLength),
                            stringLength - m_keyLength - 1);
    }
    if (failed) {
        m_client->lookupFailed();
    } else {
        m_client->lookupComplete();
    }
    return true;
}

bool TxtLookup::handleTimeout() {
    m_client->lookupFailed();
    return true;
}

}  // namespace Dns
