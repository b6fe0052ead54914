// VRLFile+Lookups.cpp
//
// Finding and creating records: by path, path hash, identifier, GCID and state; folders with their
// ancestors; records for items found on disk. Thread: the queue of the given context's task.
#include "datamodel/VRLContext.h"
#include "datamodel/VRLFile.h"
#include "datamodel/VRLObservedFolder.h"
#include "gcid/VRLGCIDUtils.h"
#include "gcid/VRLNoFollowFile.h"
#include "platform/VRLAppDelegateInterface.h"
#include "platform/VRLLog.h"
#include "settings/VRLDirectoryLocations.h"
#include "settings/VRLSettingsFactory.h"

namespace {

VRLFile* lastRecordMatching(VRLContext& context, const VRLPredicate& predicate) {
    auto records = context.fetch(predicate);
    if (!records || records->empty()) return nullptr;
    return records->back();
}

std::vector<VRLFile*> recordsOrEmpty(VRLResult<std::vector<VRLFile*>> records) {
    if (!records) return {};
    return std::move(records).value();
}

} // namespace

VRLFile* VRLFile::fileWithPath(const QString& path, VRLContext& context, bool createIfNeeded) {
    if (!isValidRemotePath(path)) {
        VRLLog("Refusing remote path '%s': it must begin with \"/\" and have no empty, \".\" or \"..\" "
               "component",
               path);
        return nullptr;
    }
    const QString hash = hashForPath(path);
    // The hash groups names that differ only in letter case; the record is the one with this exact
    // path, so that "Dup.txt" and "dup.txt" (two files on this folder's file system and on the
    // service) never share a record and one's content never lands on the other.
    VRLFile* existing = nullptr;
    for (VRLFile* candidate :
         recordsOrEmpty(context.fetch(VRLPredicate::equal(VRLFileField::remotePathHash, hash))))
        if (candidate->remotePath() == path) existing = candidate;
    if (existing) return existing;
    if (!createIfNeeded) return nullptr;
    VRLFile* file = context.insertFile();
    file->setRemotePathAndHash(path, hash);
    return file;
}

VRLFile* VRLFile::existingFileWithPathHash(const QString& hash, VRLContext& context) {
    return lastRecordMatching(context, VRLPredicate::equal(VRLFileField::remotePathHash, hash));
}

std::vector<VRLFile*> VRLFile::filesDifferingOnlyInCase(const QString& path, VRLContext& context) {
    std::vector<VRLFile*> others;
    if (!isValidRemotePath(path)) return others;
    for (VRLFile* candidate :
         recordsOrEmpty(context.fetch(VRLPredicate::equal(VRLFileField::remotePathHash, hashForPath(path)))))
        if (candidate->remotePath() != path) others.push_back(candidate);
    return others;
}

VRLFile* VRLFile::fileWithID(VRLFileID identifier, VRLContext& context) {
    auto file = context.existingFileWithID(identifier);
    if (!file) {
        VRLLog("Error fetching file with id %lld :: %s", static_cast<long long>(identifier), file.error());
        return nullptr;
    }
    if (!*file)
        VRLLog("Error fetching file with id %lld :: %s", static_cast<long long>(identifier),
               QStringLiteral("no such record"));
    return *file;
}

VRLFile* VRLFile::anyCompletedFileWithGCID(const QByteArray& gcid, VRLContext& context) {
    if (gcid.isNull()) return nullptr;
    return lastRecordMatching(context, VRLPredicate::equal(VRLFileField::gcid, gcid));
}

