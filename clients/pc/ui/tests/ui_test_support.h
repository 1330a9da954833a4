// The Qt application the interface tests share (offscreen, settings in a
// folder of the test's own).
#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/diagnostics_window.h"

namespace DeskoTest {
// Made on first use; from then on every case ends by running what it left
// posted (deferred deletes, released models) before the next one starts.
QApplication* application();
// The application plus the program's XMPP client, session layer, user
// models and event cannon, made once per process as main makes them.
void signInStack();
// Ends whatever sign-in a case started: disconnects, waits (processing
// events) until the client is neither connecting nor connected and the
// models have signalled their end, then joins the ended connection's
// threads, so that no case leaves work running into the next. False when
// the wait timed out.
bool endSignIn();

// Waits until condition holds, processing the GUI thread's events (deferred
// deletes too) meanwhile; false once timeoutMs have passed.
bool waitProcessing(const std::function<bool()>& condition, int timeoutMs = 10000);
// As waitProcessing, with deferred deletes left queued.
bool waitEvents(const std::function<bool()>& condition);
// The management server the signed-in user models learnt; empty before.
std::string managementServer();
// The whole file, or empty when it cannot be read.
std::string readFile(const QString& path);

// A directory that records the searches asked of it; a test reports to
// each search's handler itself.
struct FakeDirectory : Desko::Ui::DirectorySearchService {
    struct Lookup {
        std::string text;
        Desko::Ui::DirectoryLookupResponseHandler* handler;
        bool cancelled = false;
    };
    void* searchDirectory(const QByteArray& text,
                          Desko::Ui::DirectoryLookupResponseHandler* h) override {
        if (refuse) return nullptr;
        lookups.push_back(new Lookup{text.toStdString(), h});
        return lookups.back();
    }
    void cancelDirectorySearch(void* lookup) override {
        static_cast<Lookup*>(lookup)->cancelled = true;
    }
    ~FakeDirectory() override {
        for (Lookup* l : lookups) delete l;
    }
    std::vector<Lookup*> lookups;
    bool refuse = false;
};

// A diagnostics window whose save dialog answers `target` and records the
// names it proposed.
class SavingWindow : public Desko::Ui::DiagnosticsWindow {
public:
    using DiagnosticsWindow::DiagnosticsWindow;
    QString chooseSaveName(const QString& proposed) override {
        proposals.push_back(proposed);
        return target;
    }
    QString target;
    std::vector<QString> proposals;
};
}  // namespace DeskoTest
