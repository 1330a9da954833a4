// Every key of the English catalogue has a text in each built catalogue, in
// the same context, and no catalogue leaves an entry unfinished.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>
#include <utility>
#include <vector>

#include "clients/pc/ui/tests/ui_test_support.h"

namespace {

// A key is looked up together with its context, so both are kept; unfinished also covers a message
// whose translation is empty.
struct Entry {
    QString context;
    QString key;
    bool unfinished;
};

// The messages of a source catalogue, with their contexts.
std::vector<Entry> readCatalogue(const QString& path) {
    std::vector<Entry> entries;
    QFile file(path);
    // A file that cannot be opened gives an empty list rather than a failure here; for the English
    // catalogue the caller's size check turns that into one.
    if (!file.open(QIODevice::ReadOnly)) return entries;
    QXmlStreamReader xml(&file);
    QString context;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("name")) {
            // A context's name precedes its messages in the file, so it is remembered here and
            // copied into the entries that follow, until the next name.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            entry = Entry{context, xml.readElementText(), false};
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute has to be read before readElementText(), which moves the reader on to
            // the end tag, where no attributes are left.
            entry.unfinished =
                xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            if (xml.readElementText().isEmpty()) entry.unfinished = true;
            // The entry is stored only here, when its translation element is reached; a source
            // without one adds nothing to the list.
            entries.push_back(entry);
        }
    }
    // atEnd() also becomes true on a parse error, so without this check a broken file would pass
    // for a shorter catalogue. readElementText() raises such an error too when it meets a nested
    // element.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return entries;
}

QString sourcePath(const char* locale) {
    return QStringLiteral(DESKO_SOURCE_DIR "/clients/pc/translations/desko_language_%1.ts")
        .arg(QLatin1String(locale));
}

}  // namespace

TEST(Catalogues, EveryEnglishKeyIsTranslatedInEachLanguage) {
    DeskoTest::application();
    const std::vector<Entry> english = readCatalogue(sourcePath("en_US"));
    // Guards the loops below: with an empty or badly cut list they would have nothing to compare
    // and the test would pass.
    ASSERT_GT(english.size(), 100u);
    for (const char* locale : {"en_US", "de_DE", "fr_FR"}) {
        SCOPED_TRACE(locale);
        for (const Entry& e : readCatalogue(sourcePath(locale)))
            EXPECT_FALSE(e.unfinished) << e.context.toStdString() << " " << e.key.toStdString();
        // The translator is asked directly and not installed, so a result comes from this one
        // catalogue. The .ts files above are the sources; this loads the built .qm file.
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_%1.qm")
                                        .arg(QLatin1String(locale))));
        int missing = 0;
        for (const Entry& e : english) {
            // Other keys are skipped because a plain source text may rightly equal its
            // translation, which the comparison below would count as missing.
            if (!e.key.startsWith(QLatin1String("lan_"))) continue;
            const QString text =
                translator.translate(e.context.toUtf8().constData(), e.key.toUtf8().constData());
            if (text.isEmpty() || text == e.key) {
                ++missing;
                ADD_FAILURE() << "untranslated: " << e.context.toStdString() << " "
                              << e.key.toStdString();
            }
        }
        EXPECT_EQ(missing, 0);
    }
}

