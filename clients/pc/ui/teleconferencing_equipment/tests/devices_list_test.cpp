// The device list over the program's user models: which devices each kind
// lists and in which order, the filter, adding by address, the connecting
// state, deleting and the spinner.
#include "clients/pc/ui/teleconferencing_equipment/devices_list.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <map>

#include "clients/pc/ui/teleconferencing_equipment/tests/equipment_test_support.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using Desko::Ui::DeviceListEntry;
using Desko::Ui::DevicesList;
using EquipmentTesting::runUntil;
namespace Core = ClientCore::Models;

// Adds row readers and a standard set of devices to the shared fixture, which owns the user models
// and the recording account. Devices made here are also kept in m_devices, which TearDown walks to
// destroy them.
class DevicesListTest : public EquipmentTesting::EquipmentTest {
protected:
    // Reads every row in list order, hidden ones included, so tests of order aren't affected by
    // the filter or the connecting state.
    std::vector<std::string> names(const DevicesList& list) {
        std::vector<std::string> out;
        for (DeviceListEntry* row : list.rows()) out.push_back(row->displayText().toStdString());
        return out;
    }
    // Asks isHidden rather than isVisible: the list window is never shown in these tests, and a
    // child of an unshown window counts as not visible even when nothing has hidden it.
    std::vector<std::string> shown(const DevicesList& list) {
        std::vector<std::string> out;
        for (DeviceListEntry* row : list.rows())
            if (!row->isHidden()) out.push_back(row->displayText().toStdString());
        return out;
    }
    // The last argument is the number of screens, which decides the kind: 0 makes a phone, 1 or 2
    // a video system. All three have last-used time 0, so the address alone settles their order.
    void threeKinds() {
        ASSERT_NE(device(1, "sip:phone@example.test", 0), nullptr);
        ASSERT_NE(device(2, "sip:room@example.test", 1), nullptr);
        ASSERT_NE(device(3, "sip:hall@example.test", 2), nullptr);
    }
};

