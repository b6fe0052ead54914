// VRLFile.cpp
//
// The record's attributes, states, derived locations and comparisons. Lookups and creation are in
// VRLFile+Lookups.cpp. Thread: the queue of the record's context.
#include "datamodel/VRLFile.h"

#include "datamodel/VRLContext.h"
#include "gcid/VRLGCIDUtils.h"
#include "gcid/VRLHexExtensions.h"
#include "gcid/VRL_SHA1.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// Holds a record's attributes and derives from them its local path and URLs, its transfer file
// names and its comparisons with a directory listing. Each setter stores its value and then calls
// changed(), which marks the record dirty in its context. A new record gets an identifier from
// objectID(), which writes it into the transaction of a writable context, and childFiles() needs
// that identifier. Local paths come from the observed path setting, and download URLs from the
// download host list, both read anew on each call. A valid remote path starts with "/", has no
// NUL, and splits into non-empty components other than "." and "..": "/A/b.txt" passes, while "/",
// "/A//b" and "/A/../b" fail.
bool VRLFile::isValidRemotePath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(u'\0'))) return false;
    const QStringView components = QStringView(path).mid(1);
    for (const QStringView component : components.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == u"." || component == u"..") return false;
    }
    return true;
}

// Lowercases the path before hashing it, so "/Dup.txt" and "/dup.txt" share a hash; lookups then
// keep only the exact path.
QString VRLFile::hashForPath(const QString& path) {
    return vrlHexString(vrl_MD5(path.toLower().toUtf8()));
}

VRLFileID VRLFile::objectID() {
    // A record in a read-only context, or one already deleted, is never flushed, so it keeps
    // identifier 0.
    if (m_id == 0 && !m_deleted && m_context->isWritable()) {
        // A new record gets its identifier by being written into the task's transaction.
        m_context->flushRecord(this);
    }
    return m_id;
}

void VRLFile::changed() {
    // Marks the record dirty even when the value is unchanged; this is how the context learns
    // which records to write.
    m_context->markDirty(this);
}

void VRLFile::setRemotePathAndHash(const QString& path) {
    setRemotePathAndHash(path, hashForPath(path));
}

void VRLFile::setRemotePathAndHash(const QString& path, const QString& hash) {
    m_remotePath = path;
    m_remotePathHash = hash;
    // For "/A/b.txt" lastIndexOf gives 2 and the name is "b.txt"; a path with no slash gives -1 +
    // 1 = 0 and so the whole path.
    m_fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    changed();
}

void VRLFile::setIsFolder(bool folder) {
    m_isFolder = folder;
    changed();
}

void VRLFile::setFileSize(qint64 size) {
    m_fileSize = size;
    changed();
}

void VRLFile::setPendingFileSize(std::optional<qint64> size) {
    m_pendingFileSize = size;
    changed();
}

void VRLFile::setGcid(const QByteArray& gcid) {
    m_gcid = gcid;
    changed();
}

void VRLFile::setPendingGCID(const QByteArray& gcid) {
    m_pendingGCID = gcid;
    changed();
}

void VRLFile::setOldGCID(const QByteArray& gcid) {
    m_oldGCID = gcid;
    changed();
}

void VRLFile::setCidList(const QByteArray& cidList) {
    m_cidList = cidList;
    changed();
}

void VRLFile::setModificationTime(const QDateTime& date) {
    // The store keeps milliseconds; so does the record, so a comparison never depends on a save.
    m_modificationTime =
        date.isValid() ? QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), Qt::UTC) : QDateTime();
    changed();
}

void VRLFile::setDownloadHostID(qint16 index) {
    m_downloadHostID = index;
    changed();
}

void VRLFile::setFileStatusUp(int status) {
    m_statusUp = status;
    changed();
}

void VRLFile::setFileStatusDown(int status) {
    m_statusDown = status;
    changed();
}

VRLFile* VRLFile::parentFolder() {
    // Loads the parent once by its identifier and caches it; a parent deleted in this context
    // reads as no parent.
    if (!m_parent && m_parentID != 0) {
        auto parent = m_context->existingFileWithID(m_parentID);
        m_parent = parent ? *parent : nullptr;
    }
    return m_parent && !m_parent->m_deleted ? m_parent : nullptr;
}

