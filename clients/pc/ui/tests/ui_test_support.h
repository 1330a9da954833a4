// The Qt application the interface tests share (offscreen, settings in a
// folder of the test's own), and the stage of the tests of the interface's
// libraries: the English catalogue and a case over the program's user
// models (English and UserModelsCase are the header's alone, so that those
// libraries' test programs share them without the rest).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTranslator>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/user_models.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "platform/mm/sound_player.h"

namespace DeskoTest {

// The English texts of the catalogue the build makes (DESKO_CATALOGUE_DIR),
// installed while this lives; loaded() tells whether it was found.
class English {
public:
    English() {
        m_loaded =
            m_translator.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm"));
        if (m_loaded) QCoreApplication::installTranslator(&m_translator);
    }
    ~English() { QCoreApplication::removeTranslator(&m_translator); }
    English(const English&) = delete;
    English& operator=(const English&) = delete;
    bool loaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded = false;
};

#ifdef DESKO_SOURCE_DIR
// Set DESKO_SCREENSHOT_DIR to keep a picture of widget, in the program's
// style and (when given) at size, as name in that folder.
inline void keepPicture(QWidget* widget, const char* name, const QSize& size = QSize()) {
    const char* folder = std::getenv("DESKO_SCREENSHOT_DIR");
    if (!folder) return;
    QFile style(QStringLiteral(DESKO_SOURCE_DIR "/clients/pc/ui/resources/qss/commonStyle.qss"));
    if (style.open(QIODevice::ReadOnly)) widget->setStyleSheet(QString::fromUtf8(style.readAll()));
    if (size.isValid()) widget->resize(size);
    widget->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name)));
}
#endif

// A case in English over the program's user models (real factories and
// adapters), made with m_services before the case and shut down after it.
// A derived case's SetUp calls this one's first (and stops on its fatal
// failure); its TearDown calls this one's last.
class UserModelsCase : public ::testing::Test {
protected:
    void SetUp() override {
        m_english = std::make_unique<English>();
        ASSERT_TRUE(m_english->loaded()) << "no English catalogue in " DESKO_CATALOGUE_DIR;
        ClientCore::Models::UserModelsParameters parameters;
        parameters.services = &m_services;
        user = Desko::Models::Testing::makeUserModels(parameters);
        ASSERT_NE(user, nullptr);
    }
    void TearDown() override {
        Desko::Models::Testing::shutDownUserModels();
        user = nullptr;
        m_english.reset();
    }

    ClientCore::Models::UserModelsServices m_services;
    ClientCore::Models::UserModels* user = nullptr;
    std::unique_ptr<English> m_english;
};

// Records what reaches the sound player's output (install it with
// mm_set_sound_sink); a sound plays until stop() or finish().
struct RecordingSoundSink : MmSoundSink {
    bool start(const std::string& name, const MmWave& wave, bool loop) override {
        started.push_back({name, loop, wave.durationMs()});
        busy = true;
        return true;
    }
    void stop() override {
        ++stops;
        busy = false;
    }
    bool playing() override { return busy; }
    void finish() { busy = false; }

    struct Play {
        std::string file;
        bool loop;
        uint64_t durationMs;
    };
    std::vector<Play> started;
    int stops = 0;
    bool busy = false;
};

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