TEST(Catalogues, GermanAndFrenchDifferFromEnglishWhereWordsAreShown) {
    DeskoTest::application();
    QTranslator english, german, french;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    ASSERT_TRUE(german.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_de_DE.qm")));
    ASSERT_TRUE(french.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_fr_FR.qm")));
    const std::pair<const char*, const char*> samples[] = {
        {"Desko::Ui::SignInWidget", "lan_login_failed_authentication"},
        {"Desko::Ui::MainWindow", "lan_main_window_connection_lost"},
        {"Desko::Ui::LaunchLinks", "lan_link_switch_body"},
    };
    for (const auto& s : samples) {
        // translate() returns an empty string for a key it lacks, so a sample absent from both the
        // English and the other catalogue compares equal and fails below.
        const QString en = english.translate(s.first, s.second);
        EXPECT_NE(german.translate(s.first, s.second), en) << s.second;
        EXPECT_NE(french.translate(s.first, s.second), en) << s.second;
    }
    // Place markers survive the translation.
    EXPECT_TRUE(german.translate("Desko::Ui::LaunchLinks", "lan_link_switch_body")
                    .contains(QLatin1String("%1")));
    EXPECT_TRUE(french.translate("Desko::Ui::LaunchLinks", "lan_link_switch_body")
                    .contains(QLatin1String("%1")));
}

namespace {

// What the sources say about one class: its translation context is its own
// qualified name when it declares Q_OBJECT, else that of its first base.
struct ClassInfo {
    QString qualified;
    // Only the part after the last "::", because programClasses() files its classes under their
    // unqualified names and contextOf() follows this name through that table.
    QString base;
    bool qObject = false;
};

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList programSources(const QString& suffix) {
    QStringList files;
    QDirIterator it(QStringLiteral(DESKO_SOURCE_DIR "/clients/pc"), {QStringLiteral("*") + suffix},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String("/tests/")) && !path.contains(QLatin1String("/fuzz/")))
            files << path;
    }
    // The directory iterator promises no order. Sorting keeps the failures in a steady order, and
    // also settles which header's class stays in the table when two share a name.
    files.sort();
    return files;
}

// Reads the headers line by line with patterns and brace counting, not a parser. It records
// classes that start in the first column and name a public base; the result is keyed by the
// unqualified class name.
QHash<QString, ClassInfo> programClasses() {
    QHash<QString, ClassInfo> classes;
    static const QRegularExpression namespaceLine(QStringLiteral("^namespace (\\w+) \\{"));
    static const QRegularExpression classLine(
        QStringLiteral("^class (\\w+)(?: final)?\\s*:\\s*public\\s+([\\w:]+)"));
    for (const QString& path : programSources(QStringLiteral(".h"))) {
        const QStringList lines = readText(path).split(QLatin1Char('\n'));
        // The open namespaces with the brace depth each opened at.
        QStringList namespaces;
        // Holds the depth before the namespace's own brace is counted. For two nested namespaces
        // the entries are 0 and 1 while depth reaches 2; a closing brace then gives 1, which drops
        // the inner one.
        QList<int> openedAt;
        int depth = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const auto ns = namespaceLine.match(lines[i]);
            if (ns.hasMatch()) {
                namespaces << ns.captured(1);
                openedAt << depth;
            }
            // A head may run over several lines, up to its brace.
            QString head = lines[i];
            int headEnd = i;
            // A semicolon marks a forward declaration, which has no body to look for; without this
            // test the loop would run on to some later, unrelated brace.
            if (head.startsWith(QLatin1String("class ")) && !head.contains(QLatin1Char(';'))) {
                // Only headEnd moves, not i, so the outer loop still visits the joined lines and
                // counts their braces.
                while (!lines[headEnd].contains(QLatin1Char('{')) && headEnd + 1 < lines.size())
                    head += QLatin1Char(' ') + lines[++headEnd].trimmed();
            }
            const auto c = classLine.match(head);
            if (c.hasMatch()) {
                ClassInfo info;
                info.qualified =
                    (namespaces + QStringList{c.captured(1)}).join(QLatin1String("::"));
                info.base = c.captured(2).section(QLatin1String("::"), -1);
                // Q_OBJECT is looked for on the line right after the opening brace, which for a
                // head of several lines is headEnd + 1, not i + 1.
                info.qObject = headEnd + 1 < lines.size() &&
                               lines[headEnd + 1].trimmed() == QLatin1String("Q_OBJECT");
                classes.insert(c.captured(1), info);
            }
            // Counted after the class is recorded, so that its qualified name uses the namespaces
            // open around it.
            depth += lines[i].count(QLatin1Char('{')) - lines[i].count(QLatin1Char('}'));
            while (!openedAt.isEmpty() && openedAt.last() >= depth) {
                openedAt.removeLast();
                namespaces.removeLast();
            }
        }
    }
    return classes;
}

// Follows the bases up to the first class with Q_OBJECT, since tr() is inherited from there. If B
// declares Q_OBJECT in Desko::Ui and A derives from B without it, A gives "Desko::Ui::B".
QString contextOf(const QHash<QString, ClassInfo>& classes, QString name) {
    // The limit ends a circle, which unqualified names can form: a class whose base has the same
    // last name in another namespace would lead back to itself.
    for (int depth = 0; depth < 16; ++depth) {
        const auto it = classes.find(name);
        if (it == classes.end()) return name;  // a Qt class: tr() would use its context
        if (it->qObject) return it->qualified;
        name = it->base;
    }
    return name;
}

struct KeyUse {
    QString file;
    int line;
    QStringList contexts;  // any one of them holds the key
    QString key;
};

