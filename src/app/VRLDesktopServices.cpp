// VRLDesktopServices.cpp
//
// Thread: main thread; D-Bus replies arrive there.
#include "VRLDesktopServices.h"

#include "platform/VRLLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHash>

namespace {

const char* kNotificationsService = "org.freedesktop.Notifications";
const char* kNotificationsPath = "/org/freedesktop/Notifications";
const char* kFileManagerService = "org.freedesktop.FileManager1";
const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// A function-local static, so there is one hook per process and it is created on first use. It
// stays empty unless setTestRecorder sets it, and while empty every call reaches the desktop.
VRLDesktopServices::Recorder& recorder() {
    static VRLDesktopServices::Recorder hook;
    return hook;
}

} // namespace

void VRLDesktopServices::setTestRecorder(Recorder hook) {
    recorder() = std::move(hook);
}

VRLDesktopServices& VRLDesktopServices::sharedInstance() {
    static VRLDesktopServices* instance = new VRLDesktopServices();
    return *instance;
}

// Without a session bus no signals are connected, so notification clicks never arrive. notify and
// revealFile check the bus again on each call.
VRLDesktopServices::VRLDesktopServices() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(kNotificationsService, kNotificationsPath, kNotificationsService,
                QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(kNotificationsService, kNotificationsPath, kNotificationsService,
                QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
}

void VRLDesktopServices::openURL(const QUrl& url) {
    // With a recorder set, the call is only recorded and nothing is opened.
    if (recorder()) {
        recorder()(QStringLiteral("open"), url, {});
        return;
    }
    if (!QDesktopServices::openUrl(url)) VRLLog("Could not open %s", url);
}

void VRLDesktopServices::revealFile(const QUrl& fileURL) {
    // Recorded, then carried on: where no file manager answers, the fallback shows as an "open".
    if (recorder()) recorder()(QStringLiteral("reveal"), fileURL, {});
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(fileURL.toLocalFile()).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openURL(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath,
                                                       kFileManagerService, QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which is passed as an empty string
    // here.
    call << QStringList{fileURL.toString()} << QString();
    // The call times out after 5000 ms. The watcher is parented to this object, so it cannot
    // outlive it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
        // Deferred deletion, because the watcher is still emitting the signal that runs this
        // lambda.
        watcher->deleteLater();
        if (watcher->isError()) // no file manager answers the call: the folder is the next best thing
            openURL(folder);
    });
}

void VRLDesktopServices::notify(const QString& summary, const QString& body, const QUrl& clickURL) {
    if (recorder()) {
        recorder()(QStringLiteral("notify"), clickURL, body);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        VRLLog("No desktop notification service: %s", body);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                       kNotificationsService, QStringLiteral("Notify"));
    // "default" is the action the notification server invokes when the notification body is
    // clicked. It is offered only when there is a URL to open.
    const QStringList actions =
        clickURL.isEmpty() ? QStringList() : QStringList{QStringLiteral("default"), QStringLiteral("Open")};
    // The arguments follow the freedesktop Notify signature: app name, replaces id 0 (a new
    // notification), icon, summary, body, actions, hints, and a timeout of -1 (the server's
    // default).
    call << summary << uint(0) << QStringLiteral("folder-cloud") << summary << body << actions
         << QVariantMap{{QStringLiteral("category"), QStringLiteral("transfer.complete")}} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, body, clickURL] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            VRLLog("Desktop notification failed (%s): %s", reply.error().message(), body);
            return;
        }
        // The reply is the id the server assigned; onActionInvoked later looks the click URL up by
        // that id.
        if (!clickURL.isEmpty()) m_clickURLs.insert(reply.value(), clickURL);
    });
}

void VRLDesktopServices::onActionInvoked(uint id, const QString& actionKey) {
    // take removes the entry, so a URL is used at most once; an action other than "default" still
    // consumes it.
    const QUrl url = m_clickURLs.take(id);
    if (url.isEmpty() || actionKey != QLatin1String("default")) return;
    // Local files are revealed in their folder; folders and non-local URLs are opened directly.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir())
        revealFile(url);
    else
        openURL(url);
}

void VRLDesktopServices::onNotificationClosed(uint id, uint) {
    // Dropping the entry on close keeps m_clickURLs from growing with notifications that were
    // never clicked.
    m_clickURLs.remove(id);
}
