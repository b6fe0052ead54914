// VRLListingEntry.h
//
// The file-system properties of one child of a folder, as the watcher reads them from a listing
// and as a record describes itself (`urlStyleProperties`): name, kind, size, content modification
// date and creation date. A value that could not be read is absent (std::nullopt or an invalid
// QDateTime), and comparisons treat an absent value as "different".
// Thread: any; a plain value.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct VRLListingEntry {
    QString name;
    std::optional<bool> isDirectory;
    std::optional<qint64> fileSize;
    QDateTime contentModificationDate;
    QDateTime creationDate;
};
