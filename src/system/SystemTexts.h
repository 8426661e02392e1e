#pragma once
// The texts and argument lists the system integration hands to the platform: the
// LaunchAgent property list and the XDG autostart entry (start at login), the `security`,
// `osascript` and `certutil` argument lists and the success alerts (root certificate).
// Pure text: nothing here touches the disk or starts a program.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace sys {

// --- start at login ---------------------------------------------------------------
inline constexpr char kLaunchAgentLabel[] = "com.talvor.talvorsign";
inline constexpr char kLaunchAgentRelativePath[] = "Library/LaunchAgents/com.talvor.talvorsign.plist";
inline constexpr char kAutostartFileName[] = "com.talvor.talvorsign.desktop";

// The LaunchAgent property list that opens `bundlePath` at login with --autostart: lines
// joined by one line feed, none after the last. XML special characters in the path are
// escaped; a path holding a control character other than tab, line feed or carriage
// return cannot be written as XML 1.0 at all and gives nothing.
std::optional<QByteArray> launchAgentPlist(const QString &bundlePath);

// One argument of a desktop entry's Exec key, quoted and escaped as freedesktop.org's
// desktop entry format asks (reserved characters, field-code percent signs, then the
// string escapes of the key's value). Control characters give nothing.
std::optional<QString> desktopExecArgument(const QString &argument);

// Escapes a desktop entry value of type string (backslash, line feed, tab, carriage return).
QString desktopStringValue(const QString &value);

// The XDG autostart entry that starts `executable --autostart` at login (ends with a line
// feed, as desktop files do). TryExec makes desktops skip it once the program is gone.
std::optional<QByteArray> xdgAutostartEntry(const QString &executable);

// --- root certificate ---------------------------------------------------------------
inline constexpr char kRootCertificateName[] = "Talvor Local Root CA";
inline constexpr char kRootCertificateRelativePath[] = ".talvorsign/root_ca.crt";
inline constexpr char kSystemKeychain[] = "/Library/Keychains/System.keychain";
inline constexpr char kSecurityTool[] = "/usr/bin/security";
inline constexpr char kOsascriptTool[] = "/usr/bin/osascript";
inline constexpr char kNssTrust[] = "C,,";  // a CA trusted to issue TLS server certificates

struct AlertText {
    QString message;
    QString informativeText;
};

// macOS: `security find-certificate -a -c <name> <System keychain>`.
QStringList securityFindCertificateArguments();

// macOS: the AppleScript that runs `security add-trusted-cert` on `certificatePath` as
// administrator. The path sits in single quotes inside the shell command, which sits in
// an AppleScript string: quotes and backslashes in the path are escaped for both, so an
// ordinary path gives the text unchanged. Control characters give nothing.
std::optional<QString> addTrustedCertAppleScript(const QString &certificatePath);
QStringList osascriptArguments(const QString &scriptSource);

AlertText keychainSuccessAlert();

// Linux: certutil argument lists on the NSS database in folder `databaseDir`.
QStringList certutilListArguments(const QString &databaseDir);
QStringList certutilNewDatabaseArguments(const QString &databaseDir);
QStringList certutilAddArguments(const QString &databaseDir, const QString &certificatePath);

AlertText nssSuccessAlert();

}  // namespace sys
