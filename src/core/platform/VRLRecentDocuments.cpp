// VRLRecentDocuments.cpp
//
// Thread: any (see the header).
#include "platform/VRLRecentDocuments.h"

#include <QMutexLocker>

// The maximum is held to at least 1.
VRLRecentDocuments::VRLRecentDocuments(Storage storage, int maximum)
    : m_storage(std::move(storage)), m_maximum(maximum < 1 ? 1 : maximum) {}

void VRLRecentDocuments::noteNewRecentDocumentURL(const QUrl& url) {
    if (!url.isValid() || !url.isLocalFile()) return;
    // Normalizing the path makes "/a/./b" and "/a/b" one entry.
    const QString text = url.adjusted(QUrl::NormalizePathSegments).toString();
    QMutexLocker locker(&m_lock);
    QStringList list = m_storage.read ? m_storage.read() : QStringList();
    // Removing before prepending moves an existing entry to the front instead of repeating it.
    list.removeAll(text);
    list.prepend(text);
    while (list.size() > m_maximum)
        list.removeLast();
    if (m_storage.write) m_storage.write(list);
}

QList<QUrl> VRLRecentDocuments::recentDocumentURLs() const {
    QMutexLocker locker(&m_lock);
    QList<QUrl> urls;
    const QStringList list = m_storage.read ? m_storage.read() : QStringList();
    for (const QString& text : list) {
        const QUrl url(text);
        // Stored entries that are not local file URLs are skipped, and no more than the maximum
        // come back even if the store holds more.
        if (url.isValid() && url.isLocalFile() && urls.size() < m_maximum) urls.append(url);
    }
    return urls;
}

void VRLRecentDocuments::clearRecentDocuments() {
    QMutexLocker locker(&m_lock);
    if (m_storage.write) m_storage.write({});
}
