// What a hostile server can make the stream hold or do: each case feeds
// input the way the transport does (2 KB reads) and checks, with counters
// of its own, how much was taken before the stream ended and how it ended.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "protocols/xmpp/socket/src/zlib_stream.h"
#include "protocols/xmpp/tests/xmpp_test_support.h"

using namespace XmppTest;

namespace {

constexpr size_t kRead = 2048;

// Feeds `next()` in reads of kRead bytes until the stream refuses one or
// `total` bytes went in; returns the bytes the stream accepted.
template <typename Next>
size_t feedUntilRefused(TestStream* stream, size_t total, Next next) {
    size_t accepted = 0;
    while (accepted < total) {
        std::string piece = next(accepted);
        if (!stream->feed(piece)) return accepted;
        accepted += piece.size();
    }
    return accepted;
}

struct BoundCase {
    const char* name;
    const char* opening;    // fed before the endless part
    const char* repeated;   // repeated without end
    const char* condition;  // the stream error sent back
    size_t maxAccepted;     // what the stream may take before it ends
};

TEST(HostileInput, EndlessInputEndsTheStreamWithAStreamErrorWithinItsBound) {
    const BoundCase cases[] = {
        // One attribute value that never ends (8 MB offered).
        {"open token", "<message from='a@b/r' to='c@d' id='", "x", "policy-violation",
         Xmpp::kMaxOpenTokenBytes + kRead},
        // A body that never ends: the stanza grows past its bound.
        {"stanza", "<message from='a@b/r'><body>", "y", "policy-violation",
         Xmpp::kMaxStanzaBytes + Xmpp::kInputPiece + kRead},
        // Two million nested elements: refused at the nesting bound.
        {"nesting", "", "<a>", "policy-violation", kRead},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFixture f;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(f.stream->feed(c.opening));
        std::string run;
        while (run.size() < kRead) run += c.repeated;
        run.resize(kRead - kRead % std::strlen(c.repeated));
        size_t offered = 8 * 1024 * 1024;
        size_t accepted = feedUntilRefused(f.stream, offered, [&](size_t) { return run; });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_LT(accepted, offered);
        EXPECT_LE(accepted, c.maxAccepted);
        EXPECT_EQ(f.stream->disconnectReason(), Xmpp::DISCONNECT_STREAM_ERROR);
        std::string sent = f.stream->net()->last();
        EXPECT_EQ(sent, std::string("<stream:error><") + c.condition +
                            " xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error>"
                            "</stream:stream>");
        // One line says why; the input is not echoed to the log.
        EXPECT_NE(out.find("XMPP stream refused"), std::string::npos) << out.substr(0, 300);
        EXPECT_LT(out.size(), 1000u);
    }
}

TEST(HostileInput, DocumentTypeDeclarationsAreRefused) {
    const char* const documents[] = {
        "<?xml version='1.0'?><!DOCTYPE stream:stream [<!ENTITY lol 'lol'>]>",
        "<!DOCTYPE stream:stream SYSTEM 'http://example.test/x.dtd'>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        StreamFixture f(3000, false);
        f.stream->connectTransport(false);
        f.stream->notifyConnect();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(f.stream->feed(document));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(f.stream->disconnectReason(), Xmpp::DISCONNECT_STREAM_ERROR);
        EXPECT_NE(f.stream->net()->last().find("<restricted-xml "), std::string::npos);
    }
}

TEST(HostileInput, StanzasUnderTheBoundsStillPass) {
    StreamFixture f;
    std::string body(Xmpp::kMaxStanzaBytes / 2, 'z');
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "<d>";
    for (int i = 0; i < 100; ++i) deep += "</d>";
    EXPECT_TRUE(f.stream->feed("<message from='a@b/r'><body>" + body + "</body></message>"));
    EXPECT_TRUE(
        f.stream->feed("<message from='a@b/r'><x xmlns='urn:t'>" + deep + "</x></message>"));
    // A second large stanza: the count starts again with each stanza.
    EXPECT_TRUE(f.stream->feed("<message from='a@b/r'><body>" + body + "</body></message>"));
    EXPECT_EQ(f.stream->state(), Xmpp::RS_ESTABLISHED);
}

std::string deflateAll(const std::string& text) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

TEST(ZlibStreamPair, AStreamBuiltToExpandIsCutAtTheRatioBound) {
    // `<a>` repeated compresses about a thousand to one.
    std::string text;
    for (int i = 0; i < 8 * 1024 * 1024; ++i) text += "<a>";
    std::string wire = deflateAll(text);
    Xmpp::ZlibStreamPair pair;
    ASSERT_TRUE(pair.start());
    size_t handed = 0, wireFed = 0;
    auto result = Xmpp::ZlibStreamPair::InflateResult::Ok;
    int error = 0;
    for (size_t at = 0; at < wire.size() && result == Xmpp::ZlibStreamPair::InflateResult::Ok;
         at += kRead) {
        size_t n = std::min(kRead, wire.size() - at);
        wireFed += n;
        result = pair.inflate(
            wire.data() + at, n,
            [&](const char*, size_t produced) {
                handed += produced;
                return true;
            },
            &error);
    }
    EXPECT_EQ(result, Xmpp::ZlibStreamPair::InflateResult::RatioExceeded);
    EXPECT_LT(handed, text.size());
    EXPECT_LE(handed, wireFed * Xmpp::ZlibStreamPair::kMaxInflateRatio +
                          Xmpp::ZlibStreamPair::kInflateAllowance);
}

TEST(ZlibStreamPair, OrdinaryTextRoundTrips) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text +=
            "<message to='bob@example.test'><body>hi " + std::to_string(i) + "</body></message>";
    Xmpp::ZlibStreamPair sender, receiver;
    ASSERT_TRUE(sender.start());
    ASSERT_TRUE(receiver.start());
    std::string wire, back;
    size_t produced = 0;
    ASSERT_TRUE(sender.deflate(
        text.data(), text.size(), true,
        [&](const unsigned char* p, size_t n) {
            wire.append(reinterpret_cast<const char*>(p), n);
            return true;
        },
        &produced));
    EXPECT_EQ(produced, wire.size());
    int error = 0;
    EXPECT_EQ(receiver.inflate(
                  wire.data(), wire.size(),
                  [&](const char* p, size_t n) {
                      back.append(p, n);
                      return true;
                  },
                  &error),
              Xmpp::ZlibStreamPair::InflateResult::Ok);
    EXPECT_EQ(back, text);
    const char junk[] = "not zlib at all";
    Xmpp::ZlibStreamPair fresh;
    ASSERT_TRUE(fresh.start());
    EXPECT_EQ(fresh.inflate(
                  junk, sizeof junk - 1, [](const char*, size_t) { return true; }, &error),
              Xmpp::ZlibStreamPair::InflateResult::Failed);
}

}  // namespace
