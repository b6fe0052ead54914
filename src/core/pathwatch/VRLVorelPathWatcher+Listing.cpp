// VRLVorelPathWatcher+Listing.cpp
//
// Folder listings and the full scan. Folders under the observed folder are opened one component at
// a time with O_NOFOLLOW (VRLNoFollowFile), and entries are read with statx without following
// links, so a symbolic link anywhere below the observed folder is seen as a link and never leads
// outside it.
// Thread: the folder reading queue (enumerateFilesInPath may be called from any thread).
#include "pathwatch/VRLVorelPathWatcher.h"

#include "datamodel/VRLDataModel.h"
#include "gcid/VRLNoFollowFile.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kScanBurst = 64;

QString describeErrno(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// An open descriptor, closed with its last owner.
struct Descriptor {
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

QDateTime dateFromStatx(const statx_timestamp& stamp) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000,
                                          Qt::UTC);
}

bool isAscii(const char* name) {
    for (; *name; ++name)
        if (static_cast<unsigned char>(*name) >= 0x80) return false;
    return true;
}

qsizetype longestIgnoredName() {
    qsizetype longest = 0;
    for (const QString& name : VRLSettingsFactory::sharedInstance().fileNameIgnoreList())
        longest = std::max(longest, name.size());
    return longest;
}

// The records' order: names compared ignoring letter case. Names that differ only in case (possible
// on Linux) are ordered exactly as well, so the same one always pairs with the record.
bool namePrecedes(const VRLListingEntry& a, const VRLListingEntry& b) {
    const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a.name < b.name;
}

// The listing of the open folder `fd` (not consumed), sorted; nothing when it cannot be read.
std::optional<VRLVorelPathWatcher::Listing> listFolder(int fd, const QString& folderForLog) {
    const int dirFD = ::dup(fd);
    DIR* dir = dirFD >= 0 ? ::fdopendir(dirFD) : nullptr;
    if (!dir) {
        const int error = errno;
        if (dirFD >= 0) ::close(dirFD);
        VRLLog("Error enumerating URL '%s' :: %s", folderForLog, describeErrno(error));
        return std::nullopt;
    }
    static const qsizetype ignoredNameLength = longestIgnoredName();
    VRLVorelPathWatcher::Listing listing;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const char* rawName = entry->d_name;
        if (rawName[0] == '.' && (rawName[1] == '\0' || (rawName[1] == '.' && rawName[2] == '\0'))) continue;
        const QString name = QFile::decodeName(rawName);
        // A name that does not survive the round trip could never be opened again by its record.
        if (!isAscii(rawName) && QFile::encodeName(name) != QByteArray(rawName)) {
            VRLLog("Error fetching properties for URL '%s' :: %s", folderForLog + QLatin1Char('/') + name,
                   QStringLiteral("the name is not valid UTF-8"));
            continue;
        }
        if (name.size() <= ignoredNameLength && VRLSettingsFactory::isIgnoredName(name)) continue;
        struct statx info;
        if (::statx(fd, rawName, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                    STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) {
            VRLLog("Error fetching properties for URL '%s' :: %s", folderForLog + QLatin1Char('/') + name,
                   describeErrno(errno));
            errno = 0;
            continue;
        }
        // Links (the aliases of this system), sockets, pipes and devices are not synchronised:
        // only what is a regular file or a folder in its own right is listed.
        const bool isFolder = S_ISDIR(info.stx_mode);
        if (!isFolder && !S_ISREG(info.stx_mode)) continue;
        VRLListingEntry listed;
        listed.name = name;
        listed.isDirectory = isFolder;
        if (!isFolder) listed.fileSize = static_cast<qint64>(info.stx_size);
        listed.contentModificationDate = dateFromStatx(info.stx_mtime);
        if (info.stx_mask & STATX_BTIME) listed.creationDate = dateFromStatx(info.stx_btime);
        listing.push_back(std::move(listed));
        errno = 0;
    }
    if (errno != 0) VRLLog("Error enumerating URL '%s' :: %s", folderForLog, describeErrno(errno));
    ::closedir(dir);
    std::sort(listing.begin(), listing.end(), namePrecedes);
    return listing;
}

} // namespace

std::optional<VRLVorelPathWatcher::Listing>
VRLVorelPathWatcher::enumerateFilesInPath(const QUrl& folderURL) const {
    QString folder = folderURL.toLocalFile();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString observedPath = VRLSettingsFactory::sharedInstance().observedPath();
    int fd;
    if (!observedPath.isEmpty() &&
        (folder == observedPath || folder.startsWith(observedPath + QLatin1Char('/'))))
        fd = VRLNoFollowFile::openFolderBelow(observedPath, folder.mid(observedPath.size()));
    else
        fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        VRLLog("Error enumerating URL '%s' :: %s", folderURL, describeErrno(errno));
        return std::nullopt;
    }
    std::optional<Listing> listing = listFolder(fd, folder);
    ::close(fd);
    return listing;
}

void VRLVorelPathWatcher::scanEntireFolderHere(Completion completion) {
    const QString observedPath = VRLSettingsFactory::sharedInstance().observedPath();
    std::optional<Listing> rootListing;
    if (observedPath.isEmpty()) {
        VRLLog("Error enumerating %s :: %s", observedPath, QStringLiteral("no observed folder"));
    } else {
        // Folders are handed to the data model in bursts, each compared in one write task: a
        // task (and a wake-up of its queue) per folder costs more than the comparison itself.
        std::vector<VRLDataModel::FolderListing> burst;
        const auto submit = [&] {
            if (!burst.empty()) m_dataModel.compareFoldersContents(std::move(burst), true);
            burst.clear();
        };
        // Depth first, folders before their contents. A folder is opened from its parent's open
        // descriptor without following links; only the ancestors of waiting folders stay open.
        struct Waiting {
            QString relative;
            std::shared_ptr<const Descriptor> parent; // absent for the observed folder
        };
        std::vector<Waiting> stack{{QStringLiteral("/"), nullptr}};
        while (!stack.empty()) {
            const Waiting waiting = std::move(stack.back());
            stack.pop_back();
            const QString& relative = waiting.relative;
            const QString folderPath =
                relative == QLatin1String("/") ? observedPath : observedPath + relative;
            const QByteArray name =
                QFile::encodeName(relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1));
            const int fd = waiting.parent ? ::openat(waiting.parent->fd, name.constData(),
                                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                          : ::open(QFile::encodeName(observedPath).constData(),
                                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ENOENT) VRLLog("Error enumerating %s :: %s", folderPath, describeErrno(errno));
                continue;
            }
            auto folder = std::make_shared<const Descriptor>(fd);
            std::optional<Listing> listing = listFolder(folder->fd, folderPath);
            if (!listing) continue;
            // Ignored folders never appear in a listing, so nothing below them is compared either.
            const QString prefix = relative == QLatin1String("/") ? QString() : relative;
            for (auto it = listing->crbegin(); it != listing->crend(); ++it)
                if (it->isDirectory.value_or(false))
                    stack.push_back({prefix + QLatin1Char('/') + it->name, folder});
            if (relative == QLatin1String("/"))
                rootListing = std::move(listing);
            else
                burst.emplace_back(relative, std::move(*listing));
            if (burst.size() >= kScanBurst) submit();
        }
        submit();
        if (rootListing) m_dataModel.compareFolderContents(*rootListing, QStringLiteral("/"), false);
    }
    // The data model runs its tasks in order: this one ends after every comparison above.
    if (completion)
        m_dataModel.saveDataWithBlock({}, [completion = std::move(completion)](bool) { completion(); });
}