// Every "lan_" literal of the program's sources with the context tr() looks
// it up in: an explicit one (Class::tr, translate("context", ...)), else the
// class whose member function holds it, else (a table at file scope) any
// class the file defines members of.
std::vector<KeyUse> keyUses() {
    const QHash<QString, ClassInfo> classes = programClasses();
    static const QRegularExpression memberStart(
        QStringLiteral("^(?:[\\w:<>,\\*&][\\w:<>,\\*& ]*[ \\*&])?(\\w+)::~?\\w+\\s*\\("));
    // Definitions start at the line's start; an indented call is inside one.
    static const QRegularExpression freeStart(
        QStringLiteral("^(?:[\\w<>\\*&][\\w<>\\*& ]*[ \\*&])?\\w+\\s*\\("));
    static const QRegularExpression keyLiteral(QStringLiteral("\"(lan_\\w+)\""));
    static const QRegularExpression explicitClass(
        QStringLiteral("(\\w+)::tr\\(\\s*\"(lan_\\w+)\""));
    static const QRegularExpression explicitContext(
        QStringLiteral("translate\\(\\s*\"([^\"]+)\"\\s*,\\s*\"(lan_\\w+)\""));
    std::vector<KeyUse> uses;
    for (const QString& path : programSources(QStringLiteral(".cpp"))) {
        const QStringList lines = readText(path).split(QLatin1Char('\n'));
        QStringList fileContexts;
        // A pass of its own, because a table at the top of a file comes before the member
        // functions whose classes supply its possible contexts.
        for (const QString& line : lines) {
            const auto m = memberStart.match(line);
            if (m.hasMatch() && classes.contains(m.captured(1)))
                fileContexts << contextOf(classes, m.captured(1));
        }
        // Each member definition adds an entry, and several classes may share one base's context.
        fileContexts.removeDuplicates();
        QString current;
        bool inMember = false;
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            const auto m = memberStart.match(line);
            // current and inMember carry over from line to line: a definition's first line sets
            // them, and they hold for the lines of its body until another definition starts.
            if (m.hasMatch() && classes.contains(m.captured(1))) {
                current = contextOf(classes, m.captured(1));
                inMember = true;
            } else if (freeStart.match(line).hasMatch()) {
                inMember = false;
            }
            // Made anew for each line and keyed by the literal, so an explicit context applies
            // only to that key on that line and takes precedence over the enclosing member's.
            QHash<QString, QString> explicitContexts;
            for (auto it = explicitClass.globalMatch(line); it.hasNext();) {
                const auto e = it.next();
                // A class not in the table keeps its own name, so QObject::tr("lan_x") is looked
                // up in "QObject".
                explicitContexts.insert(e.captured(2), contextOf(classes, e.captured(1)));
            }
            for (auto it = explicitContext.globalMatch(line); it.hasNext();) {
                const auto e = it.next();
                explicitContexts.insert(e.captured(2), e.captured(1));
            }
            for (auto it = keyLiteral.globalMatch(line); it.hasNext();) {
                const QString key = it.next().captured(1);
                QStringList contexts;
                if (explicitContexts.contains(key))
                    contexts << explicitContexts.value(key);
                else if (inMember)
                    contexts << current;
                else
                    contexts = fileContexts;
                // sizeof counts the literal's closing null, which here makes up for the slash
                // after the folder: with "/src" it is 5, and "/src/clients/pc/a.cpp" becomes
                // "clients/pc/a.cpp". The line number is made to start at 1.
                uses.push_back({path.mid(sizeof DESKO_SOURCE_DIR), i + 1, contexts, key});
            }
        }
    }
    return uses;
}

}  // namespace

// A key the program can show without an English text reaches the user as
// the raw key.
TEST(Catalogues, EveryKeyTheProgramUsesHasAnEnglishText) {
    DeskoTest::application();
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    const std::vector<KeyUse> uses = keyUses();
    // Shows that the scan found the sources and its patterns still match; an empty list would
    // otherwise pass.
    ASSERT_GT(uses.size(), 150u);
    // Keys a catalogue may leave out by design: the text is used only when
    // a translation supplies one (a complete custom invitation).
    static const QStringList optional{QStringLiteral("lan_email_invite_custom_text")};
    int missing = 0;
    for (const KeyUse& use : uses) {
        if (optional.contains(use.key)) continue;
        bool found = false;
        for (const QString& context : use.contexts) {
            const QString text =
                english.translate(context.toUtf8().constData(), use.key.toUtf8().constData());
            // One context with a text is enough. A use with no contexts at all never enters this
            // loop and is reported as missing.
            found = found || (!text.isEmpty() && text != use.key);
        }
        if (found) continue;
        ++missing;
        ADD_FAILURE() << use.file.toStdString() << ":" << use.line << ": " << use.key.toStdString()
                      << " has no English text in "
                      << use.contexts.join(QLatin1String(" or ")).toStdString();
    }
    EXPECT_EQ(missing, 0);
}
