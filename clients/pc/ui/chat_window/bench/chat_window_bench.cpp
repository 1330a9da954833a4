// 1000 board messages into a chat window (one row each: avatar, bubble,
// time headers and names where they change), laid out and shown. Reference,
// in the same run: the same messages' bubble HTML appended to a
// QTextBrowser, laid out and shown. main prints the ratio (wall time, chat
// window / text browser); the goal is at most 3.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBrowser>
#include <vector>

#include "clients/pc/ui/chat_window/bubble_text.h"
#include "clients/pc/ui/chat_window/chat_window.h"
#include "tools/bench_support/ratio_reporter.h"

// The font library keeps a cache for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

constexpr int kMessages = 1000;

struct Message {
    QString name;
    int64_t timestamp;
    QString text;
};

const std::vector<Message>& messages() {
    static const std::vector<Message> made = [] {
        std::vector<Message> out;
        const char* names[] = {"Ann Archer", "Bob Marley", "Cleo Cruz"};
        int64_t t = 1765972800;
        for (int i = 0; i < kMessages; ++i) {
            // Mostly a minute apart, now and then a quarter of an hour.
            t += i % 17 == 0 ? 900 : 61;
            QString text = QStringLiteral("Message %1: the agenda for today's call <draft>").arg(i);
            if (i % 5 == 0) text += QStringLiteral(" see www.example.com/notes and http://x.test/a?b=1");
            if (i % 7 == 0) text += QStringLiteral("\nsecond line & more, mail me@example.com");
            out.push_back({QString::fromLatin1(names[(i / 3) % 3]), t, text});
        }
        return out;
    }();
    return made;
}

QApplication* application() {
    static QApplication* app = [] {
        static int argc = 1;
        static char name[] = "desko_ui_chat_window_bench";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

class BenchChat : public Desko::Ui::ChatWindow {
public:
    BenchChat() : Desko::Ui::ChatWindow(true, false, false) {}
    void add(const Message& m) {
        auto* record = new Desko::Ui::ChatMessage;
        record->name = m.name;
        record->timestamp = m.timestamp;
        record->row = createNamedMessageRow(m.name, m.text);
        addMessages(record);
        addMessage(record);
    }
    bool sendMessage(const QString&) override { return true; }
};

void BM_ChatWindow(benchmark::State& state) {
    application();
    for (auto _ : state) {
        BenchChat chat;
        chat.resize(1000, 700);
        chat.show();
        for (const Message& m : messages()) chat.add(m);
        QApplication::processEvents();
        benchmark::DoNotOptimize(chat.messages().size());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_TextBrowserAppend(benchmark::State& state) {
    application();
    for (auto _ : state) {
        QTextBrowser browser;
        browser.resize(1000, 700);
        browser.show();
        for (const Message& m : messages()) browser.append(Desko::Ui::bubbleHtml(m.text, false));
        QApplication::processEvents();
        benchmark::DoNotOptimize(browser.document()->blockCount());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_ChatWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_TextBrowserAppend)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("1000 chat messages", "BM_ChatWindow", "BM_TextBrowserAppend");
    benchmark::Shutdown();
    return 0;
}
