/*
 * Runs a table of texts through one validator and compares each verdict with the expected state,
 * checking too that the text comes back unaltered.
 */
#include "clients/pc/ui/home/contacts/phone_number_validator.h"

#include <gtest/gtest.h>

namespace {

using Desko::Ui::PhoneNumberValidator;

struct Case {
    const char* text;
    QValidator::State expected;
};

TEST(PhoneNumberValidator, AcceptsDialableTextAndRefusesTheRest) {
    // A plus passes only in first place: "+" alone is acceptable, while "12+3", "++1" and " +1"
    // are invalid, the last because a space precedes it.
    const Case cases[] = {
        {"", QValidator::Acceptable},
        {"+44 (20) 7946-0018", QValidator::Acceptable},
        {"0123456789", QValidator::Acceptable},
        {"*31#.5", QValidator::Acceptable},
        {"+", QValidator::Acceptable},
        {"12+3", QValidator::Invalid},
        {"++1", QValidator::Invalid},
        {" +1", QValidator::Invalid},
        {"555-CALL", QValidator::Invalid},
        {"x", QValidator::Invalid},
        {"12/3", QValidator::Invalid},
        // Digits of other scripts are not dialable.
        {"\xd9\xa1\xd9\xa2", QValidator::Invalid},
    };
    PhoneNumberValidator validator;
    for (const Case& c : cases) {
        // validate takes both arguments by non-const reference, so each case needs its own named
        // variables.
        QString text = QString::fromUtf8(c.text);
        int position = text.size();
        // EXPECT rather than ASSERT, so one failing case does not hide those after it.
        EXPECT_EQ(c.expected, validator.validate(text, position)) << c.text;
        EXPECT_EQ(QString::fromUtf8(c.text), text) << "the text is never changed";
    }
}

}  // namespace