VRLFile* VRLFile::folderWithPath(const QString& path, VRLContext& context) {
    if (path == QLatin1String("/")) return nullptr;
    if (!isValidRemotePath(path)) {
        VRLLog("Refusing folder path '%s'", path);
        return nullptr;
    }
    if (VRLFile* existing = fileWithPath(path, context, false)) return existing;
    const QString parentPath = path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 1));
    VRLFile* parent = folderWithPath(parentPath, context);

    VRLFile* folder = context.insertFile();
    folder->setRemotePathAndHash(path);
    folder->setIsFolder(true);
    folder->setParentFolder(parent);
    folder->setFileStatusUp(VRLFileStatusUpPendingUpdateNew);

    const QString directory = folder->localFilePath();
    // Made without following a link in any component: a link in the way is a conflict, logged once.
    VRLError error = directory.isEmpty()
                         ? VRLError(QStringLiteral("VRLDataModel"), 1, QStringLiteral("no observed folder"))
                         : VRLError();
    if (!directory.isEmpty())
        if (VRLResult<void> made = VRLObservedFolder::current().makeFolder(directory); !made)
            error = made.error();
    if (error)
        VRLLog("Error creating folder '%s' :: %s", directory, error);
    else
        VRLLog("Created local folder for %s", folder->description());

    QString dateError;
    QDateTime date = vrlContentModificationDate(directory, &dateError);
    if (!date.isValid()) {
        VRLLog("Error getting modification time for url '%s' :: %s", folder->localFileURL(), dateError);
        date = QDateTime::currentDateTimeUtc();
    }
    folder->setModificationTime(date);
    return folder;
}

VRLFile* VRLFile::insertFileWithURLProperites(const VRLListingEntry& entry, VRLFile* parent,
                                              VRLContext& context) {
    const QString parentPath = parent ? parent->remotePath() : QString();
    const QString path = parentPath + QLatin1Char('/') + entry.name;
    if (!isValidRemotePath(path) || entry.name.contains(QLatin1Char('/'))) {
        VRLLog("Refusing listing entry '%s' in '%s'", entry.name,
               parentPath.isEmpty() ? QStringLiteral("/") : parentPath);
        return nullptr;
    }
    if (VRLFile* existing = fileWithPath(path, context, false)) {
        VRLLog("Not creating file because already exists: %s", existing->description());
        return nullptr;
    }
    // Hashed through a descriptor that no link below the observed folder leads to, and only when
    // it is a regular file: what gets uploaded must be what the record describes. A file that
    // cannot be read now gets no record; the change that makes it readable brings it back.
    VRLNoFollowFile::Content content;
    if (!entry.isDirectory.value_or(false)) {
        const QString observed = VRLSettingsFactory::sharedInstance().observedPath();
        content = VRLNoFollowFile::readRegularFileBelow(observed, path, observed + path);
        if (!content.size || content.cidList.isNull()) {
            VRLLog("Not creating file '%s' :: %s", path, content.error);
            return nullptr;
        }
    }
    VRLFile* file = context.insertFile();
    file->setRemotePathAndHash(path);
    file->setParentFolder(parent);
    file->setIsFolder(entry.isDirectory.value_or(false));
    file->setModificationTime(entry.contentModificationDate);
    if (file->isFolder()) {
        if (VRLAppDelegateInterface* delegate = VRLAppDelegateInterface::shared())
            delegate->watchChangesInPath(file->localFilePath());
    } else {
        // The size of the bytes hashed, which may have changed since the listing.
        file->setFileSize(*content.size);
        file->setCidList(content.cidList);
        file->setGcid(VRLGCIDUtils::gcidFromCIDList(content.cidList));
    }
    file->setFileStatusUp(VRLFileStatusUpPendingUpdateNew);
    return file;
}

std::optional<std::vector<VRLFile*>> VRLFile::rootChildFilesInContext(VRLContext& context,
                                                                      const VRLSortDescriptor& sort) {
    auto records = context.fetch(VRLPredicate::equal(VRLFileField::parentFolder, QVariant()), sort);
    if (!records) {
        VRLLog("Error fetching root child files :: %s", records.error());
        return std::nullopt;
    }
    return std::move(records).value();
}

std::vector<VRLFile*> VRLFile::filesWithStatusUp(int statusUp, VRLContext& context) {
    return recordsOrEmpty(context.fetch(VRLPredicate::equal(VRLFileField::statusUp, statusUp)));
}

std::vector<VRLFile*> VRLFile::filesWithStatusDown(int statusDown, VRLContext& context, bool limitedFetch) {
    return recordsOrEmpty(context.fetch(VRLPredicate::equal(VRLFileField::statusDown, statusDown),
                                        std::nullopt, limitedFetch ? kFetchLimit : 0));
}
