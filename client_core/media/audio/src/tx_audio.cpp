/*
 * Runs the transmitting half of an audio stream: it owns an engine encoder, picks its codec from
 * the remote description and connects it to the microphone or to a share's sound. updateSending is
 * the centre: it compares what is wanted (active and the link ready) with m_started and connects
 * or disconnects. When the microphone serves another encoder, the half queues a Waiter and is
 * retried once that encoder lets go. m_mutex guards the state, and calls to the session handler
 * and to other waiting halves are made after it is released.
 */
#include "client_core/media/audio/tx_audio.h"

#include <cstdio>
#include <cstring>

#include "client_core/media/audio/audio_codecs.h"
#include "client_core/media/audio/audio_environment.h"
#include "client_core/media/audio/src/audio_statistics.h"
#include "common/vn_media_log/vn_media_log.h"

namespace ClientCore {
namespace Media {

// The half's place in the microphone's queue; the audio side holds it
// weakly, the half clears it before it goes.
class TxAudio::Waiter final : public AudioSide::EncoderWaiter {
public:
    explicit Waiter(TxAudio* owner) : m_owner(owner) {}
    // Holds the waiter's mutex for the whole update, so forget() cannot return while a retry is
    // still using the owner. The order is this mutex first, then TxAudio's m_mutex.
    void retry() override {
        VnStdLock hold(m_mutex);
        if (m_owner) m_owner->updateSending();
    }
    // Once this returns, a later retry finds a null owner and does nothing, even if the audio side
    // still has a reference to the waiter.
    void forget() {
        VnStdLock hold(m_mutex);
        m_owner = nullptr;
    }

private:
    VnStdMutex m_mutex;
    TxAudio* m_owner VN_GUARDED_BY(m_mutex);
};

TxAudio::TxAudio(RtpSessionImplementation& rtp, AudioEventHandler* sessionHandler)
    : TxAudio(makeRtpAudioLink(rtp), sessionHandler, startedAudioSide(),
              processAudioEnvironment()) {}

// As in RxAudio, the link holder must be built before TxMedia, which uses m_link. The encoder is
// set before enterTx because entering programs it.
TxAudio::TxAudio(std::unique_ptr<AudioRtpLink> link, AudioEventHandler* sessionHandler,
                 AudioSide& side, AudioEnvironment& environment)
    : AudioDetail::TxAudioLinkHolder(std::move(link)),
      TxMedia(m_link->txHost(), environment),
      m_side(side),
      m_environment(environment),
      m_sessionHandler(sessionHandler),
      m_waiter(std::make_shared<Waiter>(this)) {
    setEncoder(environment.createObject("audio_encoder"));
    // Entering the stream table programs the encoder with the stream's SSRC.
    m_link->enterTx(*this);
}

TxAudio::~TxAudio() {
    // First, and before m_mutex is taken: a running retry needs m_mutex to finish, so waiting for
    // it with m_mutex held would deadlock.
    m_waiter->forget();
    const uint64_t encoderObject = encoderHandle();
    bool freed = false;
    {
        VnStdLock hold(m_mutex);
        // An active half that never started is covered too, for instance one still waiting for the
        // microphone.
        if (m_started || active()) freed = disconnectSource(encoderObject);
        m_started = false;
        MediaDescription::destroy(m_remote);
        m_remote = nullptr;
    }
    if (encoderObject) m_link->removeDataRoutes(encoderObject);
    if (m_routed) m_environment.dispatcher().removeEncoderRoute(encoderObject);
    m_link->leaveTx();
    if (encoderObject) m_environment.destroyObject(encoderObject);
    // Waiting halves are retried only after m_mutex is released and this encoder is gone.
    if (freed) m_side.retryWaitingEncoders();
}

void TxAudio::registerWithDispatcher(StatusReportSession* session) {
    const uint64_t encoderObject = encoderHandle();
    if (!encoderObject || m_routed) return;
    m_environment.dispatcher().addEncoderRoute(encoderObject, StatusRouteKind::Audio,
                                               session ? session : this);
    m_routed = true;
}

bool TxAudio::started() {
    VnStdLock hold(m_mutex);
    return m_started;
}

// Any output pointer may be null. The values are those of the last codec sent to the encoder, not
// merely one chosen.
void TxAudio::configuredCodec(uint8_t* payloadType, const char** name, uint32_t* clockRate) {
    VnStdLock hold(m_mutex);
    if (payloadType) *payloadType = m_payloadType;
    if (name) *name = m_encodingName;
    if (clockRate) *clockRate = m_clockRate;
}

void TxAudio::setActive(bool active) {
    {
        // The inner block ends before updateSending, which takes the same mutex.
        VnStdLock hold(m_mutex);
        if (active == TxMedia::active()) return;
        TxMedia::setActive(active);
    }
    updateSending();
}

void TxAudio::updateSending() {
    updateSending(false);
}

// Decides under m_mutex and records the follow-up work in the flags, which are acted on after the
// lock is released. If the wanted state already matches m_started, nothing happens, so repeated
// calls are harmless. secondTry limits the retry at the end to one nested call: that call may
// queue the waiter again but does not call itself.
void TxAudio::updateSending(bool secondTry) {
    const uint64_t encoderObject = encoderHandle();
    bool tell = false;
    bool waits = false;
    bool freed = false;
    bool muted = false;
    uint8_t volume = 0;
    {
        VnStdLock hold(m_mutex);
        const bool wanted = active() && m_link->readyToSend();
        if (wanted && !m_started && encoderObject) {
            // The SSRC is set before the source and the data route are connected, so nothing is
            // sent under an old one.
            m_environment.controlf(encoderObject, "rtp_configure\nssrc %x\n", m_link->txSsrc());
            if (connectSource(encoderObject, &muted, &volume)) {
                // Mute state and volume belong to the microphone, so share sound tells the session
                // handler nothing.
                tell = m_sessionHandler != nullptr && !m_shareSound;
                m_link->addDataRoute(encoderObject);
                m_started = true;
            } else {
                // The microphone serves another encoder: not started; this
                // half starts when that one lets go. (Another stream of a
                // share's sound: it starts at its next update.)
                waits = !m_shareSound;
            }
        } else if (!wanted && m_started) {
            // The source is cut before the routes go. The result is true only if the microphone
            // was let go.
            freed = disconnectSource(encoderObject);
            m_link->removeDataRoutes(encoderObject);
            m_started = false;
        }
    }
    // Set only after connectSource succeeded for the microphone, the case in which muted and
    // volume are asked of the audio side.
    if (tell) {
        m_sessionHandler->microphoneMuted(muted);
        m_sessionHandler->microphoneVolume(volume);
    }
    if (waits) {
        vn_media_log(VN_MEDIA_LOG_AUDIO, VN_MEDIA_LOG_LEVEL_WARNING,
                     "tx audio %llu: microphone serves another encoder; waiting",
                     static_cast<unsigned long long>(encoderObject));
        m_environment.print("Microphone serves another encoder; transmit audio waits for it\n");
        // Queued before the test below, so a microphone released between the failed connect and
        // this call is not missed.
        m_side.waitForMicrophone(m_waiter);
        // It may have let go meanwhile: one more try here (its waiter may
        // be running this very call, so not through the waiters).
        if (!secondTry && !m_side.connectedEncoder()) updateSending(true);
    }
    // Made without m_mutex, because a retry runs updateSending, which locks.
    if (freed) m_side.retryWaitingEncoders();
}

// The share sound path leaves muted and volume untouched; the caller does not read them in that
// case.
bool TxAudio::connectSource(uint64_t encoderObject, bool* muted, uint8_t* volume) {
    if (m_shareSound) return m_side.attachShareSoundEncoder(encoderObject);
    return m_side.connectEncoder(encoderObject, m_sessionHandler, muted, volume);
}

// True when the microphone was let go (its waiters may try again).
bool TxAudio::disconnectSource(uint64_t encoderObject) {
    if (m_shareSound) {
        m_side.detachShareSoundEncoder(encoderObject);
        return false;
    }
    return m_side.disconnectEncoder(encoderObject);
}

// The source can be switched only before the start. A half already sending the microphone gets
// false; one already on share sound gets true.
bool TxAudio::sendShareSound() {
    VnStdLock hold(m_mutex);
    if (!m_started) m_shareSound = true;
    return m_shareSound;
}

bool TxAudio::sendsShareSound() {
    VnStdLock hold(m_mutex);
    return m_shareSound;
}

// The clone is made outside the lock and then owned by m_remote. Passing null drops the
// description, and configureCodec then returns early, so the encoder keeps its last codec.
void TxAudio::setRemoteMediaDescription(const MediaDescription* description) {
    MediaDescription* copy = description ? MediaDescription::clone(description, false) : nullptr;
    {
        VnStdLock hold(m_mutex);
        MediaDescription::destroy(m_remote);
        m_remote = copy;
    }
    configureCodec();
}

// Safe to call repeatedly: the chooser gets the current codec and the present loss and reports a
// change only when a switch pays. The mutex is held to the end, so setRemoteMediaDescription
// cannot replace m_remote while the choice made from it is in use.
void TxAudio::configureCodec() {
    const uint64_t encoderObject = encoderHandle();
    const uint32_t loss = statistics().lossPerMille;
    VnStdLock hold(m_mutex);
    if (!m_remote) return;
    const AudioSendCodecChoice choice =
        chooseAudioSendCodec(m_remote, audioCodecs(), m_currentKind, m_currentClockRate, loss);
    if (!choice.change) return;
    const MediaCodec* codec = choice.codec;
    m_currentKind = codec->kind;
    m_currentClockRate = codec->clockRate;
    // Stays empty when the remote side lists no telephone event, so the trailing %s below adds
    // nothing. With a three-digit payload type and a ten-digit rate the text is 59 characters,
    // well within the array.
    char dtmf[96] = "";
    if (choice.telephoneEvent) {
        std::snprintf(dtmf, sizeof dtmf, "rfc2833_payload_type %u\nrfc2833_rtp_clock_rate %u\n",
                      unsigned(choice.telephoneEvent->payloadType),
                      unsigned(choice.telephoneEvent->clockRate));
    }
    if (!choice.engineName[0] || !encoderObject) return;
    // The bit_rate line is sent only when the choice asks for it; with the shipped table Opus, for
    // one, goes without.
    if (choice.sendsBitRate) {
        m_environment.controlf(encoderObject, "configure %s\npayload_type %u\nbit_rate %u\n%s",
                               choice.engineName, unsigned(codec->payloadType), choice.bitRate,
                               dtmf);
    } else {
        m_environment.controlf(encoderObject, "configure %s\npayload_type %u\n%s",
                               choice.engineName, unsigned(codec->payloadType), dtmf);
    }
    // RFC 6464 defines the RTP header extension that carries the audio level; this gives it
    // extension ID 2.
    m_environment.controlf(encoderObject, "rfc6464\nID 2");
    // Recorded only after the encoder was programmed. A non-zero m_clockRate is what tells
    // getStatistics that these fields are valid.
    m_payloadType = codec->payloadType;
    m_encodingName = MediaCodec::getName(codec);
    m_clockRate = codec->clockRate;
}

// Refuses a null or empty string, a missing encoder and a link that is not ready. True means the
// digits were handed to the encoder, not that they have been sent.
bool TxAudio::sendDtmf(const char* digits) {
    const uint64_t encoderObject = encoderHandle();
    if (!encoderObject || !digits || !digits[0] || !m_link->readyToSend()) return false;
    m_environment.control(encoderObject,
                          "dtmf_string\ncharacter_duration 100\ncharacter_gap 40\nmethod rfc2833",
                          digits, static_cast<uint32_t>(std::strlen(digits)));
    return true;
}

bool TxAudio::getStatistics(MediaStatistics* out) {
    if (!out) return false;
    RtpMediaStatistics s = statistics();
    {
        VnStdLock hold(m_mutex);
        // Once a codec is configured, its values replace those counted by the base; before that
        // the base's own stand.
        if (m_clockRate) {
            s.payloadType = m_payloadType;
            s.codecName = m_encodingName;
            s.clockRate = m_clockRate;
        }
    }
    copyMediaStatistics(s, out);
    return true;
}

void TxAudio::decoderReport(uint64_t handle, const StatusRecord& record) {
    (void)handle;
    (void)record;
}

void TxAudio::encoderReport(uint64_t handle, const StatusRecord& record) {
    TxMedia::encoderReport(handle, record);
}

}  // namespace Media
}  // namespace ClientCore
