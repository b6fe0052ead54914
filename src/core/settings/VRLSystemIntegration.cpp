// VRLSystemIntegration.cpp
//
// Thread: any.
#include "settings/VRLSystemIntegration.h"

#include "platform/VRLLog.h"
#include "settings/VRLDirectoryLocations.h"
#include "settings/VRLSettingsFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// This is a function-local static so setProgramPathForTesting can replace the path. An empty
// string means the running executable is used.
QString& programPathOverride() {
    static QString path;
    return path;
}

QString programPath() {
    if (!programPathOverride().isEmpty()) return programPathOverride();
    return QCoreApplication::applicationFilePath();
}

QString configHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// An argument of an Exec line: quoted, with the characters the format reserves escaped.
QString quotedExecArgument(const QString& argument) {
    // Escaping is done in two passes. The first puts a backslash before each ", `, $ and \. Then %
    // is doubled and every backslash is doubled again, so a"b becomes a\\"b, a\b becomes a\\\\b,
    // and 50% becomes 50%%, all wrapped in quotes.
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A literal percent sign is a field code unless doubled; a backslash is itself escaped once
    // more by the string rules of the file.
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The destination a symbolic link holds, unresolved; null when `path` is not a symbolic link.
QString readLink(const QString& path) {
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    // readlink does not NUL-terminate, so only the first length bytes are kept. A failure (not a
    // link, or missing) gives a null string, which callers tell apart from an empty one.
    if (length < 0) return {};
    return QFile::decodeName(buffer.left(length));
}

bool writeAutostartEntry(QString& failure) {
    const QString program = programPath();
    const QFileInfo programInfo(program);
    // A missing or non-executable program is only logged; the entry is still written.
    if (!programInfo.isFile() || !programInfo.isExecutable()) {
        // The counterpart of registering the login-item program: there must be one to start.
        VRLLog("LSRegisterURL failed :: %ld", static_cast<long>(ENOENT));
    }
    const QString path = VRLSystemIntegration::autostartEntryPath();
    const VRLError folderError = vrlCreateDirectory(QFileInfo(path).absolutePath());
    if (!folderError.isEmpty()) {
        failure = folderError.description;
        return false;
    }
    // QSaveFile replaces any old entry atomically on commit. Its error text goes into failure.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(VRLSystemIntegration::autostartEntry(program)) < 0 ||
        !file.commit()) {
        failure = file.errorString();
        return false;
    }
    return true;
}

bool removeAutostartEntry(QString& failure) {
    QFile file(VRLSystemIntegration::autostartEntryPath());
    // An entry that is already missing counts as success, so disabling twice succeeds.
    if (!file.exists() || file.remove()) return true;
    failure = file.errorString();
    return false;
}

} // namespace

QString VRLSystemIntegration::autostartEntryPath() {
    // A config home of /home/u/.config gives /home/u/.config/autostart/<bundle
    // identifier>.desktop.
    return configHome() + QStringLiteral("/autostart/") + QString::fromLatin1(vrlBundleIdentifier) +
           QStringLiteral(".desktop");
}

QString VRLSystemIntegration::bookmarksPath() {
    return configHome() + QStringLiteral("/gtk-3.0/bookmarks");
}

void VRLSystemIntegration::setProgramPathForTesting(const QString& path) {
    programPathOverride() = path;
}

QByteArray VRLSystemIntegration::autostartEntry(const QString& program) {
    QByteArray entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=Vorel\n";
    entry += "Comment=Keeps your Vorel folder in sync\n";
    // A program of /usr/bin/vorel gives Exec="/usr/bin/vorel".
    entry += "Exec=" + quotedExecArgument(program).toUtf8() + "\n";
    entry += "Icon=folder-cloud\n";
    entry += "Terminal=false\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

void VRLSystemIntegration::setStartAtLogin(bool enable) {
    QString failure;
    const bool ok = enable ? writeAutostartEntry(failure) : removeAutostartEntry(failure);
    VRLLog("SMLoginItemSetEnabled went %s", ok ? "ok" : "not good");
    if (!ok) VRLLog("Autostart entry '%s' :: %s", autostartEntryPath(), failure);
    // The preference records the request even when writing or removing the entry failed.
    VRLSettingsFactory::sharedInstance().setStartAtLogin(enable);
}

void VRLSystemIntegration::addFinderSidebarItem(const QUrl& location) {
    VRLLog("Adding Finder Sidebar item for : '%s'", location);
    const QString path = bookmarksPath();
    QFile file(path);
    QByteArray existing;
    if (file.exists()) {
        // An existing file that cannot be read stops the method, so nothing is appended without
        // the duplicate check.
        if (!file.open(QIODevice::ReadOnly)) {
            VRLLog("Error reading '%s' :: %s", path, file.errorString());
            return;
        }
        existing = file.readAll();
        file.close();
    }
    const QByteArray line = location.adjusted(QUrl::StripTrailingSlash).toEncoded();
    // Each sign-in finishes here: without this check every sign-in would add another entry.
    for (const QByteArray& present : existing.split('\n'))
        if (present == line || present.startsWith(line + ' ')) return;
    const VRLError folderError = vrlCreateDirectory(QFileInfo(path).absolutePath());
    if (!folderError.isEmpty()) {
        VRLLog("Error adding bookmark :: %s", folderError.description);
        return;
    }
    // The file is opened a second time, now for appending, so existing bookmarks stay in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        VRLLog("Error writing '%s' :: %s", path, file.errorString());
        return;
    }
    QByteArray addition;
    // A file whose last line lacks a newline gets one first, so the new bookmark starts its own
    // line.
    if (!existing.isEmpty() && !existing.endsWith('\n')) addition += '\n';
    addition += line + '\n';
    if (file.write(addition) != addition.size()) VRLLog("Error writing '%s' :: %s", path, file.errorString());
}

void VRLSystemIntegration::addDesktopShortcut(const QUrl& location) {
    const QString desktop =
        findOrCreateDirectory(VRLSearchPathDirectory::Desktop, VRLSearchPathDomain::User, {});
    if (desktop.isEmpty()) {
        VRLLog("Error linking '%s' to '%s' :: %s", location.toLocalFile(), QStringLiteral("Vorel"),
               QStringLiteral("no desktop folder"));
        return;
    }
    const QString shortcut = desktop + QStringLiteral("/Vorel");
    const QString destination = location.toLocalFile();
    // Only a symbolic link is replaced. A link to the right place is kept as it is. A regular file
    // or folder named "Vorel" gives a null result and is not removed, so symlink then fails and
    // the error is logged.
    const QString current = readLink(shortcut);
    if (!current.isNull()) {
        if (current == destination) {
            VRLLog("SymLink already points to the right place");
            return;
        }
        // Removing a symbolic link removes the link itself, not its destination.
        QFile::remove(shortcut);
    }
    if (::symlink(QFile::encodeName(destination).constData(), QFile::encodeName(shortcut).constData()) == 0) {
        VRLLog("Created symlink at %s", shortcut);
    } else {
        // errno is saved before the logging calls, which could change it.
        const int code = errno;
        VRLLog("Error linking '%s' to '%s' :: %s", destination, shortcut,
               QString::fromLocal8Bit(std::strerror(code)));
    }
}
