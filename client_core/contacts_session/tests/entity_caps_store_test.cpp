/*
 * Tests a file-backed store of capability records, mostly by writing through one instance and
 * loading through a second one on the same path, as a restarted program would. The fixture gives
 * each test its own scratch path, a helper to write raw file content and a helper to build
 * records. Inner blocks end the writing store before the file is examined or loaded again.
 */
#include "client_core/contacts_session/entity_caps_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/test_support/scratch_folder.h"

namespace ClientCore {
namespace Xmpp {
namespace {

class EntityCapsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.made());
        path = scratch.file("caps");
    }
    void writeFile(const std::string& text) {
        FILE* file = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
    // Value-initialised, so featureCount starts at 0 and doubles as the next free slot. strcpy
    // checks no lengths: names and features passed in must fit the record's arrays, and there may
    // be no more than kMaxFeatures of them.
    static CapabilitiesRecord record(const char* name, std::vector<const char*> features) {
        CapabilitiesRecord r{};
        r.identityCount = 1;
        strcpy(r.identities[0].category, "client");
        strcpy(r.identities[0].type, "pc");
        strcpy(r.identities[0].name, name);
        for (const char* f : features) strcpy(r.features[r.featureCount++], f);
        return r;
    }
    TestSupport::ScratchFolder scratch{"entity_cache"};
    std::string path;
};

// The cache names the user's contacts: the file is the user's alone, also
// one an older version left readable by others.
TEST_F(EntityCapsStoreTest, TheFileIsReadableByTheUserOnly) {
    // The second pass matters because a mode given at creation has no effect on a file that
    // already exists.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing 0644 file" : "new file");
        remove(path.c_str());
        if (existing) {
            writeFile("");
            // Set explicitly, since the mode fopen gives a new file depends on the umask.
            ASSERT_EQ(0, chmod(path.c_str(), 0644));
        }
        {
            EntityCapsFileStore store(path);
            store.store("http://a#ver1", record("Desk", {"urn:x:1"}));
        }
        struct stat info {};
        ASSERT_EQ(0, stat(path.c_str(), &info));
        // The mask drops the file type bits that st_mode also holds, leaving the permission,
        // set-id and sticky bits to compare.
        EXPECT_EQ(0600u, info.st_mode & 07777u);
    }
}

TEST_F(EntityCapsStoreTest, StoredRecordsSurviveARestart) {
    {
        EntityCapsFileStore store(path);
        EXPECT_FALSE(store.load());  // no file yet
        store.store("http://a#ver1", record("Desk <\"&'>", {"urn:x:1", "urn:x:&2"}));
        store.store("http://b#ver2", record("Phone", {}));
        // Same key as the first record, so it replaces it: three calls leave two entries, and
        // after the reload the key has one feature, urn:x:3, not a mix with the earlier two.
        store.store("http://a#ver1", record("Desk again", {"urn:x:3"}));
        EXPECT_EQ(2u, store.size());
    }
    EntityCapsFileStore again(path);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(2u, again.size());
    CapabilitiesRecord found{};
    ASSERT_TRUE(again.lookup("http://a#ver1", &found));
    EXPECT_STREQ("Desk again", found.identities[0].name);
    ASSERT_EQ(1u, found.featureCount);
    EXPECT_STREQ("urn:x:3", found.features[0]);
    // The record is reused on purpose: its count is 1 from the previous lookup and must come back
    // as 0.
    ASSERT_TRUE(again.lookup("http://b#ver2", &found));
    EXPECT_STREQ("Phone", found.identities[0].name);
    EXPECT_EQ(0u, found.featureCount);
    EXPECT_FALSE(again.lookup("http://c#ver3", &found));
}

TEST_F(EntityCapsStoreTest, EscapedTextsRoundTrip) {
    {
        EntityCapsFileStore store(path);
        // Key, name and feature each hold characters that XML reserves, so each must be escaped on
        // writing and restored on loading.
        store.store("n\"<&>#v", record("A \"quoted\" & <tagged>", {"a&b<c>\"d'"}));
    }
    EntityCapsFileStore again(path);
    ASSERT_TRUE(again.load());
    CapabilitiesRecord found{};
    ASSERT_TRUE(again.lookup("n\"<&>#v", &found));
    EXPECT_STREQ("A \"quoted\" & <tagged>", found.identities[0].name);
    EXPECT_STREQ("a&b<c>\"d'", found.features[0]);
}

TEST_F(EntityCapsStoreTest, DamagedOrForeignFilesLoadNothing) {
    // The first text holds a whole feature before the cut, so an empty store afterwards shows that
    // nothing read before the error is kept.
    const char* bad[] = {
        "<entityCache><entity key='k'><feature var='x'/>",  // cut off
        "<other><entity key='k'/></other>",
        "not xml at all",
        "<!DOCTYPE x [<!ENTITY a 'b'>]><entityCache/>",
    };
    for (const char* text : bad) {
        writeFile(text);
        EntityCapsFileStore store(path);
        EXPECT_FALSE(store.load()) << text;
        EXPECT_EQ(0u, store.size()) << text;
    }
    // Too many features or identities are cut to the record's room; an
    // entity without a key is skipped.
    std::string many = "<entityCache><entity key='k'>";
    // Offers f0 to f99, which tests the cut only while kMaxFeatures is below 100.
    for (int i = 0; i < 100; ++i) many += "<feature var='f" + std::to_string(i) + "'/>";
    many += "</entity><entity><feature var='lost'/></entity></entityCache>";
    writeFile(many);
    EntityCapsFileStore store(path);
    ASSERT_TRUE(store.load());
    // One entity, not two: the one holding the feature "lost" has no key.
    EXPECT_EQ(1u, store.size());
    CapabilitiesRecord found{};
    ASSERT_TRUE(store.lookup("k", &found));
    EXPECT_EQ(CapabilitiesRecord::kMaxFeatures, found.featureCount);
}

}  // namespace
}  // namespace Xmpp
}  // namespace ClientCore
