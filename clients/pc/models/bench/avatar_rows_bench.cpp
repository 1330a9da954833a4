// 1000 contact rows ask for their 24-point pictures, as a list view does on
// each repaint. Cached: the contacts' own per-width cache (drawn once, then
// a hash look-up). Reference, in the same run: the same pictures drawn
// afresh each time from the initials (generatedPersonPixmap and
// fitPicture). main prints the ratio (wall time, cached / uncached).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client_core/models/model_factories.h"
#include "clients/pc/models/avatars.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "tools/bench_support/ratio_reporter.h"

namespace {

using namespace Desko::Models;

// Both benchmarks walk one shared set of contacts, which rows() builds on its first call together
// with the application and the user models. The contacts come from the model factories, and a
// directory record gives each one its name, from which its initials follow. One iteration is a
// full pass over the contacts. main runs the benchmarks through a reporter that then picks the two
// results out by name.
constexpr int kRows = 1000;

class Services : public ClientCore::Models::UserModelsServices {};

struct Rows {
    Rows() {
        // QGuiApplication keeps references to argc and argv, so they must outlive this
        // constructor.
        static int argc = 1;
        static char name[] = "avatar_rows_bench";
        static char* argv[] = {name, nullptr};
        // Must precede the application, whose constructor chooses the platform plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = new QGuiApplication(argc, argv);
        ClientCore::Models::UserModelsParameters parameters;
        parameters.services = &services;
        if (!initialise(parameters, false)) abort();
        ClientCore::Models::UserModels* user = getUserModels();
        const char* firsts[] = {"Ada", "Ben", "Cleo", "Dan", "Eve", "Finn", "Gus", "Hana"};
        const char* lasts[] = {"Ames", "Bose", "Cruz", "Diaz", "Egan", "Ford", "Gray"};
        // Creating contacts and changing their initials both need the tree lock; it is released
        // when the constructor ends, before any picture is drawn.
        ClientCore::Models::TreeLock tree(*user);
        // 8 and 7 share no factor, so the names repeat only after 56 rows: row 9 is Ben Cruz, and
        // row 56 is Ada Ames again like row 0. The jid keeps every row distinct.
        for (int i = 0; i < kRows; ++i) {
            Contact* contact = contactAdapter(ClientCore::Models::getModelFactories()->newContact(
                user, ClientCore::Models::ContactCreation{}));
            VnManagementClientMessages::DirectoryServiceRecord record{};
            // Copying at most size - 1 bytes into the zeroed record leaves the last byte as the
            // terminator.
            strncpy(record.first, firsts[i % 8], sizeof record.first - 1);
            strncpy(record.last, lasts[i % 7], sizeof record.last - 1);
            snprintf(record.jid, sizeof record.jid, "person%d@example.test", i);
            contact->applyDirectoryEntry(record);
            contacts.push_back(contact);
        }
    }
    Services services;
    QGuiApplication* application = nullptr;
    std::vector<Contact*> contacts;  // the user models' own; kept for the process
};

Rows& rows() {
    static Rows made;
    return made;
}

void BM_CachedAvatarRows(benchmark::State& state) {
    // Fetched before the timed loop, so the set-up is not measured.
    Rows& made = rows();
    for (auto _ : state) {
        // The first pass fills each contact's cache under width 24; the contacts outlive the run,
        // so later passes and reruns find it warm.
        for (Contact* contact : made.contacts) {
            benchmark::DoNotOptimize(contact->avatarPixmap(QSize(24, 24)));
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_UncachedAvatarRows(benchmark::State& state) {
    Rows& made = rows();
    const qreal ratio = devicePixelRatio();
    for (auto _ : state) {
        for (Contact* contact : made.contacts) {
            InitialsRecord record;
            record.initials = QString::fromStdString(contact->getInitials());
            record.phoneOnly = contact->usesPhoneIcon();
            record.background = QColor::fromRgba(contact->getColour());
            // The 32-point picture is drawn, then scaled down: at ratio 2, from 64 to 48 pixels a
            // side.
            benchmark::DoNotOptimize(
                fitPicture(generatedPersonPixmap(record, true, ratio), QSize(24, 24), ratio));
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_CachedAvatarRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UncachedAvatarRows)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These strings must match the registered function names.
    reporter.printRatio("1000 avatar rows", "BM_CachedAvatarRows", "BM_UncachedAvatarRows");
    benchmark::Shutdown();
    return 0;
}
