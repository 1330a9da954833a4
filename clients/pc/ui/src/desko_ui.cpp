/*
 * Holds the user interface's process-wide state and carries it from start to end. The brand pack
 * has to be registered and loaded before initialise, which takes the window icon and style sheet
 * from it, then sets up the language, command-line options and sounds. After that run creates the
 * main window and stays in the event loop until the program quits. The main window is published
 * just for that time; the free functions that forward to it do nothing, or report failure, while
 * it is null.
 */
#include "clients/pc/ui/desko_ui.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QResource>
#include <QSettings>
#include <QTranslator>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "client_core/models/invitation.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/participant_models.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/desko_application.h"
#include "clients/pc/ui/login_widget.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/sounds.h"
#include "clients/pc/ui/style_sheet.h"
#include "clients/pc/ui/ui_events.h"
#include "media/media_common/media_config.h"
#include "platform/desktop_session/keep_awake.h"
#include "platform/desktop_session/session_lock.h"

// Resources compiled into this library; a static library's initialiser is
// only linked in when referenced.
static void initialiseUiResources() {
    // The macro declares an external function, so it has to be used outside any namespace; that is
    // why this wrapper stands before the namespaces open.
    Q_INIT_RESOURCE(desko_ui);
}

namespace Desko {
namespace Ui {

namespace {

ClientCore::Branding::BrandingOptions g_brandingOptions;
// Set after the first attempt to load, whether or not the pack had a configuration, so the file is
// read at most once.
bool g_brandingLoaded = false;
QLocale g_locale;
QString g_deviceName;
bool g_debug = false;
QString g_screenshotPrefix;
QString g_startupPassword;
DeskoApplication* g_application = nullptr;
// Null except while run has a window. Being atomic makes reading the pointer from another thread
// well defined, but does not keep the window alive for the reader.
std::atomic<MainWindow*> g_mainWindow{nullptr};

// Start-with-system shortcut: what and where (set by --shortcut= and
// --startup=); the preferences use them.
char g_shortcutTarget[256];
char g_shortcutDestination[256];
// True: the destination is a directory that gets a .desktop entry. False: the destination is
// itself the file, a copy of the target.
bool g_makeLink = true;

[[noreturn]] void failedCheck(const char* expression, const char* source) {
    fprintf(stderr, "%s: check failed: %s\n", source, expression);
    fflush(nullptr);
    exit(EXIT_FAILURE);
}

bool tryCatalogue(QTranslator* translator, const QString& name) {
    const QString file = QStringLiteral("desko_language_") + name + QStringLiteral(".qm");
    // A catalogue file on disk is preferred to the one compiled into the resources.
    // QTranslator::load also tries shortened names, so de_AT can be served by a catalogue for de.
    if (translator->load(file)) return true;
    return translator->load(QStringLiteral(":/") + file);
}

}  // namespace

void initialiseResources() {
    initialiseUiResources();
}

QString brandResourcePath(const char* argument0) {
    QString path = QString::fromLocal8Bit(argument0 ? argument0 : "");
    int cut = path.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\]")));
    // The pack is looked for beside the program: "/opt/app/bin" has its last separator at 8, so
    // the first 9 characters, "/opt/app/", are kept. With no separator cut is -1, nothing is kept,
    // and the name is relative to the working directory.
    return path.left(cut + 1) + QLatin1String(kBrandPackName);
}

void registerBrandResource(const char* argument0) {
    bool gotBrandResource = QResource::registerResource(brandResourcePath(argument0));
    // A missing or unreadable pack ends the process here.
    if (!gotBrandResource) failedCheck("gotBrandResource", "clients/pc/ui/desko_ui");
}

void loadBranding(ClientCore::Branding::BrandingOptions* out) {
    if (!g_brandingLoaded) {
        QFile file(QStringLiteral(":/brand/config.xml"));
        // A pack without this file is accepted and leaves the options as they were; a file that is
        // present but does not parse ends the process.
        if (file.open(QIODevice::ReadOnly)) {
            // Kept for the program's life, as the configuration was read once.
            static QByteArray brandConfig = file.readAll();
            const char* brandConfigData = brandConfig.constData();
            size_t brandConfigDataSize = static_cast<size_t>(brandConfig.size());
            if (!ClientCore::Branding::loadBrandingData(brandConfigData, brandConfigDataSize,
                                                        &g_brandingOptions)) {
                failedCheck(
                    "ClientCore::Branding::loadBrandingData(brandConfigData, "
                    "brandConfigDataSize, &brandingOptions)",
                    "clients/pc/ui/desko_ui_branding");
            }
        }
        g_brandingLoaded = true;
    }
    if (out) *out = g_brandingOptions;
}

const ClientCore::Branding::BrandingOptions& brandingOptions() {
    // Does not load anything: before loadBranding or setBrandingOptions these are the default
    // options.
    return g_brandingOptions;
}

// Tries the language from the settings, then the system's, then en_US, and returns the last one
// tried. If even en_US has no catalogue, it returns en_US with *loaded false and the translator
// not installed, so the caller must check the flag and not the name.
QString installTranslations(QTranslator* translator, const QString& settingsLanguage,
                            const QString& systemLanguage, bool* loaded) {
    QString language = settingsLanguage;
    bool ok = tryCatalogue(translator, language);
    if (ok) {
        QLocale::setDefault(QLocale(language));
    } else {
        // The default locale is left alone here, since Qt already starts with the system's.
        language = systemLanguage;
        ok = tryCatalogue(translator, language);
        if (!ok) {
            language = QStringLiteral("en_US");
            ok = tryCatalogue(translator, language);
            if (ok) QLocale::setDefault(QLocale(language));
        }
    }
    if (ok) QCoreApplication::installTranslator(translator);
    if (loaded) *loaded = ok;
    return language;
}

bool keepSettingsPrivate() {
    // The file name is derived from the organisation and application names, so both must be set
    // before this is called.
    const QByteArray path = QFile::encodeName(QSettings().fileName());
    if (path.isEmpty()) return false;
    QDir().mkpath(QFileInfo(QString::fromLocal8Bit(path)).absolutePath());
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open counts only when the file is created; this also narrows one that
    // already existed with wider permissions.
    const bool kept = fchmod(fd, 0600) == 0;
    ::close(fd);
    return kept;
}

void initialise(int& argc, char** argv, const char* brand, const char* applicationName,
                LoggingHub::Hub* loggingHub) {
    (void)loggingHub;
    initialiseUiResources();
    QElapsedTimer timer;
    timer.start();
    // QApplication keeps the reference to argc and takes the options it knows out of argv, so the
    // loop below sees what remains.
    g_application = new DeskoApplication(argc, argv);
    printf("DeskoApplication create took %ums\n", static_cast<unsigned>(timer.elapsed()));

    QCoreApplication::setOrganizationName(QString::fromUtf8(brand));
    QCoreApplication::setApplicationName(QString::fromUtf8(applicationName));
    if (!keepSettingsPrivate()) printf("The settings file could not be made private\n");
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/brand/icon.png")));

    const char* config = getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; unset, empty or relative, it gives way to .config
    // in the home directory.
    QString startup = (config && config[0] == '/' ? QString::fromLocal8Bit(config)
                                                  : QDir::homePath() + QStringLiteral("/.config")) +
                      QStringLiteral("/autostart");
    // The default is a desktop entry that starts this program. It is only remembered here;
    // setAutoStart does the writing.
    configureAutoStart(argc > 0 ? argv[0] : "", startup.toLocal8Bit().constData(), true);

    // The translator lives as long as the application.
    auto* translator = new QTranslator(g_application);
    QString language = QSettings().value(QStringLiteral("general/language")).toString();
    bool loaded = false;
    language = installTranslations(translator, language, QLocale::system().name(), &loaded);
    if (!loaded) delete translator;
    g_locale = QLocale(language);
    // Must follow installTranslations, or the untranslated key would be stored as the name.
    g_deviceName = QCoreApplication::translate("desko", "lan_device_name_pc");

    // Uses the options as they stand now; branding loaded later would not change this style sheet.
    g_application->setStyleSheet(applicationStyleSheet(g_brandingOptions));

    for (int i = 1; i < argc; ++i) {
        // The number compared is the length of the prefix and also the offset of the value after
        // it, so renaming an option means changing both.
        if (strncmp(argv[i], "--shortcut=", 11) == 0) {
            configureAutoStart(argv[i] + 11, g_shortcutDestination, false);
            printf("Got shortcut path %s\n", g_shortcutTarget);
        } else if (strncmp(argv[i], "--startup=", 10) == 0) {
            configureAutoStart(g_shortcutTarget, argv[i] + 10, g_makeLink);
            printf("Got startup path %s\n", g_shortcutDestination);
        } else if (strcmp(argv[i], "--debug") == 0) {
            g_debug = true;
        } else if (strncmp(argv[i], "--screenshot=", 13) == 0) {
            g_screenshotPrefix = QString::fromLocal8Bit(argv[i] + 13);
        } else if (strncmp(argv[i], "--passwordFile=", 15) == 0) {
            if (!readPasswordFile(argv[i] + 15, &g_startupPassword))
                printf("The password file %s was not used\n", argv[i] + 15);
        }
    }
    char debug[64];
    // The configuration can turn debugging on, but any other value does not undo --debug.
    if (config_file_read_string("debug", debug, sizeof debug) && strcmp(debug, "yes") == 0) {
        g_debug = true;
    }

    installSoundOutput();
    loadSounds();
    UiEventCannon::create();
    registerUiEventTypes();
}

int run(int argc, char** argv) {
    int result;
    {
        // The inner block destroys the window before the sounds are removed below.
        MainWindow window(argc, argv);
        g_mainWindow = &window;
        // The desktop's session lock reaches the window as the platform's
        // session-change notifications would.
        VnDesktopSession::SessionLockWatch sessionLock(QDBusConnection::systemBus(),
                                                       QDBusConnection::sessionBus());
        QObject::connect(&sessionLock, &VnDesktopSession::SessionLockWatch::locked, &window,
                         &MainWindow::sessionLocked);
        QObject::connect(&sessionLock, &VnDesktopSession::SessionLockWatch::unlocked, &window,
                         &MainWindow::sessionUnlocked);
        sessionLock.start();
        deliverPendingRelaunches();
        // The sign-in window stands in for the main window until a call
        // bridge is found; the main window then shows itself.
        result = QApplication::exec();
        setKeepAwake(false);
        // Cleared while the window still exists, so code that runs during its destruction gets
        // null from getMainWindow and not a half-destroyed object.
        g_mainWindow = nullptr;
    }
    removeSoundOutput();
    deleteSounds();
    return result;
}

void configureAutoStart(const char* target, const char* destination, bool makeLink) {
    // Null is stored as an empty string, which setAutoStart takes as not configured. Each buffer
    // holds 255 bytes and the terminator; longer paths are cut.
    snprintf(g_shortcutTarget, sizeof g_shortcutTarget, "%s", target ? target : "");
    snprintf(g_shortcutDestination, sizeof g_shortcutDestination, "%s",
             destination ? destination : "");
    g_makeLink = makeLink;
}

namespace {

// An Exec value that starts exactly the file named, whatever its characters.
QString execQuoted(const QString& path) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += QStringLiteral("\\\\");
        if (c == '%') quoted += '%';  // a field code is not ours to expand
        quoted += c;
    }
    return quoted + QStringLiteral("\"");
}

}  // namespace

