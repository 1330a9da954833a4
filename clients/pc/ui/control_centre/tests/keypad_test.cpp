// The keypad over the program's models: each key plays its own tone and
// emits its character; a teleconferencing device as the active endpoint
// disables every key whatever the change's local flag, and the hint names
// a video system or a phone by the device's screens.
#include "clients/pc/ui/teleconferencing_equipment/tests/equipment_test_support.h"

#include "clients/pc/ui/control_centre/keypad.h"

#include <QSignalSpy>
#include <memory>

#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/ui/sounds.h"
#include "platform/mm/sound_player.h"

namespace {

namespace Core = ClientCore::Models;
using Desko::Ui::Keypad;
using Desko::Ui::KeypadButton;

// True when no key's state differs from enabled, so allEnabled(keypad, false) means that every key
// is off, not merely that some key is. A keypad without buttons would pass either way.
bool allEnabled(const Keypad& keypad, bool enabled) {
    for (KeypadButton* button : keypad.buttons())
        if (button->isEnabled() != enabled) return false;
    return true;
}

TEST(KeypadTones, EachKeyHasItsTone) {
    // A digit's sound is 7 plus its value, so '5' gives 12; '#' and '*' follow at 17 and 18, and a
    // character that is no key gives -1.
    const struct {
        char key;
        int sound;
    } cases[] = {{'0', 7}, {'1', 8}, {'5', 12}, {'9', 16}, {'#', 17}, {'*', 18}, {'A', -1}};
    for (const auto& c : cases) EXPECT_EQ(Keypad::toneSound(c.key), c.sound) << c.key;
}

class KeypadTest : public EquipmentTesting::EquipmentTest {};

TEST_F(KeypadTest, APressPlaysTheKeysToneAndEmitsTheKey) {
    DeskoTest::RecordingSoundSink speaker;
    Desko::Ui::loadSounds();
    Desko::Ui::setSoundOptions(true, true, true);
    mm_set_sound_sink(&speaker);
    Keypad keypad;
    QSignalSpy keys(&keypad, &Keypad::keyPressed);
    // Button i must carry order[i] and letters[i], so index 10 is '0' with "+". The array also
    // holds the terminating null, hence the explicit bound of 12.
    const char order[] = "123456789*0#";
    const char* letters[] = {"", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", "", "+", ""};
    ASSERT_EQ(keypad.buttons().size(), 12);
    for (int i = 0; i < 12; ++i) {
        KeypadButton* button = keypad.buttons()[i];
        EXPECT_EQ(button->key(), order[i]);
        EXPECT_EQ(button->text(), QString(QLatin1Char(order[i])));
        EXPECT_EQ(button->letters(), QString::fromLatin1(letters[i]));
        EXPECT_EQ(button->sound(), Keypad::toneSound(order[i]));
        EXPECT_EQ(button->size(), QSize(48, 48));
        button->click();
        // Fatal on a mismatch, because last() below needs a recorded signal.
        ASSERT_EQ(keys.count(), i + 1);
        EXPECT_EQ(keys.last().at(0).value<char>(), order[i]);
        // started accumulates across presses: after the third key it must hold three entries.
        EXPECT_EQ(speaker.started.size(), size_t(i + 1)) << "one tone per press";
        speaker.finish();
    }
    // The sink points at the local speaker, so it is detached before the speaker goes out of
    // scope.
    mm_set_sound_sink(nullptr);
    Desko::Ui::deleteSounds();
}

TEST_F(KeypadTest, AnActiveEndpointDisablesTheKeysWhateverItsFlag) {
    Core::Resource* room = device(1, "sip:room@example.test", 2);
    Core::Resource* phone = device(2, "sip:+4420794600@example.test", 0);
    ASSERT_NE(room, nullptr);
    ASSERT_NE(phone, nullptr);
    Keypad keypad;
    EXPECT_TRUE(allEnabled(keypad, true));
    EXPECT_EQ(keypad.hint()->text(),
              QStringLiteral("Use the keypad to enter numbers, for example a meeting ID or a PIN."));

    reportActiveEndpoint(room);
    EXPECT_TRUE(allEnabled(keypad, false));
    EXPECT_TRUE(keypad.hint()->text().contains(QStringLiteral("video system")));
    DeskoTest::keepPicture(&keypad, "keypad-disabled.png", QSize(270, 420));
    // A keypad made now starts disabled, with the same hint.
    {
        Keypad later;
        // No endpoint is reported after later is made, so its constructor must have picked up the
        // current one.
        EXPECT_TRUE(allEnabled(later, false));
        EXPECT_EQ(later.hint()->text(), keypad.hint()->text());
    }
    // The phone replaces the room with no null report between: the keys stay off and only the
    // hint's wording moves.
    reportActiveEndpoint(phone);
    EXPECT_TRUE(allEnabled(keypad, false));
    EXPECT_TRUE(keypad.hint()->text().contains(QStringLiteral("phone")));

    // The handler's change, with either local flag, decides alone.
    Desko::Models::ModelEventHandler* models = Desko::Models::getModelEventHandler();
    ASSERT_NE(models, nullptr);
    // Null and a device each appear with both flags, and each row reverses the state left before
    // it, so a change that was ignored would fail.
    const struct {
        Core::Resource* endpoint;
        bool local;
        bool enabled;
    } changes[] = {{nullptr, true, true}, {room, true, false}, {nullptr, false, true},
                   {phone, false, false}, {nullptr, true, true}, {phone, true, false}};
    for (const auto& c : changes) {
        // Emitted directly so that the test picks the flag; the check follows at once, so the
        // keypad must react within the emit.
        emit models->signalActiveEndpointChanged(c.endpoint, c.local);
        EXPECT_TRUE(allEnabled(keypad, c.enabled)) << c.local << " " << c.enabled;
    }
    // The last row left the keys disabled, so this report has to enable them again.
    reportActiveEndpoint(nullptr);
    EXPECT_TRUE(allEnabled(keypad, true));
    keypad.buttons()[0]->maybeDisable(room, true);
    EXPECT_FALSE(keypad.buttons()[0]->isEnabled());
    keypad.buttons()[0]->maybeDisable(nullptr, false);
    EXPECT_TRUE(keypad.buttons()[0]->isEnabled());
}

}  // namespace
