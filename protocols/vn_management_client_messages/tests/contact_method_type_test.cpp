/*
 * Checks the two-way mapping between contact method names and the numbers 0 to 4: texts go through
 * the parser, where case does not count and unmatched texts give 0, and each number goes to its
 * name and back.
 */
#include "protocols/vn_management_client_messages/contact_method_type.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace VnManagementClientMessages;

TEST(ContactMethodType, NamesRoundTripInAnyCase) {
    struct Row {
        const char* text;
        uint32_t type;
    } rows[] = {
        {"unknown", 0}, {"xmpp", 1}, {"SIP", 2},  {"Phone", 3},  {"email", 4},
        {"fax", 0},     {"", 0},     {"sip ", 0}, {"emails", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.type, parseContactMethodType(row.text, strlen(row.text))) << row.text;
    }
    for (uint32_t type = 0; type <= 4; ++type) {
        const char* name = contactMethodTypeName(type);
        // An assert and not an expect, because strlen below must not be given a null name.
        ASSERT_NE(nullptr, name);
        EXPECT_EQ(type, parseContactMethodType(name, strlen(name)));
    }
    EXPECT_EQ(nullptr, contactMethodTypeName(5));
    EXPECT_TRUE(parseBooleanTrue("TRUE", 4));
    EXPECT_FALSE(parseBooleanTrue("true ", 5));
    EXPECT_FALSE(parseBooleanTrue("1", 1));
}
