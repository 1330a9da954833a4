// What an RTP session calls on the objects that hang on it, and what it needs
// of the media layer around it. The session owns none of the stream media
// (their owners enter and remove them under "mediaMutex"); it owns the keying
// and the bandwidth probe that its hooks make, and destroys them last.
//
// Threads: RtpRxStreamMedia::packetArrived, RtpTxStreamMedia::remoteInputPacket,
// RtpSessionKeying::dtlsReceived and RtpBandwidthProbe::probeReceived run on
// the session's receive threads with "mediaMutex" held; the RTCP events on
// the control receive thread (the same); sendControl(text) on the ICE threads
// (after completion) or the restart caller; writeDump under "mediaMutex".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/network_interface/network_interface.h"
#include "common/vn_random/vn_guid.h"
#include "media/media_framework/media_framework.h"
#include "protocols/rtcp/rtcp_parser.h"

class TextWriter;
struct CryptoAttribute;
struct MediaDescription;

namespace ClientCore {
namespace Media {

class RtpSessionImplementation;
class RtpSessionKeyingEngine;
struct TurnCredentials;

// One received stream's media object.
class RtpRxStreamMedia {
public:
    virtual ~RtpRxStreamMedia() = default;
    // A received RTP packet (or FEC-prefixed datagram) of this stream; answers
    // the framework object that must get it (0: none, the packet is consumed).
    virtual mf_object_handle_t packetArrived(const uint8_t* data, size_t length) = 0;
    virtual void senderReportReceived(const rtcp_sender_info& info) { (void)info; }
    // Lip-sync data of the call's other RTP session.
    virtual void lipSyncLink(const uint8_t* data, uint32_t length) {
        (void)data;
        (void)length;
    }
    // The keys changed: program the decoder from the keying's choice.
    virtual void programKeys() {}
    // The session's local or remote media description (null: none); the
    // session programs the keys afterwards.
    virtual void setLocalMediaDescription(const MediaDescription* description) {
        (void)description;
    }
    virtual void setRemoteMediaDescription(const MediaDescription* description) {
        (void)description;
    }
};

// One transmitted stream's media object.
class RtpTxStreamMedia {
public:
    virtual ~RtpTxStreamMedia() = default;
    // Whether it counts as an active transmitter (dump, transmit share).
    virtual bool isActive() const { return true; }
    // An RTP packet carrying this stream's remote-input key: the object strips
    // the header, authenticates and decodes it (the session checked nothing
    // but the key and, once it has one, the sender).
    virtual void remoteInputPacket(const uint8_t* packet, size_t length) {
        (void)packet;
        (void)length;
    }
    // A FIR, PLI or SLI for this stream.
    virtual void refreshRequested() {}
    // Application-layer feedback for this stream's encoder ("vn_media_control").
    virtual void applicationFeedback(const uint8_t* data, size_t length) {
        (void)data;
        (void)length;
    }
    virtual void reportBlockReceived(const rtcp_report_block& block) { (void)block; }
    // The far end's REMB or TMMBR naming this stream: the most it takes, in
    // bits per second.
    virtual void bandwidthLimitReceived(uint32_t bitsPerSecond) { (void)bitsPerSecond; }
    // A control text for its encoder ("turn_data\nchannel_number %u",
    // "rtp_configure\nssrc %x\n"); ignored without an encoder.
    virtual void sendControl(const char* text) { (void)text; }
    // The transmit limit changed: re-evaluate the send settings.
    virtual void configureEncoders() {}
    // The keys changed: program the encoder from the keying's choice.
    virtual void programKeys() {}
    // ICE and keying are done: the transmitter may start.
    virtual void transportReady() {}
    // The session's remote media description (null: none).
    virtual void setRemoteMediaDescription(const MediaDescription* description) {
        (void)description;
    }
};

// DTLS-SRTP or SDES keying of one session (made by RtpSessionHooks::makeKeying).
class RtpSessionKeying {
public:
    virtual ~RtpSessionKeying() = default;
    // A DTLS record that passed the sender check, on the media (isMedia) or
    // the control socket.
    virtual void dtlsReceived(bool isMedia, const uint8_t* data, size_t length) = 0;
    // The remote transport address was configured (ICE completion or a
    // description without candidates): start DTLS when due.
    virtual void transportReady() = 0;
    // The DTLS lines of the session's dump (never key material).
    virtual void writeDump(TextWriter* writer) = 0;
    // The engine behind it (descriptions, crypto choice), when there is one.
    virtual RtpSessionKeyingEngine* engine() { return nullptr; }
    // Security was asked for: then none of the session's own RTP or RTCP
    // leaves before keysIn() (nothing in the clear, ever).
    virtual bool securityRequired() { return false; }
    // The transport is configured and the media keys are known.
    virtual bool keysIn() { return true; }
};

// Bandwidth probing of one session (made by RtpSessionHooks::makeBandwidthProbe).
class RtpBandwidthProbe {
public:
    virtual ~RtpBandwidthProbe() = default;
    // The payload type local probes arrive with (255: none).
    virtual uint8_t localProbePayloadType() const = 0;
    // A whole received probe packet (SRTP, the RTP header in the clear).
    virtual void probeReceived(const uint8_t* packet, size_t length) = 0;
    // The descriptions' "X-BW" payload types (255: none); the first valid
    // remote one starts probing.
    virtual void setLocalPayloadType(uint8_t payloadType) { (void)payloadType; }
    virtual void setRemotePayloadType(uint8_t payloadType) { (void)payloadType; }
    // The session's side-channel keys (null: none; probes neither leave nor
    // count).
    virtual void setKeys(const CryptoAttribute* transmit, const CryptoAttribute* receive) {
        (void)transmit;
        (void)receive;
    }
    // For the dump: estimate (bit/s) and number of estimates.
    virtual void estimate(uint32_t* bitsPerSecond, int32_t* count) const = 0;
    // The packet size the path carries as the estimator found it (the
    // largest probe that came through; 0 before the first estimate).
    virtual uint32_t packetSize() const { return 0; }
};

// One usable local address as the session sees it, with the TURN server its
// chooser names best (hasTurnServer false: none).
struct RtpLocalInterface {
    vn_local_address address;
    bool hasTurnServer = false;
    vn_guid turnServer{};
    IpAddress turnServerAddress{};
    uint16_t turnServerPort = 0;
    bool preferred = false;
};

// The media layer as the session uses it; defaultRtpSessionEnvironment() is
// the process-wide one, tests give their own. Any thread.
class RtpSessionEnvironment {
public:
    virtual ~RtpSessionEnvironment() = default;
    // At most maximum entries; answers how many.
    virtual uint32_t localInterfaces(RtpLocalInterface* out, uint32_t maximum) = 0;
    virtual bool turnCredentials(const vn_guid& server, TurnCredentials* out) = 0;
    virtual void lockMedia() = 0;
    virtual void unlockMedia() = 0;
    virtual void registerSession(RtpSessionImplementation* session) = 0;
    virtual void unregisterSession(RtpSessionImplementation* session) = 0;
};

// What a session is given beside its creation record; every member optional.
struct RtpSessionHooks {
    RtpSessionEnvironment* environment = nullptr;  // null: the process-wide one
    std::function<std::unique_ptr<RtpSessionKeying>(RtpSessionImplementation&)> makeKeying;
    std::function<std::unique_ptr<RtpBandwidthProbe>(RtpSessionImplementation&)> makeBandwidthProbe;
};

}  // namespace Media
}  // namespace ClientCore
