// VRLPathEvent.h
//
// One report of the folder event stream: "something changed in this folder". The watcher hands it
// to its delegate; the flags say what kind of change was seen, and whether changes may have been lost.
// Thread: a plain value, created and read on the watcher's delivery thread (the main thread).
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

class VRLPathEvent {
public:
    // Flag bits of `eventFlag`. A folder reported in one batch carries the union of what was seen in it.
    enum Flag : quint32 {
        None = 0,
        // Changes in or below this folder may have been lost (event queue overflow, a folder that
        // could not be watched): re-examine it and every folder under it.
        MustScanSubDirs = 0x00000001,
        // The kernel dropped events (its queue overflowed); always comes with MustScanSubDirs.
        KernelDropped = 0x00000004,
        // The identifier counter passed its largest value and started again at 1.
        EventIdsWrapped = 0x00000008,
        // The watched folder itself was moved, deleted, or appeared again at its path; with
        // ItemRemoved, it was deleted.
        RootChanged = 0x00000020,
        // The file system holding the folder was unmounted.
        Unmount = 0x00000080,
        // What was seen in the folder (informational; any of them means "list the folder again").
        ItemCreated = 0x00000100,
        ItemRemoved = 0x00000200,
        ItemInodeMetaMod = 0x00000400,
        ItemRenamed = 0x00000800,
        ItemModified = 0x00001000,
        // The folder cannot be watched (per-user inotify limits): sent with MustScanSubDirs when
        // that is first found, then whenever the periodic check of the folder sees a change.
        ItemUnwatched = 0x10000000,
    };

    VRLPathEvent() = default;
    VRLPathEvent(quint64 eventID, QDateTime eventDate, QString eventPath, quint32 eventFlag);

    // The path loses one trailing "/" (folders may be reported with one); the root "/" stays.
    static VRLPathEvent eventWithEventID(quint64 eventID, const QDateTime& eventDate,
                                         const QString& eventPath, quint32 eventFlag);

    quint64 eventID = 0;
    QDateTime eventDate; // when the event reached the agent, not when the change happened
    QString eventPath;
    quint32 eventFlag = 0;

    // "<VRLPathEvent { eventID = 12, eventPath = /home/a/Vorel.localized/x, eventFlag = 4352 } >"
    QString description() const;
};
