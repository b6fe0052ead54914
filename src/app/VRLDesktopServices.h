// VRLDesktopServices.h
//
// What the app asks of the desktop: open a URL or folder, select a file in the file manager, and
// post a freedesktop desktop notification. Tests install a recorder so that nothing leaves the
// process (no browser, no file manager, no D-Bus call).
// Thread: main thread.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class VRLDesktopServices : public QObject {
    Q_OBJECT
public:
    // Receives, instead of the desktop, what would have been done: ("open", url, {}),
    // ("reveal", fileURL, {}) or ("notify", clickURL, body). A reveal still asks the session
    // bus's file manager, so tests run without a session bus to see the fallback's "open".
    using Recorder = std::function<void(const QString& what, const QUrl& url, const QString& text)>;
    static void setTestRecorder(Recorder recorder);

    static VRLDesktopServices& sharedInstance();

    // Opens `url` with the user's preferred application (browser, file manager).
    void openURL(const QUrl& url);
    // Shows the file selected in the file manager: the freedesktop FileManager1 ShowItems call
    // where a file manager offers it, else the containing folder is opened.
    void revealFile(const QUrl& fileURL);
    // A desktop notification titled `summary`; clicking it shows `clickURL` (a file is revealed,
    // a folder opened; nothing when empty).
    void notify(const QString& summary, const QString& body, const QUrl& clickURL);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    VRLDesktopServices();

    QHash<uint, QUrl> m_clickURLs; // open notifications with a location
};