void VRLFile::setParentFolder(VRLFile* parent) {
    m_parent = parent;
    m_parentID = parent ? parent->m_id : 0;
    changed();
}

std::vector<VRLFile*> VRLFile::childFiles() {
    // May flush a new record to get its identifier; identifier 0 means nothing in the store can
    // point to it, so the list is empty.
    const VRLFileID id = objectID();
    if (id == 0) return {};
    auto children = m_context->fetch(VRLPredicate::equal(VRLFileField::parentFolder, id));
    if (!children) {
        VRLLog("Error fetching child files of %s :: %s", description(), children.error());
        return {};
    }
    return std::move(children).value();
}

QString VRLFile::localFilePath() const {
    if (!isValidRemotePath(m_remotePath)) {
        VRLLog("PROBLEM :: not a valid remote path for file %s", description());
        return {};
    }
    const QString observed = VRLSettingsFactory::sharedInstance().observedPath();
    if (observed.isEmpty()) return {};
    // An observed path of "/Users/x/Sync/" cleans to "/Users/x/Sync", and "/A/b.txt" then gives
    // "/Users/x/Sync/A/b.txt"; a root of "/" takes the remote path as it is.
    const QString root = QDir::cleanPath(observed);
    // A valid remote path has no empty, "." or ".." component: appended to a clean root it is clean.
    const QString path = root == QLatin1String("/") ? m_remotePath : root + m_remotePath;
    // Valid paths cannot leave the folder; this keeps it so should the rule ever loosen.
    if (!path.startsWith(root + QLatin1Char('/')) && !(root == QLatin1String("/") && path.size() > 1))
        return {};
    return path;
}

QUrl VRLFile::localFileURL() const {
    const QString path = localFilePath();
    if (path.isEmpty()) return {};
    // A folder's URL gets a trailing slash.
    return QUrl::fromLocalFile(m_isFolder ? path + QLatin1Char('/') : path);
}

QUrl VRLFile::downloadURL() const {
    // A pending GCID wins, so the URL asks for the content the record awaits rather than the
    // content it has.
    const QByteArray& gcid = !m_pendingGCID.isNull() ? m_pendingGCID : m_gcid;
    if (gcid.isNull()) {
        VRLLog("PROBLEM :: gcid is nil for file %s", description());
        return {};
    }
    const std::optional<QStringList> hosts = VRLSettingsFactory::sharedInstance().downloadsHostList();
    // The host index must fall within the list; a negative index or a missing list gives no URL.
    if (!hosts || m_downloadHostID < 0 || m_downloadHostID >= hosts->size()) {
        VRLLog("PROBLEM :: Host List doesn't have a host for file %s, %s", description(),
               hosts ? QStringLiteral("(%1)").arg(hosts->join(QStringLiteral(", ")))
                     : QStringLiteral("(null)"));
        return {};
    }
    QString address = hosts->at(m_downloadHostID);
    // Every "__GCID__" in the host template becomes the hex form of the chosen GCID.
    address.replace(QLatin1String("__GCID__"), vrlHexString(gcid));
    return QUrl(address);
}

QString VRLFile::tempGCIDFileName() const {
    // Transfer file names come only from the pending GCID, so records awaiting the same content
    // share the same pending and completed paths.
    if (m_pendingGCID.isNull()) {
        VRLLog("PROBLEM :: gcid is nil for file %s", description());
        return {};
    }
    return vrlHexString(m_pendingGCID);
}

QString VRLFile::tempPendingFilePath() const {
    const QString name = tempGCIDFileName();
    if (name.isEmpty()) return {};
    const QString directory = VRLSettingsFactory::sharedInstance().pendingDownloadsPath();
    return directory.isEmpty() ? QString() : directory + QLatin1Char('/') + name;
}

QString VRLFile::tempCompletedFilePath() const {
    const QString name = tempGCIDFileName();
    if (name.isEmpty()) return {};
    const QString directory = VRLSettingsFactory::sharedInstance().completedDownloadsPath();
    return directory.isEmpty() ? QString() : directory + QLatin1Char('/') + name;
}

