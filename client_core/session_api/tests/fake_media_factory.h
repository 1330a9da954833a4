// A media factory for the tests of the media sessions and the call models:
// no media, only a log of what the session asked of each object, and the
// owners and handlers it was given so that a test can play the media layer.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/session_api/media_factory_interface.h"
#include "common/text_utils/text_writer.h"
#include "platform/annotations/annotated_mutex.h"

namespace MediaTesting {

// The shared log: one line per call, "<object> <operation>[ <value>]".
class CallLog {
public:
    // Each operation holds the lock for its whole body, so lines added from different threads stay
    // whole and keep one order.
    void add(const std::string& line) {
        VnStdLock hold(m_mutex);
        m_lines.push_back(line);
    }
    // Hands back a copy made under the lock, so a test can walk it while other threads go on
    // adding lines.
    std::vector<std::string> lines() const {
        VnStdLock hold(m_mutex);
        return m_lines;
    }
    void clear() {
        VnStdLock hold(m_mutex);
        m_lines.clear();
    }
    // Compares whole lines, value included: after "audioTx setSend 1" and "audioTx setSend 0",
    // asking for "audioTx setSend 1" gives 1, and "audioTx setSend" gives 0.
    size_t count(const std::string& line) const {
        VnStdLock hold(m_mutex);
        size_t n = 0;
        for (const std::string& l : m_lines) n += l == line;
        return n;
    }

private:
    // Mutable so that the const readers can take it too.
    mutable VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

// Joins text and value with one space; a bool comes out as 1 or 0, so setSend(true) on "audioTx"
// gives "audioTx setSend 1". The result is cut at 159 characters, and the value at the end would
// be lost first, so object names must stay short.
inline std::string withValue(const char* text, uint32_t value) {
    char line[160];
    std::snprintf(line, sizeof line, "%s %u", text, value);
    return line;
}

// Logs under its name and keeps the owner and parameters that createRtpSession stores after
// construction. A test reaches the session's callbacks through owner.
class FakeRtp : public ClientCore::Media::RtpSessionInterface {
public:
    // The log is borrowed and must outlive the object; the name is copied, so the caller's text
    // may be a temporary.
    FakeRtp(CallLog* log, const char* name) : m_log(log), m_name(name) {}
    void applyLipSyncData(const uint8_t*, uint32_t length) override {
        // Only the length is logged; the data is never read.
        m_log->add(withValue((m_name + " lipSync").c_str(), length));
    }
    CallLog* const m_log;
    const std::string m_name;
    ClientCore::Media::RtpSessionOwner* owner = nullptr;
    ClientCore::Media::RtpSessionParameters parameters;  // what it was made with
};

class FakeTxAudio : public ClientCore::Media::TxAudioInterface {
public:
    FakeTxAudio(CallLog* log, const char* name) : m_log(log), m_name(name) {}
    void setSend(bool send) override { m_log->add(withValue((m_name + " setSend").c_str(), send)); }
    void sendWithMultiplexId(uint32_t id) override {
        m_log->add(withValue((m_name + " sendWithMultiplexId").c_str(), id));
    }
    void setControlMuxId(uint32_t id) override {
        m_log->add(withValue((m_name + " setControlMuxId").c_str(), id));
    }
    void clearControlMuxId() override { m_log->add(m_name + " clearControlMuxId"); }
    bool getStatistics(ClientCore::Media::MediaStatistics* out) override {
        // Without statistics the call fails and leaves *out untouched. Neither outcome is logged,
        // so polling for statistics does not disturb a test's expected lines.
        if (!hasStatistics) return false;
        *out = statistics;
        return true;
    }
    bool hasStatistics = false;
    ClientCore::Media::MediaStatistics statistics;
    bool sendDtmf(const char* digits) override {
        // Logged before the answer is given, so digits refused through acceptDtmf still show up.
        // digits is appended as a C string and must not be null.
        m_log->add(m_name + " sendDtmf " + digits);
        return acceptDtmf;
    }
    bool acceptDtmf = true;
    bool sendShareSound() override {
        m_log->add(m_name + " sendShareSound");
        return true;
    }
    CallLog* const m_log;
    const std::string m_name;
};

// Works like the audio sender, with key frame requests and a second set of statistics added.
class FakeTxVideo : public ClientCore::Media::TxVideoInterface {
public:
    FakeTxVideo(CallLog* log, const char* name) : m_log(log), m_name(name) {}
    void setSend(bool send) override { m_log->add(withValue((m_name + " setSend").c_str(), send)); }
    void sendWithMultiplexId(uint32_t id) override {
        m_log->add(withValue((m_name + " sendWithMultiplexId").c_str(), id));
    }
    void setControlMuxId(uint32_t id) override {
        m_log->add(withValue((m_name + " setControlMuxId").c_str(), id));
    }
    void clearControlMuxId() override { m_log->add(m_name + " clearControlMuxId"); }
    void requestIntraFrame() override { m_log->add(m_name + " requestIntraFrame"); }
    bool getStatistics(ClientCore::Media::MediaStatistics* out) override {
        if (!hasStatistics) return false;
        *out = statistics;
        return true;
    }
    bool getVideoStatistics(ClientCore::Media::VideoStatistics* out) override {
        // One flag governs both kinds of statistics: a test that sets hasStatistics should fill in
        // video as well as statistics.
        if (!hasStatistics) return false;
        *out = video;
        return true;
    }
    bool hasStatistics = false;
    ClientCore::Media::MediaStatistics statistics;
    ClientCore::Media::VideoStatistics video;
    CallLog* const m_log;
    const std::string m_name;
};

// Serves as the receiver of both audio and video sessions; lockAudioRx hands it out through the
// narrower RxMediaInterface, so the video operations are out of an audio caller's sight.
class FakeRx : public ClientCore::Media::RxVideoInterface {
public:
    FakeRx(CallLog* log, const char* name) : m_log(log), m_name(name) {}
    void setMultiplexId(uint32_t id) override {
        m_log->add(withValue((m_name + " setMultiplexId").c_str(), id));
    }
    void stopReceiving() override { m_log->add(m_name + " stopReceiving"); }
    void setControlMuxId(uint32_t id) override {
        m_log->add(withValue((m_name + " setControlMuxId").c_str(), id));
    }
    void clearControlMuxId() override { m_log->add(m_name + " clearControlMuxId"); }
    void attachDisplay(const ClientCore::Media::RxVideoDisplay* display, uint32_t format) override {
        // Keeps the display of the latest call, so it is null again after a detach. The format is
        // logged either way: attaching with format 3 gives "mainVideoRx attach 3".
        attached = display;
        m_log->add(withValue((m_name + (display ? " attach" : " detach")).c_str(), format));
    }
    uint32_t query(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
        // The sum lets a test see that all four arguments arrived and that the answer came back:
        // 1, 2, 3, 4 gives 10. Nothing is logged.
        return a + b + c + d;
    }
    void control(uint32_t a, uint32_t b) override {
        // Both arguments are folded into one number, so control(2, 3) logs "control 5" after the
        // name.
        m_log->add(withValue((m_name + " control").c_str(), a + b));
    }
    void remoteInputEvent(const ClientCore::Media::RemoteInputEvent& event) override {
        m_log->add(withValue((m_name + " input").c_str(), event.code));
    }
    const ClientCore::Media::RxVideoDisplay* attached = nullptr;
    CallLog* const m_log;
    const std::string m_name;
};

class FakeAudioSession : public ClientCore::Media::AudioSessionInterface {
public:
    // Derives the names of both directions, "audio" giving "audioTx" and "audioRx". The joined
    // strings are temporaries, which works because the members copy them while being constructed.
    FakeAudioSession(CallLog* log, const char* name)
        : tx(log, (std::string(name) + "Tx").c_str()),
          rx(log, (std::string(name) + "Rx").c_str()) {}
    FakeTxAudio tx;
    FakeRx rx;
    // Null marks the content's sound stream; destroyAudioSession reads it again to choose the name
    // it logs, so a test should leave it as it was set.
    ClientCore::Media::AudioEventHandler* handler = nullptr;
};

class FakeVideoSession : public ClientCore::Media::VideoSessionInterface {
public:
    FakeVideoSession(CallLog* log, const char* name, uint32_t mediaHandle)
        : tx(log, (std::string(name) + "Tx").c_str()),
          rx(log, (std::string(name) + "Rx").c_str()),
          handle(mediaHandle) {}
    FakeTxVideo tx;
    FakeRx rx;
    const uint32_t handle;
    // This and directOutput are overwritten with the session's parameters right after
    // construction, so a test reads there what was asked for.
    bool sendContent = false;
    bool directOutput = true;
    ClientCore::Media::VideoEventHandler* handler = nullptr;
};

// The objects of one media session in the order the session makes them:
// audio RTP, audio session, video RTP, main video, extended video and, when
// asked for, the content sound's RTP session and audio session.
class FakeMediaFactory : public ClientCore::Media::MediaFactoryInterface {
public:
    // Every object made keeps a pointer to this log. It is declared before the vectors so that it
    // is destroyed after the objects in them.
    CallLog log;
    bool microphoneMuted = false;
    bool cameraMuted = false;
    // Media sections of every description made (2: one audio, one video).
    uint32_t descriptionMedia = 2;
    // Compared with the number of sessions in rtp: 0 fails the first, 1 lets one through and fails
    // the next. A failed call adds nothing to rtp, so later calls fail as well until the value is
    // changed; -1 never matches.
    int failRtpSessionAt = -1;  // the n-th RTP session made fails (0-based)

