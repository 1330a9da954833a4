// Xmpp::SocketNetwork's sending thread: writes what the send queue holds,
// in batches, deflated once compression is on (the class:
// socket_network_internal.h).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/network_socket/network_socket.h"
#include "common/network_socket/tls/network_socket_tls.h"
#include "common/text_utils/vn_printf.h"
#include "common/vn_environment/memory_allocator_interface.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_environment/vn_environment.h"
#include "common/vn_random/vn_random.h"
#include "common/vn_ssl/vn_ssl.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/annotations/thread_annotations.h"
#include "platform/ip_address/ip_address.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/socket/src/connector.h"
#include "protocols/xmpp/socket/src/zlib_stream.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/send_queue.h"
#include "protocols/xmpp/src/xmpp_util.h"

#include "protocols/xmpp/socket/src/socket_network_internal.h"

namespace Xmpp {

// ---- sending thread ----

void SocketNetwork::wakeSender() {
    Guard lock(m_mutex);
    // Already told and not yet awake: it takes everything queued when it
    // runs, this message included, so no second wake-up (a system call when
    // the thread waits) per message queued in a burst.
    if (m_wake) return;
    // Cleared by sendThread under this same mutex before it drains, so a message queued while a
    // drain is running sets it again and gets another pass.
    m_wake = true;
    m_changed.notify_all();
}

void SocketNetwork::sendThread() {
    // Held through every decision in the loop and let go only inside the waits and around drain,
    // so the flags tested together belong to one moment.
    VnStdUniqueLock holder(m_mutex);
    Hold& lock = holder.native();
    m_senderId = std::this_thread::get_id();
    for (;;) {
        auto ready = [&]() VN_REQUIRES(m_mutex) { return m_wake || m_destroying || m_failed; };
        if (m_upgrading && !m_handshakeTimedOut) {
            // The wait gives false only when the deadline has passed with nothing else to do. The
            // upgrade is tested again because the mutex was free during the wait and the handshake
            // may have ended meanwhile.
            if (!m_changed.wait_until(lock, m_handshakeDeadline, ready) && m_upgrading &&
                !m_handshakeTimedOut) {
                // Set before the loop comes round, so the next pass takes the untimed wait instead
                // of hitting the expired deadline again and again.
                m_handshakeTimedOut = true;
                m_upgrading->shutdown();
            }
            if (!ready()) continue;
        } else {
            // An upgrade starting is news too: its deadline is watched above.
            m_changed.wait(lock, [&]() VN_REQUIRES(m_mutex) {
                return ready() || (m_upgrading && !m_handshakeTimedOut);
            });
            // Woken only because an upgrade began: go round again to wait with its deadline.
            if (!ready()) continue;
        }
        // Cleared before the queue is read, not after; clearing it after the drain could lose a
        // wake-up for a message queued in between.
        m_wake = false;
        if (m_destroying || m_failed) {
            // A connection closing in good order gets one last drain. It is skipped on destruction
            // and during a pending TLS upgrade, when this thread must not write to the socket.
            if (m_flushThenClose && !m_destroying && m_socket && !m_tlsPending) {
                NetworkSocket* socket = m_socket;
                // Marks the socket as in use while the mutex is free, since drain works on the
                // copied pointer.
                m_senderBusy = true;
                lock.unlock();
                drain(socket, true);
                lock.lock();
                m_senderBusy = false;
            }
            if (m_socket && m_failed) m_socket->shutdown();
            m_flushed = true;
            break;
        }
        // The records stay queued. The wake-up has been used up, so a new one is needed before
        // they are looked at again.
        if (m_tlsPending || !m_socket) continue;
        NetworkSocket* socket = m_socket;
        m_senderBusy = true;
        lock.unlock();
        drain(socket, false);
        lock.lock();
        m_senderBusy = false;
        m_changed.notify_all();
    }
    m_sending = false;
    m_senderId = std::thread::id();
    // Whichever of the two threads ends last closes the connection's books.
    if (!m_receiving) endOfConnectionLocked();
    // Decided under the lock and kept in a local: once the mutex is free, no member may be read.
    // The unlock comes before the delete because the mutex is itself a member.
    bool destroy = m_released && !m_receiving;
    m_changed.notify_all();
    lock.unlock();
    if (destroy) delete this;
}

// Returns false only when deflating or writing failed; true means the queue ran dry, the stream
// could not be entered, or the caller should look at its flags again.
bool SocketNetwork::drain(NetworkSocket* socket, bool whileFailed) {
    for (;;) {
        // Everything that may go now leaves in one write: a message written
        // in pieces is one system call and one TLS record, not one per piece.
        m_batch.clear();
        m_batchWire.clear();
        size_t wireAtStart = 0;
        // Tested before a record is taken, so the last one may carry the batch past kBatchBytes;
        // records are not split.
        while (m_batchWire.size() < kBatchBytes) {
            bool compress = false;
            PendingRecord* record = m_queue.take(&compress);
            if (!record) break;
            // Listed before it is deflated, so a record that fails to deflate is put back with the
            // rest.
            m_batch.push_back(Batched{record, 0});
            if (!compress) {
                m_batchWire.append(record->text, record->length);
            } else {
                size_t produced = 0;
                bool ok = m_zlib.deflate(
                    record->text, record->length, record->flush,
                    [&](const unsigned char* piece, size_t have) {
                        m_batchWire.append(reinterpret_cast<const char*>(piece), have);
                        return true;
                    },
                    &produced);
                if (!ok) {
                    // Marks the failure. Only the last entry can carry it, because the loop ends
                    // here.
                    m_batch.back().wire = static_cast<size_t>(-1);
                    break;
                }
            }
            // The record's share of the batch: if the first adds 120 bytes and the second brings
            // the total to 200, their shares are 120 and 80.
            m_batch.back().wire = m_batchWire.size() - wireAtStart;
            wireAtStart = m_batchWire.size();
        }
        if (m_batch.empty()) return true;
        if (!enterStream(false)) {
            for (size_t i = m_batch.size(); i > 0; --i) m_queue.putBack(m_batch[i - 1].record);
            return true;
        }
        bool deflated = m_batch.back().wire != static_cast<size_t>(-1);
        int result = -1;
        // Deflating without a flush may yield no bytes yet. That counts as a success of 0 bytes,
        // which equals the empty batch's size below.
        if (deflated && !m_batchWire.empty())
            result = socket->send(m_batchWire.data(), static_cast<int>(m_batchWire.size()));
        else if (deflated)
            result = 0;
        // A short write fails like an error does: the batch counts as sent only when all its bytes
        // went.
        if (!deflated || result != static_cast<int>(m_batchWire.size())) {
            if (NetworkLogger* logger = m_stream->networkLogger())
                logger->log("XMPP socket write failure at %llu %d",
                            static_cast<unsigned long long>(vn_clock_ms_since_start()), result);
            leaveStream(false);
            for (size_t i = m_batch.size(); i > 0; --i) m_queue.putBack(m_batch[i - 1].record);
            wipeBatch();
            return false;
        }
        NetworkLogger* logger = m_stream->networkLogger();
        for (const Batched& b : m_batch) {
            if (logger) logger->sent(b.record->text, b.record->length, b.wire);
            // Checked after the write, so an invalid stanza is reported but not held back.
            if (!m_queue.checkOutgoing(b.record))
                m_stream->reportInvalidStanza(m_queue.checkedText());
        }
        leaveStream(false);
        for (const Batched& b : m_batch) m_queue.finish(b.record);
        wipeBatch();
        // With m_failed already set, the test below would end the last flush after one batch.
        if (whileFailed) continue;
        // A TLS upgrade waits for this thread to let go of the socket.
        Guard lock(m_mutex);
        if (m_tlsPending || m_failed) return true;
    }
}

bool SocketNetwork::enableCompression() {
    bool on = m_zlib.start();
    // The queue is told the result either way, and only after the streams exist, since drain
    // deflates whatever the queue marks for it.
    m_queue.setCompressing(on);
    return on;
}

}  // namespace Xmpp