void setAutoStart(bool on) {
    if (!g_shortcutTarget[0] || !g_shortcutDestination[0]) return;
    const QString target = QString::fromLocal8Bit(g_shortcutTarget);
    const QString destination = QString::fromLocal8Bit(g_shortcutDestination);
    const QString organisation = QCoreApplication::organizationName();
    const QString link =
        destination + QStringLiteral("/") + organisation + QStringLiteral(".desktop");
    if (on && g_makeLink) {
        QDir().mkpath(destination);
        QFile file(link);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + organisation +
                       QStringLiteral("\nComment=") + organisation + QStringLiteral("\nExec=") +
                       execQuoted(QFileInfo(target).absoluteFilePath()) +
                       QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
        file.write(text.toUtf8());
    } else if (on) {
        // QFile::copy refuses to overwrite, so an older copy has to go first.
        QFile::remove(destination);
        QFile::copy(target, destination);
    } else if (g_makeLink) {
        QFile::remove(link);
    } else {
        QFile::remove(destination);
    }
}

MainWindow* getMainWindow() {
    return g_mainWindow;
}

MainWindow* mainWindowOf(const QWidget* widget) {
    // The widget's own top-level window comes first; a null widget, or one in a separate dialog,
    // falls back to the published window.
    if (auto* own = qobject_cast<MainWindow*>(widget ? widget->window() : nullptr)) return own;
    return g_mainWindow;
}

