// VRLAppDelegateInterface.h
//
// What the core asks of the application delegate (the spine that owns the API client and the
// watcher). The app and the headless agent implement it and register themselves at launch; core
// code reaches them only through this interface, never through widget headers.
// Thread: shared() may be called from any thread; the operations below are safe from any thread
// (implementations move to the main thread themselves where they need to).
#pragma once

#include <QString>
#include <QUrl>

class VRLAppDelegateInterface {
public:
    virtual ~VRLAppDelegateInterface() = default;

    // The registered delegate, or null (in tests, before launch, after the process has ended).
    static VRLAppDelegateInterface* shared();
    static void setShared(VRLAppDelegateInterface* delegate);

    // A folder record was inserted: its folder must be examined by the watcher.
    virtual void watchChangesInPath(const QString& path) = 0;
    // A file was uploaded or downloaded: it belongs to the recent files.
    virtual void addRecentURL(const QUrl& url) = 0;
    // Asks the API client for a list update (no-op when signed out).
    virtual void updateFileList() = 0;
};