QUrl VRLFile::tempCompletedFileURL() const {
    const QString path = tempCompletedFilePath();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

VRLListingEntry VRLFile::urlStyleProperties() const {
    VRLListingEntry entry;
    entry.name = m_fileName;
    entry.isDirectory = m_isFolder;
    entry.fileSize = m_fileSize;
    entry.contentModificationDate = m_modificationTime;
    return entry;
}

bool VRLFile::isEqualToFileSystemPropertiesDictionary(const VRLListingEntry& entry) const {
    // A listing entry with no directory flag never matches. A folder matches any directory entry
    // whatever its size or date, while a file needs an equal size and a valid date equal to the
    // millisecond.
    if (!entry.isDirectory) return false;
    if (m_isFolder) return *entry.isDirectory;
    return !*entry.isDirectory && entry.fileSize && *entry.fileSize == m_fileSize &&
           entry.contentModificationDate.isValid() && m_modificationTime.isValid() &&
           entry.contentModificationDate.toMSecsSinceEpoch() == m_modificationTime.toMSecsSinceEpoch();
}

bool VRLFile::isUploadingOrPendingUpdate() const {
    return m_statusUp == 10 || m_statusUp == 13 || m_statusUp == 11 || m_statusUp == 14;
}

bool VRLFile::isDownloadingOrPendingDownload() const {
    return m_statusDown == VRLFileStatusDownDownloading || m_statusDown == VRLFileStatusDownPendingDownload ||
           m_statusDown == VRLFileStatusDownFinishedDownloadButNotCopied ||
           m_statusDown == VRLFileStatusDownPendingFSConfirmation;
}

std::optional<std::vector<VRLFile*>> VRLFile::otherPendingFilesWithSameGCID() {
    const auto predicate = VRLPredicate::equal(VRLFileField::statusDown, VRLFileStatusDownPendingDownload) &&
                           VRLPredicate::equal(VRLFileField::pendingGCID, m_pendingGCID);
    auto records = m_context->fetch(predicate);
    if (!records) return std::nullopt;
    // Every other record, a name that differs from this one only in letter case included.
    std::vector<VRLFile*> others = std::move(records).value();
    // Leaves out this record and any other object with the same exact path, keeping only records
    // under other names.
    std::erase_if(others, [this](const VRLFile* other) {
        return other == this || other->remotePath() == m_remotePath;
    });
    return others;
}

void VRLFile::markDeletionPendingFSConfirmation() {
    setFileStatusDown(VRLFileStatusDownDeletedPendingFSConfirmation);
    // Recurses down the tree; childFiles() may flush each folder to get its identifier.
    for (VRLFile* child : childFiles())
        child->markDeletionPendingFSConfirmation();
}

void VRLFile::confirmDownloadCompleteFromFS(const QByteArray& gcid) {
    // Copies the bytes, and a null GCID stays null.
    setGcid(gcid.isNull() ? QByteArray() : QByteArray(gcid.constData(), gcid.size()));
    setPendingGCID(QByteArray());
    // Reads the announced size before the next line clears it; with none announced the size
    // becomes 0.
    setFileSize(m_pendingFileSize.value_or(0));
    setPendingFileSize(std::nullopt);
    QString error;
    QDateTime date = vrlContentModificationDate(localFilePath(), &error);
    // When the file cannot be stat'ed, the current time stands in, so the record still gets a
    // valid date.
    if (!date.isValid()) {
        VRLLog("Error getting modification time for url '%s' :: %s", localFileURL(), error);
        date = QDateTime::currentDateTimeUtc();
    }
    setModificationTime(date);
    setFileStatusDown(VRLFileStatusDownNormal);
}

QString VRLFile::description() const {
    return QStringLiteral("<VRLFile %1 '%2' folder=%3 up=%4 down=%5>")
        .arg(m_id)
        .arg(m_remotePath)
        .arg(m_isFolder ? 1 : 0)
        .arg(m_statusUp)
        .arg(m_statusDown);
}

QDateTime vrlContentModificationDate(const QString& path, QString* error) {
    if (path.isEmpty()) {
        if (error) *error = QStringLiteral("no local path");
        return {};
    }
    struct stat info;
    // stat follows symbolic links, so this reports the target's time.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    // Truncates to milliseconds, the precision that setModificationTime keeps: tv_sec 1700000000
    // and tv_nsec 123456789 give 1700000000123.
    const qint64 ms = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}