void startCall(Models::Call* call, const Models::CallParameters& parameters) {
    if (MainWindow* window = getMainWindow()) window->startCall(call, parameters);
}

void joinCallByUri(const StartingCallInterface::LookupRecord& record, const QString& uri,
                   const QString& passcode, const Models::CallParameters& parameters) {
    if (MainWindow* window = getMainWindow())
        window->joinCallByUri(record, uri, passcode, parameters);
}

void enterCall(Models::Call* call, bool share) {
    if (MainWindow* window = getMainWindow()) window->enterCall(call, share);
}

void showHomeScreen() {
    if (MainWindow* window = getMainWindow()) window->setScreen(MainWindow::ScreenHome);
}

bool callContact(ClientCore::Models::Contact* contact,
                 const ClientCore::Models::ContactMethod* method,
                 const Models::CallParameters& parameters) {
    MainWindow* window = getMainWindow();
    ClientCore::Models::UserModels* user = Models::getUserModels();
    if (!window || !user || !contact) return false;
    ClientCore::Models::CallParameters placed;
    placed.pointToPoint = true;
    ClientCore::Models::Call* call = ClientCore::Models::createCall(user, placed);
    Models::Call* adapter = Models::callAdapter(call);
    if (!adapter) return false;
    ClientCore::Models::InvitationItem item;
    item.contact = contact;
    item.method = method;
    ClientCore::Models::CallParticipation* invited = nullptr;
    // Asks for one invitation; invited stays null if no participation is filled in. The call is
    // then still handed to the window, with an invitee count of 0, and the result is true.
    call->inviteParticipants(&item, &invited, 1);
    Models::CallParticipation* invitee = Models::participationAdapter(invited);
    window->startCallWithInvitees(adapter, parameters, &invitee, invitee ? 1 : 0);
    return true;
}

