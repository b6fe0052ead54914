// VRLSystemIntegration.h
//
// Ties the agent into the Linux desktop: starting at login (an XDG autostart entry), the file
// manager's sidebar (a line in the GTK bookmarks file) and a "Vorel" link to the observed folder on
// the desktop. Each operation is best effort: failures are logged, never reported to the caller.
// The login window uses all three when sign-in finishes; the preferences window switches start at
// login. Thread: any (file operations only), in practice the main thread.
#pragma once

#include <QString>
#include <QUrl>

class VRLSystemIntegration {
public:
    // Writes (enable) or removes (disable) the autostart entry, then records the choice as
    // "startAtLogin" in the settings store whatever the outcome.
    static void setStartAtLogin(bool enable);
    // Appends the location to the file manager's bookmarks, unless that exact line is there.
    static void addFinderSidebarItem(const QUrl& location);
    // Makes the desktop's "Vorel" a symbolic link to the location. An existing link elsewhere is
    // replaced; a real file or folder of that name is left alone (and nothing is linked).
    static void addDesktopShortcut(const QUrl& location);

    // $XDG_CONFIG_HOME/autostart/org.vorel.agent.desktop
    static QString autostartEntryPath();
    // $XDG_CONFIG_HOME/gtk-3.0/bookmarks
    static QString bookmarksPath();
    // The program the autostart entry starts: this process's executable unless set (tests).
    static void setProgramPathForTesting(const QString& path);
    // The contents of the autostart entry for `program`, with the Exec line quoted as the desktop
    // entry format requires.
    static QByteArray autostartEntry(const QString& program);
};
