// A keystroke in a home-screen list of 2,000 contact rows: every row asks
// its contact whether it matches, shows or hides itself, the column is laid
// out again and the visible part is painted (a row lays out its text
// document when its texts change, else draws them as kept). Reference, in
// the same run: a QListView over a QSortFilterProxyModel of the same titles
// and subtitles, filtered by the same text and painted at the same size.
// main prints the ratio (wall time, rows / list view); the goal is 3 or
// less.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client_core/models/model_factories.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/home/internal/home_screen_list.h"
#include "clients/pc/ui/home/internal/home_screen_list_button.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

namespace Core = ClientCore::Models;
using Desko::Ui::HomeScreenListButton;

constexpr int kRows = 2000;
const char* const kKeystrokes[] = {"a", "ad", "ada", "", "b", "be", "", "gr", "gra", ""};

class ContactsColumn : public Desko::Ui::HomeScreenList {
public:
    ContactsColumn() : HomeScreenList(QStringLiteral("Search"), QString()) {}
    void searchStringEntered(QString text) override { showMatchingRows(rows, text); }
    std::vector<HomeScreenListButton*> rows;
};

// The application comes before every widget.
struct Application {
    Application() {
        static int argc = 1;
        static char name[] = "desko_ui_home_internal_bench";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = new QApplication(argc, argv);
    }
    QApplication* application = nullptr;  // kept for the process
};

struct Lists {
    Lists() {
        Core::UserModelsParameters parameters;
        parameters.services = &services;
        if (!Desko::Models::initialise(parameters, false)) abort();
        Core::UserModels* user = Desko::Models::getUserModels();
        const char* firsts[] = {"Ada", "Ben", "Cleo", "Dan", "Eve", "Finn", "Gus", "Hana"};
        const char* lasts[] = {"Ames", "Bose", "Cruz", "Diaz", "Egan", "Ford", "Gray"};
        std::vector<Desko::Models::Contact*> contacts;
        {
            Core::TreeLock tree(*user);
            for (int i = 0; i < kRows; ++i) {
                auto* contact = Desko::Models::contactAdapter(
                    Core::getModelFactories()->newContact(user, Core::ContactCreation{}));
                VnManagementClientMessages::DirectoryServiceRecord record{};
                std::snprintf(record.first, sizeof record.first, "%s", firsts[i % 8]);
                std::snprintf(record.last, sizeof record.last, "%s", lasts[i % 7]);
                std::snprintf(record.jid, sizeof record.jid, "person%d@example.test", i);
                contact->applyDirectoryEntry(record);
                user->getContactList()->addContact(contact);
                contacts.push_back(contact);
            }
        }
        QCoreApplication::processEvents();
        column.resize(270, 600);
        reference.appendColumn({});
        for (Desko::Models::Contact* contact : contacts) {
            auto* row = new HomeScreenListButton(contact);
            row->setSubTitle(QStringLiteral("see you tomorrow"));
            column.insertResultsWidget(row);
            column.rows.push_back(row);
            reference.appendRow(
                new QStandardItem(row->text() + QLatin1Char('\n') + row->subTitle()));
        }
        column.show();
        proxy.setSourceModel(&reference);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        view.setModel(&proxy);
        view.setUniformItemSizes(true);
        view.resize(270, 600);
        view.show();
        QCoreApplication::processEvents();
    }
    Application application;
    Core::UserModelsServices services;
    ContactsColumn column;
    QStandardItemModel reference;
    QSortFilterProxyModel proxy;
    QListView view;
};

Lists& lists() {
    static Lists* made = new Lists;  // kept for the process
    return *made;
}

// Everything the keystroke posted (the layout, the window's update and
// what else the shown and hidden widgets ask for), then the widget's shown
// state painted whole: left queued, the posted events would pile up and
// slow down whatever runs after. A repaint() of the window repaints
// neither side's rows (only what the keystroke made dirty is painted, and
// the list view, whose layout waits for a timer that never runs here,
// painted no rows at most keystrokes); grab() paints every row in sight.
void settleAndPaint(QWidget& widget) {
    QCoreApplication::sendPostedEvents();
    const QPixmap shown = widget.grab();
    benchmark::DoNotOptimize(shown.cacheKey());
}

void BM_HomeScreenRows(benchmark::State& state) {
    Lists& made = lists();
    size_t key = 0;
    for (auto _ : state) {
        made.column.searchBox()->lineEdit()->setText(
            QString::fromLatin1(kKeystrokes[key++ % (sizeof kKeystrokes / sizeof *kKeystrokes)]));
        settleAndPaint(made.column);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ListViewReference(benchmark::State& state) {
    Lists& made = lists();
    size_t key = 0;
    for (auto _ : state) {
        made.proxy.setFilterFixedString(
            QString::fromLatin1(kKeystrokes[key++ % (sizeof kKeystrokes / sizeof *kKeystrokes)]));
        settleAndPaint(made.view);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_HomeScreenRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListViewReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("2000 rows per keystroke", "BM_HomeScreenRows", "BM_ListViewReference");
    benchmark::Shutdown();
    return 0;
}
