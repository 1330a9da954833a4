// Client-side requesters for tests: a requester derives from a message
// module's response handler, reads the handler's result in responseComplete,
// hands it to an Outcome that the test waits on, and deletes itself, as the
// client session layer's requesters do. The Outcome is shared, so a request
// that completes after the test stopped waiting touches nothing freed.
//
// Threads: responseComplete on the receive or housekeeping thread; wait and
// the reads after it on the test thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnInterop {

// For handlers whose answer carries no data.
struct NoData {};

template <class Result>
class Outcome {
public:
    // Called once by the requester.
    void complete(uint32_t code, const Result& result) {
        {
            VnStdLock lock(m_mutex);
            m_code = code;
            m_result = result;
            m_done = true;
        }
        m_changed.notify_all();
    }
    // True when the request completed within the time.
    bool wait(int timeoutMs = 20000) {
        VnStdUniqueLock lock(m_mutex);
        // The wait holds m_mutex whenever it asks.
        return m_changed.wait_for(lock.native(), std::chrono::milliseconds(timeoutMs),
                                  [this]() VN_NO_THREAD_SAFETY_ANALYSIS { return m_done; });
    }
    // After wait() returned true.
    uint32_t code() {
        VnStdLock lock(m_mutex);
        return m_code;
    }
    Result result() {
        VnStdLock lock(m_mutex);
        return m_result;
    }

private:
    VnStdMutex m_mutex;
    std::condition_variable m_changed;
    bool m_done VN_GUARDED_BY(m_mutex) = false;
    uint32_t m_code VN_GUARDED_BY(m_mutex) = 0;
    Result m_result VN_GUARDED_BY(m_mutex){};
};

template <class Handler, class Result>
class Requester final : public Handler {
public:
    explicit Requester(std::shared_ptr<Outcome<Result>> outcome) : m_outcome(std::move(outcome)) {}

    void responseComplete() override {
        Result result{};
        uint32_t code = read(static_cast<const Handler&>(*this), &result, 0);
        m_outcome->complete(code, result);
        delete this;
    }

private:
    // Handlers with getResult(Result*) give the record and the code; the
    // others the code alone.
    template <class H>
    static auto read(const H& handler, Result* out, int) -> decltype(handler.getResult(out)) {
        return handler.getResult(out);
    }
    template <class H>
    static uint32_t read(const H& handler, Result*, long) {
        return handler.errorCode();
    }

    std::shared_ptr<Outcome<Result>> m_outcome;
};

// Composes nothing itself: sends the composed payload as sendRequest does and
// deletes the requester when the send fails. Returns the outcome to wait on,
// or null (with *error set) when nothing was sent.
template <class Handler, class Result, uint32_t N>
std::shared_ptr<Outcome<Result>> request(Xmpp::CommonInterface& xmpp, const std::string& to,
                                         uint32_t iqType,
                                         const VnMessages::RequestBuffer<N>& payload,
                                         const char* element, int* error = nullptr) {
    auto outcome = std::make_shared<Outcome<Result>>();
    auto* requester = new Requester<Handler, Result>(outcome);
    int sent =
        VnMessages::sendRequest(xmpp, to.data(), to.size(), iqType, payload, element, requester);
    if (error) *error = sent;
    if (sent != VnMessages::VNMSG_OK) {
        delete requester;
        return nullptr;
    }
    return outcome;
}

}  // namespace VnInterop
