#!/usr/bin/env bash
# Runs sdp-dump on an SDP carrying ICE passwords, SDES keys and control
# characters and checks that none appears in what it prints, while the rest of
# the description does.
#   sdp_dump_test.sh SDP_DUMP_BINARY
set -uo pipefail
BIN="${1:?sdp-dump binary}"
KEY="WVNfX19zZWNyZXRfX19rZXlfX19hbmRfX19zYWx0"
SDP=$'v=0\r\no=- 1 2 IN IP4 10.0.0.1\r\ns=x\r\nt=0 0\r\na=ice-ufrag:sessufrag\r\na=ice-pwd:SessionSecretPassword\r\n'
SDP+=$'m=audio 5004 RTP/SAVP 0\r\na=ice-pwd:MediaSecretPassword\r\n'
SDP+="a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:$KEY"$'\r\n'
SDP+=$'a=candidate:1 1 UDP 2130706431 10.0.0.1 5004 typ host\r\na=rtpmap:0 PCMU/8000\r\n'
SDP+=$'a=label:x\e]0;title\a\r\n'  # terminal commands in a peer's text
out="$(printf '%s' "$SDP" | "$BIN" 2>&1)"; rc=$?
fail=0
[ $rc -eq 0 ] || { echo "exit $rc: $out"; fail=1; }
for secret in SessionSecretPassword MediaSecretPassword "$KEY"; do
  case "$out" in *"$secret"*) echo "sdp-dump printed a secret: $secret"; fail=1 ;; esac
done
case "$out" in *$'\e'*|*$'\a'*) echo "sdp-dump printed control characters"; fail=1 ;; esac
for expected in "a=ice-ufrag:sessufrag" "a=ice-pwd:********" "inline:****" "pwd='****" "codec 0 PCMU/8000"; do
  case "$out" in *"$expected"*) ;; *) echo "missing [$expected] in: $out"; fail=1 ;; esac
done
exit $fail
