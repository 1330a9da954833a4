/*
 * Tests the entity capabilities cache through real files in a scratch folder. Most cases fill the
 * file, either with store or by hand, then build a second object on the same path to see what
 * loading makes of it. Others check what is printed, what the file holds byte for byte and which
 * permissions it gets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "clients/pc/xmpp/entity_cache.h"
#include "tools/test_support/scratch_folder.h"

using Desko::Xmpp::CapabilitiesEntry;
using Desko::Xmpp::XmppRosterDataStore;

namespace {

class EntityCache : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running without a folder.
        ASSERT_TRUE(m_scratch.made());
        m_folder = m_scratch.path();
        // Only the name is set here, so each test starts with no file.
        m_path = m_folder + "/entity_cache.xml";
    }
    std::string fileText() {
        std::ifstream in(m_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    TestSupport::ScratchFolder m_scratch{"desko-entity"};
    std::string m_folder;
    std::string m_path;
};

// The name holds &, < and >, so a round trip also covers escaping.
CapabilitiesEntry sample() {
    CapabilitiesEntry entry;
    entry.identities.push_back({"client", "pc", "Desk & <co>"});
    entry.features = {"urn:xmpp:jingle:1", "http://jabber.org/protocol/caps"};
    return entry;
}

}  // namespace

TEST_F(EntityCache, MissingOrEmptyFileGivesAnEmptyCache) {
    XmppRosterDataStore missing(m_path);
    EXPECT_EQ(missing.size(), 0u);
    std::ofstream(m_path) << "";
    // Zero bytes skip the read loop, so only the added root tags are parsed and nothing may be
    // printed.
    testing::internal::CaptureStdout();
    XmppRosterDataStore empty(m_path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(empty.lookup("any#ver", nullptr));
}

TEST_F(EntityCache, StoresOnceAndReadsBackEscapedValues) {
    const char* node = "http://example.com/\"quoted\"#abc=";
    {
        XmppRosterDataStore store(m_path);
        store.store(node, sample());
        // The extra feature would show in the lookup and in the file text if the second store took
        // effect.
        CapabilitiesEntry other = sample();
        other.features.push_back("changed");
        store.store(node, other);  // known: nothing written
        CapabilitiesEntry out;
        ASSERT_TRUE(store.lookup(node, &out));
        EXPECT_EQ(out, sample());
    }
    EXPECT_EQ(fileText(),
              "<discoCache node=\"http://example.com/&quot;quoted&quot;#abc=\">\n"
              "  <identity category=\"client\" type=\"pc\" name=\"Desk &amp; &lt;co&gt;\"/>\n"
              "  <feature var=\"urn:xmpp:jingle:1\"/>\n"
              "  <feature var=\"http://jabber.org/protocol/caps\"/>\n"
              "</discoCache>\n");
    XmppRosterDataStore reread(m_path);
    CapabilitiesEntry out;
    ASSERT_TRUE(reread.lookup(node, &out));
    EXPECT_EQ(out, sample());
}

TEST_F(EntityCache, LongValuesAreCutAndLaterEntriesWin) {
    CapabilitiesEntry entry;
    entry.identities.push_back({std::string(40, 'c'), "t", std::string(200, 'n')});
    // The count check at the end needs at least kMaxFeatures entries here.
    for (int i = 0; i < 70; ++i) entry.features.push_back("f" + std::to_string(i));
    {
        XmppRosterDataStore store(m_path);
        store.store("long", entry);
    }
    // A second element for the same node is added by hand. Loading reads both, and the later one
    // replaces the whole entry, identities included.
    std::ofstream(m_path, std::ios::app) << "<discoCache node=\"long\">\n"
                                            "  <feature var=\"replaced\"/>\n</discoCache>\n";
    XmppRosterDataStore reread(m_path);
    CapabilitiesEntry out;
    ASSERT_TRUE(reread.lookup("long", &out));
    EXPECT_EQ(out.features, std::vector<std::string>{"replaced"});
    // A path with no file gives an empty map, so this store is accepted and the cuts can be seen
    // without a reload.
    XmppRosterDataStore first(m_path + ".none");
    first.store("long", entry);
    ASSERT_TRUE(first.lookup("long", &out));
    ASSERT_EQ(out.identities.size(), 1u);
    // The 200 characters of the name are cut to 127, and the 40 of the category to 31.
    EXPECT_EQ(out.identities[0].name, std::string(127, 'n'));
    EXPECT_EQ(out.identities[0].category, std::string(31, 'c'));
    EXPECT_EQ(out.features.size(), CapabilitiesEntry::kMaxFeatures);
}

TEST_F(EntityCache, DamagedFileKeepsTheEntriesBeforeTheDamage) {
    std::string good = "<discoCache node=\"a\">\n  <feature var=\"x\"/>\n</discoCache>\n";
    // The good element takes 57 bytes, so with 2000 spaces the damage starts at offset 2057. The
    // constructor reads 1024 bytes at a time, which puts it in the third chunk, well after entry a
    // was completed.
    std::string text = good + std::string(2000, ' ') + "<discoCache node=\"b\" <<<>\n";
    std::ofstream(m_path) << text;
    testing::internal::CaptureStdout();
    XmppRosterDataStore store(m_path);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Failed to parse"), std::string::npos);
    EXPECT_TRUE(store.lookup("a", nullptr));
    EXPECT_FALSE(store.lookup("b", nullptr));
}

// The cache names the user's contacts: the file is the user's alone, also
// one an older version left readable by others.
TEST_F(EntityCache, TheFileIsReadableByTheUserOnly) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing 0644 file" : "new file");
        remove(m_path.c_str());
        if (existing) {
            std::ofstream(m_path) << "";
            // The mode is set outright, as the one given at creation depends on the umask.
            ASSERT_EQ(0, chmod(m_path.c_str(), 0644));
        }
        {
            XmppRosterDataStore store(m_path);
            // The constructor only reads, so it is this call that must create the file or tighten
            // its mode.
            store.store("http://a#ver1", sample());
        }
        struct stat info {};
        ASSERT_EQ(0, stat(m_path.c_str(), &info));
        // The mask drops the file type bits and keeps the permission and special bits.
        EXPECT_EQ(0600u, info.st_mode & 07777u);
    }
}
