// VRLDirectoryLocations.cpp
//
// Thread: any.
#include "settings/VRLDirectoryLocations.h"

#include "platform/VRLLocalization.h"
#include "platform/VRLLog.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Values outside the switch give an empty path, which findOrCreateDirectory reports as code 0.
QString searchPath(VRLSearchPathDirectory kind) {
    switch (kind) {
    case VRLSearchPathDirectory::Caches:
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    case VRLSearchPathDirectory::ApplicationSupport:
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    case VRLSearchPathDirectory::Desktop:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    }
    return {};
}

VRLError locationError(qint64 code, const char* description, VRLSearchPathDirectory kind,
                       VRLSearchPathDomain domain) {
    // The user info records kind and domain as numbers, e.g. 14 and 1 for application data in the
    // user domain.
    return VRLError(QString::fromLatin1(vrlDirectoryLocationDomain), code,
                    VRLLocalizedString(description, "Errors"),
                    {{QStringLiteral("NSSearchPathDirectory"), static_cast<int>(kind)},
                     {QStringLiteral("NSSearchPathDomainMask"), static_cast<int>(domain)}});
}

} // namespace

VRLError vrlCreateDirectory(const QString& path, unsigned mode) {
    const QString clean = QDir::cleanPath(path);
    QString current;
    // Makes each prefix in turn from the root: for "/home/u/.local/share" it calls mkdir on
    // "/home", then "/home/u" and so on, going on past those that exist.
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(current).constData(), static_cast<mode_t>(mode)) == 0 ||
            errno == EEXIST)
            continue;
        // errno is read at once, before the string calls that follow could change it.
        const int code = errno;
        return VRLError(QStringLiteral("NSPOSIXErrorDomain"), code,
                        QStringLiteral("Could not create the folder '%1': %2")
                            .arg(current, QString::fromLocal8Bit(std::strerror(code))),
                        {{QStringLiteral("NSFilePath"), current}});
    }
    // mkdir also reports EEXIST when a file sits at the path, so this check turns that case into
    // ENOTDIR.
    if (!QFileInfo(clean).isDir())
        return VRLError(QStringLiteral("NSPOSIXErrorDomain"), ENOTDIR,
                        QStringLiteral("Could not create the folder '%1': %2")
                            .arg(clean, QString::fromLocal8Bit(std::strerror(ENOTDIR))),
                        {{QStringLiteral("NSFilePath"), clean}});
    return {};
}

QString findOrCreateDirectory(VRLSearchPathDirectory kind, VRLSearchPathDomain domain,
                              const QString& appendComponent, VRLError* error) {
    QString path = searchPath(kind);
    if (path.isEmpty()) {
        if (error) *error = locationError(0, "No path found for directory in domain.", kind, domain);
        return {};
    }
    if (!appendComponent.isEmpty()) path = QDir::cleanPath(path + QLatin1Char('/') + appendComponent);

    const QFileInfo info(path);
    // A dangling symbolic link does not exist to QFileInfo but is still in the way, so it too
    // gives code 1.
    if (info.exists() || info.isSymLink()) {
        if (info.isDir()) {
            if (error) *error = {};
            return path;
        }
        if (error) *error = locationError(1, "File exists at requested directory location.", kind, domain);
        return {};
    }
    // The standard folder itself as any program makes it; the agent's own folders below it private.
    const bool ours = appendComponent.startsWith(QLatin1String(vrlBundleIdentifier));
    // Example: with $XDG_DATA_HOME missing and "org.vorel.agent" appended, the data folder is made
    // first with the usual mode, so the second call creates only "org.vorel.agent", at 0700.
    VRLError failure = ours ? vrlCreateDirectory(searchPath(kind)) : VRLError();
    if (!failure) failure = vrlCreateDirectory(path, ours ? 0700 : 0777);
    if (failure) {
        if (error) *error = failure;
        return {};
    }
    // Success clears any error left in the caller's variable.
    if (error) *error = {};
    return path;
}

QString applicationSupportDirectory() {
    VRLError error;
    QString path =
        findOrCreateDirectory(VRLSearchPathDirectory::ApplicationSupport, VRLSearchPathDomain::User,
                              QString::fromLatin1(vrlBundleIdentifier), &error);
    // A null path means failure; the error is logged in its "Error Domain=..." form through
    // VRLLog's VRLError support.
    if (path.isNull()) VRLLog("Unable to find or create application support directory:\n%s", error);
    return path;
}
