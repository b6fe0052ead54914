// VRLRecentDocuments.h
//
// The agent's list of recently used documents (files it uploaded or placed in the observed folder),
// most recent first, bounded, kept under one key of the defaults store so that it survives a
// restart. The store is reached through two functions so that this list needs no settings code.
// Thread: any; one mutex guards a read-modify-write of the list.
#pragma once

#include <QList>
#include <QMutex>
#include <QStringList>
#include <QUrl>

#include <functional>

class VRLRecentDocuments {
public:
    struct Storage {
        std::function<QStringList()> read;             // the stored list, empty when absent
        std::function<void(const QStringList&)> write; // replaces the stored list
    };

    static constexpr int kDefaultMaximum = 10;
    // The defaults-store key of the list.
    static constexpr const char* kDefaultsKey = "recentDocumentURLs";

    explicit VRLRecentDocuments(Storage storage, int maximum = kDefaultMaximum);

    // Puts `url` first; an earlier entry for the same file moves up rather than repeating, and
    // the oldest entries beyond the maximum fall off. Empty or non-file URLs are ignored.
    void noteNewRecentDocumentURL(const QUrl& url);
    QList<QUrl> recentDocumentURLs() const;
    void clearRecentDocuments();

private:
    Storage m_storage;
    const int m_maximum;
    mutable QMutex m_lock;
};