TEST_F(DevicesListTest, EachKindListsItsDevicesAndFollowsTheList) {
    threeKinds();
    struct Case {
        int kind;
        std::vector<std::string> rows;
        bool field;
    };
    // With equal times the rows sort by address, so hall comes before room although it was made
    // later. The list-only kind takes phones and video systems together, and has neither a text
    // field nor a connect button.
    const Case cases[] = {
        {DevicesList::KIND_VIDEO_SYSTEMS, {"sip:hall@example.test", "sip:room@example.test"}, true},
        {DevicesList::KIND_PHONES, {"sip:phone@example.test"}, true},
        {DevicesList::KIND_LIST_ONLY,
         {"sip:hall@example.test", "sip:phone@example.test", "sip:room@example.test"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        DevicesList list(true, c.kind);
        EXPECT_EQ(names(list), c.rows);
        EXPECT_EQ(list.textField() != nullptr, c.field);
        EXPECT_EQ(list.connectButton() != nullptr, c.field);
    }
    // Arrivals and removals after construction.
    DevicesList phones(false, DevicesList::KIND_PHONES);
    Core::Resource* second = device(4, "sip:desk@example.test", 0);
    ASSERT_NE(second, nullptr);
    // The new device reaches an existing list through the event loop, hence the wait. Two rows
    // means the phone made earlier and this one; the video systems stay out.
    ASSERT_TRUE(runUntil([&] { return phones.rows().size() == 2; }));
    EXPECT_EQ(phones.rows().front()->iconPath(), QStringLiteral(":/devices-list-phone.png"));
    {
        // The tree lock is held for the destroy and released at the end of the block, before
        // runUntil processes the events that remove the row.
        Core::TreeLock tree(*user);
        second->signalDestroy();
    }
    // device() appended this one last, so pop_back drops exactly it. Left in m_devices, it would
    // be destroyed a second time in TearDown.
    m_devices.pop_back();
    EXPECT_TRUE(runUntil([&] { return phones.rows().size() == 1; }));
    EXPECT_EQ(names(phones), std::vector<std::string>{"sip:phone@example.test"});
}

TEST_F(DevicesListTest, RowsStandInCompareOrderAndMoveWhenTheirInfoChanges) {
    // The last argument is the last-used time. The times 100, 300 and 200 give the order b, c, a,
    // which differs from both the creation order and the alphabetical one.
    Core::Resource* a = device(1, "sip:a@example.test", 1, 100);
    Core::Resource* b = device(2, "sip:b@example.test", 1, 300);
    Core::Resource* c = device(3, "sip:c@example.test", 2, 200);
    ASSERT_TRUE(a && b && c);
    DevicesList list(false, DevicesList::KIND_VIDEO_SYSTEMS);
    // Most recently used first.
    EXPECT_EQ(names(list), (std::vector<std::string>{"sip:b@example.test", "sip:c@example.test",
                                                     "sip:a@example.test"}));
    update(a, 1, "sip:a@example.test", 1, 400);
    // Raising a from 100 to 400 puts it above b at 300. The empty check comes first because
    // front() on an empty vector is undefined.
    EXPECT_TRUE(runUntil(
        [&] { return !names(list).empty() && names(list).front() == "sip:a@example.test"; }));
    EXPECT_EQ(names(list), (std::vector<std::string>{"sip:a@example.test", "sip:b@example.test",
                                                     "sip:c@example.test"}));
    // A rename is shown and sorted too (same time: by address).
    update(c, 3, "sip:0-first@example.test", 2, 400);
    // Now c and a both stand at 400, so the address decides: the digit 0 sorts before the letter
    // a, and the renamed row goes to the front.
    EXPECT_TRUE(runUntil(
        [&] { return !names(list).empty() && names(list).front() == "sip:0-first@example.test"; }));
}

TEST_F(DevicesListTest, ThePrefixFilterHidesOtherRowsAndClearingShowsThemAll) {
    ASSERT_NE(device(1, "sip:alpha@example.test", 1), nullptr);
    ASSERT_NE(device(2, "sip:beta@example.test", 1), nullptr);
    ASSERT_NE(device(3, "sip:alphorn@example.test", 2), nullptr);
    DevicesList list(true, DevicesList::KIND_VIDEO_SYSTEMS);
    QLineEdit* edit = list.textField()->lineEdit();
    struct Case {
        const char* text;
        size_t shown;
    };
    // The cases run in turn on one list, so each also checks that the previous filter is undone:
    // "sip:x" hides all three rows and the empty text brings them back. "SIP:ALPHO" matches only
    // alphorn, which shows that case is ignored.
    const Case cases[] = {{"sip:alp", 2}, {"SIP:ALPHO", 1}, {"sip:beta", 1}, {"sip:x", 0}, {"", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        edit->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(shown(list).size(), c.shown);
        // The clear button is offered exactly when there is text to clear.
        EXPECT_EQ(list.textField()->clearButton()->isHidden(), c.text[0] == 0);
    }
    edit->setText(QStringLiteral("sip:beta"));
    // Clearing through the button has to reset the filter as well as the text, just as setting an
    // empty text does.
    list.textField()->clearButton()->click();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(shown(list).size(), 3u);
}

TEST_F(DevicesListTest, AddingByAddressConnectsOnlyWhenADeviceResults) {
    DevicesList list(false, DevicesList::KIND_VIDEO_SYSTEMS);
    std::vector<Desko::Models::Resource*> picked;
    QObject::connect(&list, &DevicesList::entryClicked,
                     [&](Desko::Models::Resource* device) { picked.push_back(device); });
    QLineEdit* edit = list.textField()->lineEdit();
    const QString idle = list.connectButton()->text();
    EXPECT_EQ(idle, QStringLiteral("Connect video system"));
    // Nothing to add: empty, blank.
    for (const char* text : {"", "    "}) {
        // Neither text may start a connection or leave a create request with the account. The four
        // spaces show that blank text counts as empty.
        edit->setText(QString::fromUtf8(text));
        list.buttonPressed();
        EXPECT_FALSE(list.isConnecting());
        EXPECT_TRUE(account.creates.empty());
    }
    // A name over 256 bytes with bad UTF-8 in it: cut, sent, and shown.
    std::string longName = "sip:" + std::string(300, 'r') + "\xff\xfe@example.test";
    // The name is 319 bytes: 4 for the scheme, 300 letters, 2 invalid bytes and 13 for the host
    // part. fromUtf8 turns the invalid bytes into replacement characters, so the field never holds
    // the raw ones.
    edit->setText(QString::fromUtf8(longName.data(), static_cast<int>(longName.size())));
    // Return in the field takes the same route as the connect button.
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(account.creates.size(), 1u);
    // The device is handed out while its create request is still unanswered. TearDown later fails
    // the requests left in account.creates.
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_TRUE(list.isConnecting());
    EXPECT_EQ(list.connectButton()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_TRUE(list.textField()->spinnerRunning());
    // Cancelled before the device became active: idle again.
    list.buttonPressed();
    // The same buttonPressed call that starts a connection when the list is idle cancels it while
    // connecting. With no active endpoint yet, the list returns to idle at once, without a report
    // from the account.
    EXPECT_FALSE(list.isConnecting());
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(list.connectButton()->text(), idle);
    // The same address again finds the device made.
    edit->setText(QString::fromUtf8(longName.data(), static_cast<int>(longName.size())));
    list.buttonPressed();
    // Still one create request: the second press finds the existing device and emits the same
    // pointer, so retrying an address makes no duplicate.
    EXPECT_EQ(account.creates.size(), 1u);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[1], picked[0]);
}

TEST_F(DevicesListTest, AnAddThatCannotBeMadeLeavesTheListIdleWithItsText) {
    DevicesList list(false, DevicesList::KIND_PHONES);
    int picked = 0;
    QObject::connect(&list, &DevicesList::entryClicked, [&] { ++picked; });
    list.textField()->lineEdit()->setText(QStringLiteral("+44 20 7946 0000"));
    // Signed out meanwhile: no device can be made.
    shutDown();
    // The list outlives the user models here, so the press runs with no models to make a device
    // from. shutDown also clears the fixture's user pointer, which sends TearDown down its short
    // path.
    list.buttonPressed();
    EXPECT_EQ(picked, 0);
    EXPECT_FALSE(list.isConnecting());
    EXPECT_EQ(list.connectButton()->text(), QStringLiteral("Call phone"));
    // The typed number stays in an enabled field, so a failed add loses nothing and can be tried
    // again.
    EXPECT_EQ(list.textField()->lineEdit()->text(), QStringLiteral("+44 20 7946 0000"));
    EXPECT_TRUE(list.textField()->lineEdit()->isEnabled());
}

TEST_F(DevicesListTest, APickConnectsAndAPressWhileActiveDisconnects) {
    Core::Resource* room = device(1, "sip:room@example.test", 1);
    ASSERT_NE(room, nullptr);
    DevicesList list(true, DevicesList::KIND_VIDEO_SYSTEMS);
    ASSERT_EQ(list.rows().size(), 1u);
    std::vector<Desko::Models::Resource*> picked;
    QObject::connect(&list, &DevicesList::entryClicked,
                     [&](Desko::Models::Resource* device) { picked.push_back(device); });
    DeviceListEntry* row = list.rows().front();
    // A right click, or a release outside the row, picks nothing.
    QTest::mouseClick(row, Qt::RightButton);
    // The press lands on the row but the release is at (-5, -5), outside its top left corner, so
    // it doesn't count as a click.
    QTest::mousePress(row, Qt::LeftButton);
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_TRUE(picked.empty());
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1u);
    // The signal carries the program's adapter type, so the core resource is converted before the
    // pointers are compared.
    EXPECT_EQ(picked[0], Desko::Models::resourceAdapter(room));
    EXPECT_TRUE(list.isConnecting());
    EXPECT_TRUE(row->isHidden());
    EXPECT_EQ(list.textField()->lineEdit()->text(), QStringLiteral("sip:room@example.test"));

    reportActiveEndpoint(room);
    // The device becoming active doesn't end the connecting state; it changes what the next press
    // does, from a local cancel to a request to the account.
    EXPECT_TRUE(list.isConnecting());
    account.log.clear();
    list.connectButton()->click();
    // The log was cleared just before the click, so this is all the press sent. The list is
    // checked for idle only after the account reports that no endpoint is active.
    EXPECT_EQ(account.log, std::vector<std::string>{"publish none"});
    reportActiveEndpoint(nullptr);
    EXPECT_FALSE(list.isConnecting());
    EXPECT_FALSE(row->isHidden());
    EXPECT_TRUE(list.textField()->lineEdit()->isEnabled());
    EXPECT_FALSE(list.textField()->spinnerRunning());
}

TEST_F(DevicesListTest, DeletingTheActiveDeviceClearsItFirst) {
    Core::Resource* room = device(1, "sip:room@example.test", 1);
    Core::Resource* hall = device(2, "sip:hall@example.test", 2);
    ASSERT_TRUE(room && hall);
    reportActiveEndpoint(room);
    DevicesList list(false, DevicesList::KIND_LIST_ONLY);
    std::map<Core::Resource*, DeviceListEntry*> rows;
    for (DeviceListEntry* row : list.rows())
        rows[dynamic_cast<Core::Resource*>(row->device())] = row;
    ASSERT_EQ(rows.size(), 2u);
    rows[hall]->deleteButton()->click();
    rows[room]->deleteButton()->click();
    // The hall isn't active and is simply destroyed. The room is, so "publish none" must come
    // before its destroy. The numbers are those passed to device().
    EXPECT_EQ(account.log, (std::vector<std::string>{"destroy 2", "publish none", "destroy 1"}));
}

TEST_F(DevicesListTest, TheSpinnerRunsItsNineFramesWhileADeviceIsActive) {
    Core::Resource* room = device(1, "sip:room@example.test", 1);
    ASSERT_NE(room, nullptr);
    // The field is built without a list around it, so it must follow the active endpoint by
    // itself.
    Desko::Ui::DevicesListTextField field(false);
    EXPECT_TRUE(field.spinnerLabel()->isHidden());
    reportActiveEndpoint(room);
    EXPECT_FALSE(field.spinnerLabel()->isHidden());
    EXPECT_FALSE(field.lineEdit()->isEnabled());
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("sip:room@example.test"));
    EXPECT_EQ(field.spinnerFrame(), 0);
    ASSERT_TRUE(field.spinnerLabel()->pixmap(Qt::ReturnByValue).toImage().width() > 0);
    std::vector<int> frames;
    QImage last = field.spinnerLabel()->pixmap(Qt::ReturnByValue).toImage();
    int changed = 0;
    // Each round waits up to two seconds for a frame other than the last one seen; the first round
    // compares with frame 0. If the spinner stalls, the loop ends early and the shorter vector
    // fails the comparison below.
    while (frames.size() < 10 && runUntil(
                                     [&] {
                                         return frames.empty()
                                                    ? field.spinnerFrame() != 0
                                                    : field.spinnerFrame() != frames.back();
                                     },
                                     2000)) {
        frames.push_back(field.spinnerFrame());
        QImage now = field.spinnerLabel()->pixmap(Qt::ReturnByValue).toImage();
        changed += now != last;
        last = now;
    }
    // Starting from 0, ten steps run through 1 to 8, wrap to 0 and reach 1 again, which proves a
    // cycle of nine.
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 1}));
    // Every step must also change the picture, the wrap from 8 to 0 included, so a counter
    // advancing over a still image would fail.
    EXPECT_EQ(changed, 10);
    reportActiveEndpoint(nullptr);
    EXPECT_FALSE(field.spinnerRunning());
    EXPECT_TRUE(field.spinnerLabel()->isHidden());
    EXPECT_TRUE(field.lineEdit()->text().isEmpty());
}

}  // namespace
