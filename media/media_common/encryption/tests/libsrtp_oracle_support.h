// The libsrtp2 form of vn_srtp's key and packet handling, kept as the oracle
// the own transform is compared with: the same policies (profiles, wildcard
// and fixed SSRCs, a 128-packet window, repeated indexes allowed to senders)
// and the same clear-trailer handling on top of srtp_protect/srtp_unprotect.
#pragma once

#include <srtp2/srtp.h>

#include <cstdint>

class LibsrtpOracle {
public:
    explicit LibsrtpOracle(bool sender);
    ~LibsrtpOracle();
    LibsrtpOracle(const LibsrtpOracle&) = delete;
    LibsrtpOracle& operator=(const LibsrtpOracle&) = delete;

    // As vn_srtp_set_key / vn_srtp_clear_key / vn_srtp_process / the ROC calls.
    int setKey(uint32_t ssrc, bool wildcard, int profile, const uint8_t* key, int key_length);
    void clearKey();
    int process(uint8_t* data, int* length, int capacity, int trailer_bytes);
    bool getRoc(uint32_t ssrc, uint32_t* roc);
    bool setRoc(uint32_t ssrc, uint32_t roc);

private:
    int processLocked(uint8_t* data, int* length, int trailer);

    static constexpr int kMaxPolicies = 4;
    bool m_sender;
    srtp_t m_session = nullptr;
    srtp_policy_t m_policy[kMaxPolicies];
    uint8_t m_keys[kMaxPolicies][64];
    int m_count = 0;
    bool m_wildcard = false;
};
