// The user interface's start-up and process-wide state: the brand pack and
// its branding configuration, the application object with its names, icon,
// translations, style and style sheet, the options the interface reads, the
// sounds, and the event loop.
//
// Everything here runs on the GUI thread (the thread of main).
#pragma once

#include <QColor>
#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QString>

#include "clients/pc/models/call_parameters.h"
#include "clients/pc/ui/starting_call_interface.h"

namespace ClientCore {
namespace Branding {
struct BrandingOptions;
}
namespace Models {
class Contact;
struct ContactMethod;
}  // namespace Models
}  // namespace ClientCore
namespace LoggingHub {
class Hub;
}
class QTranslator;
class QWidget;

namespace Desko {
namespace Ui {

class MainWindow;

// Name of the brand pack beside the executable.
constexpr const char* kBrandPackName = "desko_resources_brand.rcc";

// The brand pack's path for argument 0: its folder (up to the last '/' or
// '\') followed by the pack's name.
QString brandResourcePath(const char* argument0);
// Registers the brand pack; a missing one reports the failed check
// "gotBrandResource" and ends the program.
void registerBrandResource(const char* argument0);
// Parses ":/brand/config.xml" once (defaults when the pack has none) and
// copies the options out; an unparsable one reports the failed check and
// ends the program.
void loadBranding(ClientCore::Branding::BrandingOptions* out);
// The global options (filled by loadBranding).
const ClientCore::Branding::BrandingOptions& brandingOptions();

// Replaces the global options (a brand chosen at run time, and tests).
void setBrandingOptions(const ClientCore::Branding::BrandingOptions& options);

// Makes the compiled-in resources (style sheet, sounds, images) reachable;
// initialise does it too.
void initialiseResources();

// Makes the application object and everything the interface needs before
// the main window (argc loses the options Qt takes).
void initialise(int& argc, char** argv, const char* brand, const char* applicationName,
                LoggingHub::Hub* loggingHub);

// The settings file (address, server, choices) is the user's alone: made
// empty with mode 0600 when missing, an existing one set to 0600; the
// settings' later rewrites keep the file's mode. False when it could not be
// made or set (never through a symbolic link).
bool keepSettingsPrivate();

// The translation chain: settingsLanguage, then the system locale's name,
// then "en_US"; each tried as "desko_language_<name>.qm" in the working
// folder, then in the resources. Installs the translator when one loads and
// answers the name chosen last ("en_US" when none loaded).
QString installTranslations(QTranslator* translator, const QString& settingsLanguage,
                            const QString& systemLanguage, bool* loaded = nullptr);

// Makes the main window, runs the event loop, deletes the sounds and
// answers the loop's result.
int run(int argc, char** argv);

// Start with the system: on writes an autostart entry (destination/<brand>.desktop
// starting the target) or, after --shortcut=, copies the target file to the
// destination path; off removes what on made. Nothing when a path is empty.
void setAutoStart(bool on);
// What setAutoStart uses (set by initialise from argument 0, --shortcut= and
// --startup=).
void configureAutoStart(const char* target, const char* destination, bool makeLink);

MainWindow* getMainWindow();
// The main window widget lives in, else the program's (null: none).
MainWindow* mainWindowOf(const QWidget* widget);
// The main window's call start, for the other screens (nothing without a
// main window).
void startCall(Models::Call* call, const Models::CallParameters& parameters);
void joinCallByUri(const StartingCallInterface::LookupRecord& record, const QString& uri,
                   const QString& passcode, const Models::CallParameters& parameters);
void enterCall(Models::Call* call, bool share);
void showHomeScreen();
// Places a new call to contact (through method, null: its own choice) and
// starts it with the contact as its invitee. False when no call was made.
bool callContact(ClientCore::Models::Contact* contact,
                 const ClientCore::Models::ContactMethod* method,
                 const Models::CallParameters& parameters);
// Keeps the display and the system awake while this computer takes part in
// the main window's call (its call view's participation mode is not 0), and
// lets them sleep otherwise.
void updateKeepAwake();
// The same with the decision made by the caller (the main window as its call
// view changes).
void setKeepAwake(bool awake);
// Where the decision goes (null: the desktop's idle inhibitor). Tests.
using KeepAwakeFunction = void (*)(bool awake);
void setKeepAwakeFunction(KeepAwakeFunction function);
// The window a dialog opens centred over: the active window, else a shown
// sign-in window, else the shown main window; null (the dialog is centred
// on the screen) when none is shown. A hidden parent would put the dialog
// at the screen's corner.
QWidget* dialogParent();
QLocale getLocale();
QString getDeviceName();
// --debug or "debug yes" in the media configuration file.
bool isDebug();
void setDebug(bool on);
// "--screenshot=<prefix>": where the windows save pictures of themselves
// once shown (<prefix>-signin.png, <prefix>-main.png); empty when not asked.
QString screenshotPrefix();
// Saves the widget's picture as <prefix>-<name>.png and prints the path.
void saveScreenshot(QWidget* widget, const char* name);
// "--passwordFile=<path>": the first line of that file is the password of the
// first sign-in form, which signs in by itself with the stored address. The
// password stays in memory only, and is handed out once (then forgotten).
QString takeStartupPassword();
// Reads the first line of a password file: false (and nothing read) when the
// file cannot be read, is larger than a password can be, or others than its
// owner may read it.
bool readPasswordFile(const char* path, QString* password);

// Every pixel takes colour's RGB and keeps its alpha.
QPixmap tintPixmap(const QPixmap& pixmap, const QColor& colour);
QPixmap tintIcon(const QIcon& icon, const QSize& size, const QColor& colour);

}  // namespace Ui
}  // namespace Desko
