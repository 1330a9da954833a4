// 1000 board messages into a chat window (one row each: avatar, bubble,
// time headers and names where they change) against the same messages'
// bubble HTML appended to a QTextBrowser. Both sides start alike: the
// widget made, 1000 x 700, shown and settled (not timed). Timed: the 1000
// messages put in, then the loop run until both are laid out whole (the
// text browser's whole document, the chat's whole column), the view at the
// end, and the viewport painted (grab). Deleting the widget is not timed.
// BM_PairedChatVsTextBrowser runs the two in turn (which goes first
// alternates) and its "ratio" counter (chat / text browser, wall time) is
// the median of the pairs: the figure to quote; the goal is at most 3.
// main also prints the ratios of the separate benchmarks' repetitions.
// Run (release build, two free cores):
//   taskset -c 6,7 build/rel/clients/pc/ui/chat_window/desko_ui_chat_window_bench
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <memory>
#include <vector>

#include "clients/pc/ui/chat_window/bubble_text.h"
#include "clients/pc/ui/chat_window/chat_window.h"
#include "tools/bench_support/paired_ratio.h"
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

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

// Runs the loop until nothing is left to do now (layouts asked for while
// it ran, the chat's held-back layout, the scroll ranges).
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

template <typename W>
std::unique_ptr<W> shown() {
    auto widget = std::make_unique<W>();
    widget->resize(kWidth, kHeight);
    widget->show();
    settle();
    return widget;
}

// The view at the end and its viewport painted; false when there was
// nothing to scroll (the messages did not arrive).
bool paintEnd(QAbstractScrollArea* area) {
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
    const QPixmap painted = area->viewport()->grab();
    return bar->maximum() > 0 && !painted.isNull();
}

struct ChatSide {
    std::unique_ptr<BenchChat> chat;
    void before() { chat = shown<BenchChat>(); }
    bool run() {
        for (const Message& m : messages()) chat->add(m);
        settle();
        return chat->messages().size() == static_cast<size_t>(kMessages) && paintEnd(chat->scrollArea());
    }
    void after() {
        chat.reset();
        settle();
    }
};

struct BrowserSide {
    std::unique_ptr<QTextBrowser> browser;
    void before() { browser = shown<QTextBrowser>(); }
    bool run() {
        for (const Message& m : messages()) browser->append(Desko::Ui::bubbleHtml(m.text, false));
        settle();
        // The whole document laid out (the text layout lays out a long
        // document in steps, the part shown first).
        benchmark::DoNotOptimize(browser->document()->documentLayout()->documentSize());
        return paintEnd(browser.get());
    }
    void after() {
        browser.reset();
        settle();
    }
};

template <typename Side>
void runAlone(benchmark::State& state) {
    application();
    Side side;
    for (auto _ : state) {
        state.PauseTiming();
        side.before();
        state.ResumeTiming();
        const bool done = side.run();
        state.PauseTiming();
        side.after();
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("the messages were not all shown");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_ChatWindow(benchmark::State& state) {
    runAlone<ChatSide>(state);
}

void BM_TextBrowserAppend(benchmark::State& state) {
    runAlone<BrowserSide>(state);
}

void BM_PairedChatVsTextBrowser(benchmark::State& state) {
    application();
    ChatSide chat;
    BrowserSide browser;
    BenchSupport::measurePaired(
        state,
        BenchSupport::PairedSide{[&] { return chat.run(); }, [&] { chat.before(); },
                                 [&] { chat.after(); }},
        BenchSupport::PairedSide{[&] { return browser.run(); }, [&] { browser.before(); },
                                 [&] { browser.after(); }},
        BenchSupport::PairedClock::Wall);
}

BENCHMARK(BM_ChatWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_TextBrowserAppend)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_PairedChatVsTextBrowser)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchSupport::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("1000 chat messages", "BM_ChatWindow", "BM_TextBrowserAppend");
    benchmark::Shutdown();
    return 0;
}