    // Destroying an object only logs it and lowers live; it stays in its vector until the factory
    // goes. Tests can therefore still inspect it afterwards, and indexes and pointers remain valid
    // as more objects are made.
    std::vector<std::unique_ptr<FakeRtp>> rtp;
    std::vector<std::unique_ptr<FakeAudioSession>> audio;
    std::vector<std::unique_ptr<FakeVideoSession>> video;
    int live = 0;   // objects made and not yet destroyed
    int locks = 0;  // lock operations not yet given back

    void getOfferOptions(bool* latch, bool* disableDtlsAes) override {
        *latch = false;
        *disableDtlsAes = false;
    }
    ClientCore::Media::RtpSessionInterface* createRtpSession(
        const ClientCore::Media::RtpSessionParameters& p, ClientCore::Media::RtpSessionOwner* owner,
        uintptr_t) override {
        // Leaves before anything is stored, so a failed creation does not count in live and needs
        // no destroy call.
        if (failRtpSessionAt == static_cast<int>(rtp.size())) return nullptr;
        // The name depends on p.video alone, so every session made without it logs as "audioRtp",
        // and two of them cannot be told apart in the log.
        rtp.push_back(std::make_unique<FakeRtp>(&log, p.video ? "videoRtp" : "audioRtp"));
        rtp.back()->owner = owner;
        rtp.back()->parameters = p;
        ++live;
        return rtp.back().get();
    }
    void destroyRtpSession(ClientCore::Media::RtpSessionInterface* s) override {
        // The casts here and below rely on the session passed in having been made by this factory.
        log.add(static_cast<FakeRtp*>(s)->m_name + " destroyed");
        --live;
    }
    void restartRtpSession(ClientCore::Media::RtpSessionInterface* s) override {
        log.add(static_cast<FakeRtp*>(s)->m_name + " restart");
    }
    void setTransmitBandwidth(ClientCore::Media::RtpSessionInterface* s, uint32_t bps) override {
        log.add(withValue((static_cast<FakeRtp*>(s)->m_name + " bandwidth").c_str(), bps));
    }
    ClientCore::Media::AudioSessionInterface* createAudioSession(
        ClientCore::Media::RtpSessionInterface*, ClientCore::Media::AudioEventHandler* handler,
        uintptr_t) override {
        // The content's sound stream is the one made without a handler.
        audio.push_back(
            std::make_unique<FakeAudioSession>(&log, handler ? "audio" : "contentAudio"));
        audio.back()->handler = handler;
        ++live;
        return audio.back().get();
    }
    void destroyAudioSession(ClientCore::Media::AudioSessionInterface* s) override {
        log.add(static_cast<FakeAudioSession*>(s)->handler ? "audio destroyed"
                                                           : "contentAudio destroyed");
        --live;
    }
    ClientCore::Media::VideoSessionInterface* createVideoSession(
        const ClientCore::Media::VideoSessionParameters& p,
        ClientCore::Media::VideoEventHandler* handler, uintptr_t) override {
        // Assumes the main and extended sessions are made in pairs, main first. Since destroyed
        // sessions keep their places, a second media session starts at an even index again: sizes
        // 0, 1, 2, 3 give main, extended, main, extended, with handles 100 to 103.
        const bool main = video.size() % 2 == 0;
        video.push_back(std::make_unique<FakeVideoSession>(
            &log, main ? "mainVideo" : "extendedVideo", static_cast<uint32_t>(100 + video.size())));
        video.back()->handler = handler;
        video.back()->sendContent = p.sendContent;
        video.back()->directOutput = p.directOutput;
        ++live;
        return video.back().get();
    }
    void destroyVideoSession(ClientCore::Media::VideoSessionInterface* s) override {
        // The session has no name of its own, so the sender's is used: the line reads "mainVideoTx
        // destroyed".
        log.add(static_cast<FakeVideoSession*>(s)->tx.m_name + " destroyed");
        --live;
    }
    uint32_t getMediaHandle(ClientCore::Media::VideoSessionInterface* s) override {
        return static_cast<FakeVideoSession*>(s)->handle;
    }
    // Ignores the sessions passed in; the number of sections comes from descriptionMedia alone, so
    // a test can have a description that does not match them.
    SessionDescription* createSessionDescription(ClientCore::Media::AudioSessionInterface* const*,
                                                 uint32_t,
                                                 ClientCore::Media::VideoSessionInterface* const*,
                                                 uint32_t) override {
        SessionDescription* d = SessionDescription::create();
        for (uint32_t i = 0; i < descriptionMedia; ++i) {
            MediaDescription* m = MediaDescription::create();
            // The first section is audio and every later one video, labelled "audio0", "video1",
            // "video2" and so on.
            m->mediaType = i == 0 ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO;
            MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
            std::snprintf(m->label, sizeof m->label, "%s%u", i == 0 ? "audio" : "video", i);
            ip_address_parse(&m->address, "127.0.0.1", 9);
            // Steps of two leave room for the RTCP port beside each RTP port: 20000 and 20001 for
            // audio, 20002 and 20003 for the first video.
            m->port = static_cast<uint16_t>(20000 + 2 * i);
            m->block.rtp.rtcpPort = static_cast<uint16_t>(20001 + 2 * i);
            const char* name = i == 0 ? "PCMU" : "H264";
            MediaCodec* codec = MediaCodec::create(i == 0 ? 0 : 97);
            MediaCodec::setTypeByName(codec, name, std::strlen(name));
            // RTP video formats such as H264 use a 90 kHz clock; the audio codec keeps the rate it
            // already has.
            if (i != 0) codec->clockRate = 90000;
            MediaDescription::addCodec(m, codec);
            // A section that was not added belongs to nobody else and is freed here; the
            // description is still returned, with fewer sections.
            if (!SessionDescription::addMedia(d, m)) MediaDescription::destroy(m);
        }
        return d;
    }
    void applyLocalSessionDescription(const SessionDescription* d,
                                      ClientCore::Media::RtpSessionInterface* const*,
                                      uint32_t count) override {
        // The number is that of the RTP sessions, not of the description's sections: "applyLocal
        // 2", or "applyLocal none 2" when the description is null.
        log.add(withValue(d ? "applyLocal" : "applyLocal none", count));
    }
    void applyRemoteSessionDescription(const SessionDescription* d,
                                       ClientCore::Media::RtpSessionInterface* const*,
                                       uint32_t count) override {
        log.add(withValue(d ? "applyRemote" : "applyRemote none", count));
    }
    ClientCore::Media::RxMediaInterface* lockAudioRx(
        ClientCore::Media::AudioSessionInterface* s) override {
        // No real lock is taken: the four kinds of lock share one counter, which a test expects
        // back at 0 once each has been matched by unlockMedia.
        ++locks;
        return &static_cast<FakeAudioSession*>(s)->rx;
    }
    ClientCore::Media::TxAudioInterface* lockAudioTx(
        ClientCore::Media::AudioSessionInterface* s) override {
        ++locks;
        return &static_cast<FakeAudioSession*>(s)->tx;
    }
    ClientCore::Media::RxVideoInterface* lockVideoRx(
        ClientCore::Media::VideoSessionInterface* s) override {
        ++locks;
        return &static_cast<FakeVideoSession*>(s)->rx;
    }
    ClientCore::Media::RxVideoInterface* lockVideoRxByHandle(uint32_t handle) override {
        for (auto& v : video) {
            if (v->handle == handle) {
                // Counted only when the handle is found. A null answer holds no lock, so the
                // caller must not call unlockMedia for it.
                ++locks;
                return &v->rx;
            }
        }
        return nullptr;
    }
    ClientCore::Media::TxVideoInterface* lockVideoTx(
        ClientCore::Media::VideoSessionInterface* s) override {
        ++locks;
        return &static_cast<FakeVideoSession*>(s)->tx;
    }
    // Does not stop at 0, so one unlock too many shows as a negative count.
    void unlockMedia() override { --locks; }
    bool isMicrophoneMuted() override { return microphoneMuted; }
    bool isCameraMuted() override { return cameraMuted; }
    void writeRtpDiagnostics(TextWriter* writer,
                             ClientCore::Media::RtpSessionInterface* s) override {
        writer->printf("\t%s diagnostics\n", static_cast<FakeRtp*>(s)->m_name.c_str());
    }
    void writeDiagnostics(TextWriter* writer) override { writer->printf("Media layer\n"); }

    // The session's objects (the n-th session made).
    FakeRtp* audioRtp(size_t n = 0) { return rtp[2 * n].get(); }
    // Two RTP sessions per media session are assumed, audio at 2n and video at 2n + 1, so n = 1
    // reads rtp[2] and rtp[3]. A content sound session shifts all later ones, which makes n above
    // 0 usable only without it. The index is not checked: the session must have been made.
    FakeRtp* videoRtp(size_t n = 0) { return rtp[2 * n + 1].get(); }
    // The content sound's (the only session made, with it).
    FakeRtp* contentAudioRtp() { return rtp[2].get(); }
};

}  // namespace MediaTesting
