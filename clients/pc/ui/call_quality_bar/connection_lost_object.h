// Tries a dropped XMPP connection again with an exponential back-off: the
// first attempt 500 ms after it is made, then after every failed attempt
// 500, 1000, 2000 ... 64000 ms and from the ninth failure on 128000 ms; at
// once when a network interface comes or goes. Only one retry timer runs at
// a time. It lives from a disconnect that reports an error until the
// management server is found again or a disconnect reports none (the main
// window deletes it). GUI thread only.
#pragma once

#include <cstdint>

#include "clients/pc/ui/quality_warnings_interface.h"

namespace Desko {
namespace Ui {

// The connection it drives (the program's XMPP client by default).
class ConnectionServices {
public:
    virtual ~ConnectionServices() = default;
    virtual bool isConnecting() = 0;
    virtual void connect() = 0;
};

class ConnectionLostObject : public ReconnectInterface {
    Q_OBJECT

public:
    static constexpr int kFirstRetryMs = 500;
    static constexpr uint32_t kMaxDoublings = 8;

    // services: null for the program's; follows the event cannon's disconnects.
    explicit ConnectionLostObject(ConnectionServices* services = nullptr,
                                  QObject* parent = nullptr);
    ~ConnectionLostObject() override;

    // The running retry timer's delay, 0 when none runs.
    int retryDelayMs() const { return m_timer ? m_delayMs : 0; }
    uint32_t failures() const { return m_doublings; }

public slots:
    void connectionFailed(::Xmpp::DISCONNECT_REASON reason) override;
    void interfacesChanged() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void startRetryTimer(int delayMs);
    void stopRetryTimer();

    ConnectionServices* m_services;
    uint32_t m_doublings = 0;  // n: 0 to 8
    int m_timer = 0;
    int m_delayMs = 0;
};

}  // namespace Ui
}  // namespace Desko