namespace {

void desktopKeepAwake(bool awake) {
    VnDesktopSession::keepAwake()->set(awake);
}

KeepAwakeFunction g_keepAwake = &desktopKeepAwake;  // GUI thread

}  // namespace

void updateKeepAwake() {
    MainWindow* main = g_mainWindow;
    CallViewInterface* view = main ? main->inCallView() : nullptr;
    // A participation mode of 0 counts as not taking part: the screen is kept awake only with a
    // call view present and a mode other than 0.
    setKeepAwake(view && view->participationMode() != 0);
}

void setKeepAwake(bool awake) {
    g_keepAwake(awake);
}

void setKeepAwakeFunction(KeepAwakeFunction function) {
    // Null restores the desktop's own function, so g_keepAwake can be called without a check.
    g_keepAwake = function ? function : &desktopKeepAwake;
}

QWidget* dialogParent() {
    // A dialog whose parent is hidden or minimised could itself stay out of sight, so such windows
    // are passed over. The order is the active window, a visible sign-in window, then the main
    // window; null means the dialog has no parent.
    const auto shown = [](const QWidget* w) { return w && w->isVisible() && !w->isMinimized(); };
    QWidget* active = QApplication::activeWindow();
    if (shown(active)) return active;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (shown(w) && qobject_cast<LoginWidget*>(w)) return w;
    }
    MainWindow* main = g_mainWindow;
    return shown(main) ? main : nullptr;
}
QLocale getLocale() {
    return g_locale;
}
QString getDeviceName() {
    return g_deviceName;
}
bool isDebug() {
    return g_debug;
}
void setDebug(bool on) {
    g_debug = on;
}
QString screenshotPrefix() {
    return g_screenshotPrefix;
}
QString takeStartupPassword() {
    QString password;
    // The swap leaves the global empty, so the password is handed out once and later calls get an
    // empty string.
    password.swap(g_startupPassword);
    return password;
}
bool readPasswordFile(const char* path, QString* password) {
    QFile file(QFile::decodeName(path));
    // Like any secret on disk: refused when others may read it.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // A file with mode 0600 passes and one with 0640 is refused, as is one above 1024 bytes. On
    // these failures *password is not touched.
    if (!file.open(QIODevice::ReadOnly) || (file.permissions() & others) || file.size() > 1024)
        return false;
    // Only the first line counts. Its line ending is taken off, so "abc\r\n" gives "abc", while
    // spaces are kept as part of the password.
    QByteArray line = file.readLine(1025);
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    *password = QString::fromUtf8(line);
    // An empty first line is reported as failure, though *password has by then been set to empty.
    return !password->isEmpty();
}
void saveScreenshot(QWidget* widget, const char* name) {
    if (g_screenshotPrefix.isEmpty() || !widget) return;
    // The prefix may include a directory: "/tmp/a" with the name "home" gives "/tmp/a-home.png".
    const QString path = g_screenshotPrefix + QStringLiteral("-") + QString::fromLatin1(name) +
                         QStringLiteral(".png");
    if (widget->grab().save(path)) {
        printf("Screenshot saved to %s\n", QFile::encodeName(path).constData());
    } else {
        printf("Screenshot could not be saved to %s\n", QFile::encodeName(path).constData());
    }
}
void setBrandingOptions(const ClientCore::Branding::BrandingOptions& options) {
    g_brandingOptions = options;
}

QPixmap tintPixmap(const QPixmap& pixmap, const QColor& colour) {
    // In this format the colour channels are not multiplied by alpha, so they can be replaced
    // without touching the transparency.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb rgb = colour.rgb() & 0x00FFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Keeps each pixel's alpha and replaces its colour: 0x80FFFFFF tinted with 0x336699
        // becomes 0x80336699, so the shape and its soft edges stay.
        for (int x = 0; x < image.width(); ++x) line[x] = (line[x] & 0xFF000000) | rgb;
    }
    return QPixmap::fromImage(image);
}

QPixmap tintIcon(const QIcon& icon, const QSize& size, const QColor& colour) {
    return tintPixmap(icon.pixmap(size, QIcon::Normal, QIcon::Off), colour);
}

}  // namespace Ui
}  // namespace Desko
