// VRLPathWatcherStream.cpp
//
// inotify has no recursion and no history, so this keeps one watch per folder, watches folders as
// they appear and reports what they already hold, follows folder moves through the event cookies,
// and re-reports every folder whenever events may have been lost. Thread: the reading queue.
#include "pathwatch/VRLPathWatcherStream.h"

#include "pathwatch/VRLPathEvent.h"
#include "pathwatch/VRLPathWatcherFolders.h"
#include "platform/VRLLog.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Everything that changes a folder's listing or an entry's size, date or attributes. IN_ONLYDIR
// refuses a path that stopped being a folder; IN_EXCL_UNLINK ignores files already unlinked.
constexpr quint32 kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Kernel limits, read only to put numbers into the log messages that suggest a higher setting.
const char* const kWatchLimitFile = "/proc/sys/fs/inotify/max_user_watches";
const char* const kInstanceLimitFile = "/proc/sys/fs/inotify/max_user_instances";
const char* const kQueueLimitFile = "/proc/sys/fs/inotify/max_queued_events";

// Reads one integer from a /proc file; returns 0 when the file cannot be opened or its trimmed
// text is not an integer, so each suggestion below falls back to its floor.
int readLimit(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readAll().trimmed().toInt();
}

QString describeErrno(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Called on the reading queue by handOver; the mutex lets the delivery side pop at the same time.
void VRLPathWatcherStream::Outbox::push(Batch batch) {
    QMutexLocker lock(&mutex);
    batches.push_back(std::move(batch));
}

// Oldest batch first; returns nothing rather than waiting when the queue is empty.
std::optional<VRLPathWatcherStream::Batch> VRLPathWatcherStream::Outbox::pop() {
    QMutexLocker lock(&mutex);
    if (batches.empty()) return std::nullopt;
    Batch batch = std::move(batches.front());
    batches.pop_front();
    return batch;
}

VRLPathWatcherStream::VRLPathWatcherStream(Options options, std::shared_ptr<Outbox> outbox)
    : m_options(std::move(options)), m_outbox(std::move(outbox)) {}

// The context owns the notifier and both timers, so the notifier is destroyed before its
// descriptor is closed.
VRLPathWatcherStream::~VRLPathWatcherStream() {
    m_context.reset();
    if (m_fd >= 0) ::close(m_fd);
}

VRLResult<void> VRLPathWatcherStream::open() {
    // Non-blocking, so readEvents can drain until EAGAIN; close-on-exec keeps the descriptor out
    // of child processes.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        // Only exhaustion of instances, descriptors or memory falls back to periodic checks; any
        // other failure ends open with an error.
        if (error != EMFILE && error != ENFILE && error != ENOMEM)
            return VRLError(QStringLiteral("VRLPathWatcherErrorDomain"), error,
                            QStringLiteral("Cannot start watching folders: %1").arg(describeErrno(error)));
        // Out of inotify instances or descriptors: every folder is checked periodically instead,
        // so that changes are found late rather than never.
        m_watchLimitLogged = true;
        // With the file reading 128 the suggestion is max(256, 256) = 256; with 200 it is 400; an
        // unreadable file gives 0 and so 256.
        const int limit = readLimit(kInstanceLimitFile);
        VRLLog(
            "Cannot start watching folders: %s (the per-user limit of %d inotify instances, %s, or the limit "
            "of open files is reached). Every folder is checked every %g seconds instead. To watch them, "
            "raise the limit: sudo sysctl fs.inotify.max_user_instances=%d",
            describeErrno(error), limit, kInstanceLimitFile, m_options.unwatchedScanInterval,
            std::max(2 * limit, 256));
    }
    // Created even without a descriptor, because the timers drive the periodic checks; with m_fd
    // negative, addWatch marks every folder unwatched.
    m_context = std::make_unique<QObject>();
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, m_context.get());
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_context.get(), [this] { readEvents(); });
    }
    m_latencyTimer = new QTimer(m_context.get());
    m_latencyTimer->setSingleShot(true);
    m_latencyTimer->setTimerType(Qt::PreciseTimer);
    // Seconds rounded to milliseconds, e.g. 3.0 gives 3000 and 0.0004 gives 0. Single-shot and
    // started only by the first change of a batch, so later changes do not push the hand-over
    // back.
    m_latencyTimer->setInterval(std::max(0, static_cast<int>(m_options.latency * 1000.0 + 0.5)));
    QObject::connect(m_latencyTimer, &QTimer::timeout, m_context.get(), [this] { handOver(); });
    m_unwatchedTimer = new QTimer(m_context.get());
    // Clamped to at least 1 ms, so that a zero setting cannot fire on every pass of the event
    // loop.
    m_unwatchedTimer->setInterval(
        std::max(1, static_cast<int>(m_options.unwatchedScanInterval * 1000.0 + 0.5)));
    QObject::connect(m_unwatchedTimer, &QTimer::timeout, m_context.get(), [this] { scanUnwatchedFolders(); });

    // The last component is matched against names created in the parent while the root is absent.
    for (const QString& path : m_options.roots)
        m_roots.append(Root{path, QFileInfo(path).fileName(), -1, false});
    for (Root& root : m_roots) {
        // The root itself may be a link to a folder. The initial trees are walked with no report
        // flags, since what they hold now is the starting state.
        if (VRLPathWatcherFolders::isFolder(root.path, true)) {
            root.present = true;
            watchTree(root.path, 0);
        } else {
            VRLLog("Folder '%s' does not exist; watching for it to appear", root.path);
            // Also starts the periodic timer, which finds the root if its parent cannot be watched
            // either.
            watchParentOf(root);
        }
    }
    // Reports any folders the initial walk left unwatched, and logs the watch limit once.
    reportWatchLimit();
    return {};
}

// Drains the kernel queue and hands over without waiting for the latency timer.
void VRLPathWatcherStream::flush() {
    readEvents();
    handOver();
}

QString VRLPathWatcherStream::description() const {
    QStringList roots;
    for (const Root& root : m_roots)
        roots.append(QLatin1Char('"') + root.path + QLatin1Char('"'));
    return QStringLiteral(
               "<VRLPathWatcherStream { inotify descriptor = %1, latency = %2 s, watched folders = "
               "%3, unwatched folders = %4, paths = (%5) } >")
        .arg(m_fd)
        .arg(m_options.latency)
        .arg(m_watches.size())
        .arg(m_unwatched.size())
        .arg(roots.join(QStringLiteral(", ")));
}

// The buffer is aligned for inotify_event, and each read returns whole records only.
void VRLPathWatcherStream::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    // Loops until read reports EAGAIN (queue empty) or another error; EINTR retries.
    while (m_fd >= 0) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) {
            if (errno != EAGAIN) VRLLog("Error reading folder events :: %s", describeErrno(errno));
            break;
        }
        if (length == 0) break;
        for (const char* p = buffer; p < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            handleEvent(*event);
            // Each record is the fixed header followed by len bytes of NUL-padded name.
            p += sizeof(inotify_event) + event->len;
        }
    }
    // The kernel queues both halves of a rename before the call returns, so a departure whose
    // arrival is not in the drained queue left the watched trees.
    resolveMovesOut();
    // Watches added while handling these events may have reached the limit.
    reportWatchLimit();
}

void VRLPathWatcherStream::handleEvent(const inotify_event& event) {
    // After an overflow single events cannot be trusted: every tree is walked again and each
    // folder is reported with flags asking consumers to scan below it.
    if (event.mask & IN_Q_OVERFLOW) {
        if (!m_overflowLogged) {
            m_overflowLogged = true;
            // A limit of 16384 suggests 32768; an unreadable file (0) suggests 16384.
            const int limit = readLimit(kQueueLimitFile);
            VRLLog(
                "The folder event queue overflowed (its length, %d events, is limited by %s); every folder "
                "is examined again, as after every later overflow. To make overflows rarer, raise the "
                "limit: sudo sysctl fs.inotify.max_queued_events=%d",
                limit, kQueueLimitFile, std::max(2 * limit, 16384));
        }
        rescanAll(VRLPathEvent::MustScanSubDirs | VRLPathEvent::KernelDropped);
        return;
    }
    // Roots and the parents of absent roots come first; only events they leave unclaimed reach the
    // per-folder handling.
    if (handleRootEvent(event)) return;
    // IN_IGNORED follows every end of a watch, explicit or by the kernel; dropping it keeps the
    // table to live descriptors.
    if (event.mask & IN_IGNORED) {
        m_watches.removeWatch(event.wd);
        return;
    }
    // Descriptors no longer in the table (trees already forgotten) are dropped silently.
    if (const auto folder = m_watches.folderForWatch(event.wd)) handleFolderEvent(*folder, event);
}

// Returns true when the event is fully handled here.
bool VRLPathWatcherStream::handleRootEvent(const inotify_event& event) {
    for (Root& root : m_roots) {
        // The root's own watch: deletion, move, unmount or loss of the watch means the root is no
        // longer where it was.
        if (root.present && m_watches.watchForFolder(root.path) == event.wd &&
            (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
            const quint32 unmount = (event.mask & IN_UNMOUNT) ? quint32(VRLPathEvent::Unmount) : 0u;
            // Deleted (not moved away or unmounted): this folder cannot come back.
            const quint32 deleted = (event.mask & IN_DELETE_SELF) ? quint32(VRLPathEvent::ItemRemoved) : 0u;
            rootChanged(root, VRLPathEvent::RootChanged | unmount | deleted);
            return true;
        }
        // The parent of an absent root: the root returns when a folder with its name is created in
        // it or moved into it.
        if (!root.present && root.parentWatch >= 0 && event.wd == root.parentWatch) {
            if (event.mask & IN_IGNORED) {
                VRLLog("The folder holding '%s' is gone; its return is no longer watched", root.path);
                root.parentWatch = -1;
            } else if (event.len && (event.mask & (IN_CREATE | IN_MOVED_TO)) &&
                       QFile::decodeName(event.name) == root.name &&
                       VRLPathWatcherFolders::isFolder(root.path, true)) {
                rootAppeared(root);
            }
            // The parent may itself be a folder of another watched tree.
            return !m_watches.folderForWatch(event.wd).has_value();
        }
    }
    return false;
}

void VRLPathWatcherStream::handleFolderEvent(const QString& folder, const inotify_event& event) {
    const quint32 mask = event.mask;
    if (event.len == 0) {
        // About the folder itself: its parent reports moves and deletions of it.
        if (mask & IN_ATTRIB) note(folder, VRLPathEvent::ItemInodeMetaMod);
        // Removing it now keeps later events on this descriptor out; the IN_IGNORED that follows
        // finds nothing to remove.
        if (mask & IN_DELETE_SELF) m_watches.removeWatch(event.wd);
        return;
    }
    // Every change is noted on the containing folder; the flags tell what happened to one of its
    // entries.
    const bool isFolder = mask & IN_ISDIR;
    const QString child = folder + QLatin1Char('/') + QFile::decodeName(event.name);
    if (mask & IN_CREATE) {
        note(folder, VRLPathEvent::ItemCreated);
        // Whatever the new folder already holds appeared before its watch: report it too.
        if (isFolder) watchTree(child, VRLPathEvent::ItemCreated);
    }
    if (mask & IN_DELETE) {
        note(folder, VRLPathEvent::ItemRemoved);
        // No inotify_rm_watch: a deleted folder's watch ends with it.
        if (isFolder) forgetTree(child, false);
    }
    if (mask & IN_MODIFY) note(folder, VRLPathEvent::ItemModified);
    if (mask & IN_ATTRIB) note(folder, VRLPathEvent::ItemInodeMetaMod);
    if (mask & IN_MOVED_FROM) {
        note(folder, VRLPathEvent::ItemRenamed);
        // Kept by cookie until the matching IN_MOVED_TO; if none arrives in the same drain,
        // resolveMovesOut forgets the tree.
        if (isFolder) m_movedFrom.insert(event.cookie, child);
    }
    if (mask & IN_MOVED_TO) {
        note(folder, VRLPathEvent::ItemRenamed);
        if (isFolder) {
            const auto from = m_movedFrom.constFind(event.cookie);
            if (from != m_movedFrom.constEnd()) {
                // Moved within the trees: the watches follow the folders, only their paths change.
                m_watches.moveTree(*from, child);
                // Unwatched folders under the old path move too and keep their fingerprints; e.g.
                // from /a/x to /a/y turns /a/x/z into /a/y/z by swapping the first from.size()
                // characters.
                const QStringList unwatched = m_unwatched.keys();
                for (const QString& path : unwatched)
                    if (vrlPathIsInTree(path, *from))
                        m_unwatched.insert(child + path.mid(from->size()), m_unwatched.take(path));
                m_movedFrom.erase(from);
            }
            // Its folders are new at this path, whether it came from inside or from outside.
            watchTree(child, VRLPathEvent::ItemCreated | VRLPathEvent::ItemRenamed);
        }
    }
}

// Depth-first with an explicit stack, so deep trees do not deepen the call stack.
void VRLPathWatcherStream::watchTree(const QString& folder, quint32 reportFlags) {
    QStringList pending{folder};
    while (!pending.isEmpty()) {
        const QString current = pending.takeLast();
        // Watch first, list second: what appears after the watch is an event, what was there
        // before is in the listing.
        addWatch(current);
        // reportFlags is 0 only for the initial trees in open; otherwise every folder, the top one
        // included, is reported, so a new folder and all it holds reach the batch.
        if (reportFlags) note(current, reportFlags);
        const QStringList children = VRLPathWatcherFolders::subfolders(current);
        // Pushed in reverse so that they pop in listing order.
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            pending.append(*it);
    }
}

// Returns whether a watch now exists for the folder.
bool VRLPathWatcherStream::addWatch(const QString& folder) {
    const bool isRoot = rootAt(folder) != nullptr;
    // Links inside the trees are never followed; the watched folder itself may be one.
    const quint32 mask = kWatchMask | (isRoot ? 0 : IN_DONT_FOLLOW);
    // Without an inotify descriptor every folder goes to the periodic checks.
    if (m_fd < 0) {
        markUnwatched(folder);
        return false;
    }
    const QByteArray path = QFile::encodeName(folder);
    // Cleared so that the value read below comes from this call.
    errno = 0;
    // An addWatch function in the options is called in place of inotify_add_watch.
    const int wd = m_options.addWatch ? m_options.addWatch(m_fd, path, mask)
                                      : inotify_add_watch(m_fd, path.constData(), mask);
    if (wd >= 0) {
        // The kernel gives back the existing descriptor for a folder it already watches, and
        // insert then moves that descriptor to this path.
        m_watches.insert(wd, folder);
        // A folder that is now watched leaves the periodic checks.
        m_unwatched.remove(folder);
        return true;
    }
    const int error = errno;
    // ENOSPC is the per-user watch limit, so the folder is fingerprinted instead. ENOENT and
    // ENOTDIR mean the folder vanished or stopped being a folder, which its parent's events
    // report.
    if (error == ENOSPC || error == ENOMEM)
        markUnwatched(folder);
    else if (error != ENOENT && error != ENOTDIR)
        VRLLog("Cannot watch folder '%s' :: %s", folder, describeErrno(error));
    return false;
}

// removeWatches is true when the folders may still exist elsewhere (moved out, or a root gone) and
// their watches would keep reporting; unwatched entries under the folder are dropped either way.
void VRLPathWatcherStream::forgetTree(const QString& folder, bool removeWatches) {
    for (int wd : m_watches.removeTree(folder))
        if (removeWatches) inotify_rm_watch(m_fd, wd);
    for (auto it = m_unwatched.begin(); it != m_unwatched.end();)
        it = vrlPathIsInTree(it.key(), folder) ? m_unwatched.erase(it) : std::next(it);
}

// A departure still waiting here has no arrival, so its tree left the watched trees; removing its
// watches stops reports from its new place.
void VRLPathWatcherStream::resolveMovesOut() {
    for (const QString& folder : std::as_const(m_movedFrom))
        forgetTree(folder, true);
    m_movedFrom.clear();
}

// Reports first, then forgets the tree and waits for the root through its parent.
void VRLPathWatcherStream::rootChanged(Root& root, quint32 flags) {
    note(root.path, flags);
    root.present = false;
    // A moved tree keeps its watches; drop them so that it is not reported from its new place.
    forgetTree(root.path, true);
    watchParentOf(root);
    // Checked after the parent watch is set, so a return is either an event on that watch or seen
    // here.
    if (VRLPathWatcherFolders::isFolder(root.path, true))
        rootAppeared(root); // replaced before the parent was watched
}

// A parent watch that is also a folder of another watched tree stays in the kernel; only one held
// just for this root is removed.
void VRLPathWatcherStream::rootAppeared(Root& root) {
    if (root.parentWatch >= 0 && !m_watches.folderForWatch(root.parentWatch))
        inotify_rm_watch(m_fd, root.parentWatch);
    root.parentWatch = -1;
    root.present = true;
    note(root.path, VRLPathEvent::RootChanged);
    watchTree(root.path, VRLPathEvent::ItemCreated);
}

// At most one parent watch per root; it uses the plain mask, so a link at the parent path is
// followed.
void VRLPathWatcherStream::watchParentOf(Root& root) {
    if (root.parentWatch >= 0) return;
    // Without a watch on its parent the periodic check looks for the folder's return.
    if (!m_unwatchedTimer->isActive()) m_unwatchedTimer->start();
    if (m_fd < 0) return;
    // The parent directory, e.g. /home/u/Docs gives /home/u.
    const QString parent = QFileInfo(root.path).path();
    const QByteArray path = QFile::encodeName(parent);
    errno = 0;
    const int wd = m_options.addWatch ? m_options.addWatch(m_fd, path, kWatchMask)
                                      : inotify_add_watch(m_fd, path.constData(), kWatchMask);
    // On failure parentWatch stays -1, and scanUnwatchedFolders polls for the root instead.
    if (wd < 0) {
        VRLLog("Cannot watch '%s' for the return of '%s' :: %s", parent, root.path, describeErrno(errno));
        return;
    }
    root.parentWatch = wd;
}

VRLPathWatcherStream::Root* VRLPathWatcherStream::rootAt(const QString& path) {
    for (Root& root : m_roots)
        if (root.path == path) return &root;
    return nullptr;
}

// Pending moves are dropped because their halves may be lost; roots are then settled and their
// trees walked again, and stale watches are pruned last.
void VRLPathWatcherStream::rescanAll(quint32 flags) {
    m_movedFrom.clear();
    // The descriptors that existed before the walk; only these can have gone stale.
    const QList<int> before = m_watches.watches();
    for (Root& root : m_roots) {
        if (!VRLPathWatcherFolders::isFolder(root.path, true)) {
            if (root.present) rootChanged(root, VRLPathEvent::RootChanged | flags);
        } else if (!root.present) {
            rootAppeared(root);
        } else {
            // watchTree reports every folder with the flags and adds any missing watch.
            watchTree(root.path, flags);
        }
    }
    // Watches whose folders went away (or moved out) while events were lost.
    QSet<int> parentWatches;
    // A descriptor that is also an absent root's parent watch leaves the table but stays in the
    // kernel, since that root still depends on it.
    for (const Root& root : m_roots)
        parentWatches.insert(root.parentWatch);
    for (int wd : before) {
        const auto folder = m_watches.folderForWatch(wd);
        // A root that is a link to a folder still counts.
        if (folder && VRLPathWatcherFolders::isFolder(*folder, true)) continue;
        m_watches.removeWatch(wd);
        if (!parentWatches.contains(wd)) inotify_rm_watch(m_fd, wd);
    }
    // Unwatched folders that are gone or became links (isFolder without following) leave the
    // periodic checks.
    for (auto it = m_unwatched.begin(); it != m_unwatched.end();)
        it = VRLPathWatcherFolders::isFolder(it.key()) ? std::next(it) : m_unwatched.erase(it);
}

// Recorded once; a later failure for the same folder keeps its earlier fingerprint and is not
// listed again.
void VRLPathWatcherStream::markUnwatched(const QString& folder) {
    if (!m_unwatched.contains(folder)) {
        m_unwatched.insert(folder, VRLPathWatcherFolders::fingerprint(folder).value_or(0));
        m_newlyUnwatched.append(folder);
    }
    if (!m_unwatchedTimer->isActive()) m_unwatchedTimer->start();
}

// Absent roots without a parent watch can only be found by this poll.
void VRLPathWatcherStream::scanUnwatchedFolders() {
    for (Root& root : m_roots)
        if (!root.present && root.parentWatch < 0 && VRLPathWatcherFolders::isFolder(root.path, true))
            rootAppeared(root);
    const QStringList folders = m_unwatched.keys();
    for (const QString& folder : folders) {
        // Earlier iterations can remove keys (rootChanged forgets a tree), so each one is checked
        // again.
        if (!m_unwatched.contains(folder)) continue;
        const quint64 previous = m_unwatched.value(folder);
        // Watch (if the limit now allows it) before taking the fingerprint, so that a change is
        // either an event or a different fingerprint.
        addWatch(folder);
        const auto fingerprint = VRLPathWatcherFolders::fingerprint(folder);
        // Unreadable: a present root is reported changed and goes back to waiting through its
        // parent; any other folder just leaves the list.
        if (!fingerprint) {
            Root* root = rootAt(folder);
            if (root && root->present)
                rootChanged(*root, VRLPathEvent::RootChanged);
            else
                m_unwatched.remove(folder); // gone: its parent reports that
            continue;
        }
        // addWatch may have succeeded and removed the folder from the list; it is not put back
        // then.
        if (m_unwatched.contains(folder)) m_unwatched.insert(folder, *fingerprint);
        if (*fingerprint == previous) continue;
        // New subfolders that are neither watched nor polled are walked and reported as created.
        note(folder, VRLPathEvent::ItemUnwatched);
        for (const QString& child : VRLPathWatcherFolders::subfolders(folder))
            if (!m_watches.watchForFolder(child) && !m_unwatched.contains(child))
                watchTree(child, VRLPathEvent::ItemCreated);
    }
    // The timer runs only while there is something to poll: an unwatched folder, or an absent root
    // without a parent watch.
    bool waiting = !m_unwatched.isEmpty();
    for (const Root& root : m_roots)
        waiting = waiting || (!root.present && root.parentWatch < 0);
    if (!waiting) m_unwatchedTimer->stop();
    reportWatchLimit();
}

void VRLPathWatcherStream::reportWatchLimit() {
    if (m_newlyUnwatched.isEmpty()) return;
    // Changes in these folders before their first periodic check must not be lost either.
    for (const QString& folder : std::as_const(m_newlyUnwatched))
        if (m_unwatched.contains(folder))
            note(folder, VRLPathEvent::MustScanSubDirs | VRLPathEvent::ItemUnwatched);
    m_newlyUnwatched.clear();
    // Already true when open fell back for lack of an instance, so the watch-limit message never
    // follows that one.
    if (m_watchLimitLogged) return;
    m_watchLimitLogged = true;
    const int limit = readLimit(kWatchLimitFile);
    const qsizetype unwatched = m_unwatched.size();
    // A limit of 8192 with 100 unwatched folders suggests max(16384, 8292) = 16384.
    const long long suggested = std::max<long long>(2LL * limit, static_cast<long long>(limit) + unwatched);
    VRLLog("Cannot watch %lld folders under %s: the per-user limit of %d inotify watches (%s) is reached. "
           "They are checked every %g seconds instead. To watch them, raise the limit: "
           "sudo sysctl fs.inotify.max_user_watches=%lld",
           static_cast<long long>(unwatched), m_options.roots.join(QStringLiteral(", ")), limit,
           kWatchLimitFile, m_options.unwatchedScanInterval, suggested);
}

// Coalesces per folder: a later change to a folder already in the batch ORs its flags into that
// record, so the batch keeps first-change order.
void VRLPathWatcherStream::note(const QString& folder, quint32 flags) {
    const auto it = m_batchIndex.constFind(folder);
    if (it != m_batchIndex.constEnd()) {
        m_batch[*it].flags |= flags;
    } else {
        m_batchIndex.insert(folder, m_batch.size());
        m_batch.append(Change{folder, flags});
    }
    if (!m_latencyTimer->isActive()) m_latencyTimer->start();
}

void VRLPathWatcherStream::handOver() {
    // Stopped here because flush can hand over before the timeout.
    m_latencyTimer->stop();
    if (m_batch.isEmpty()) return;
    m_outbox->push(std::move(m_batch));
    m_batch.clear();
    // The index holds positions in m_batch, so it is cleared with it.
    m_batchIndex.clear();
    // post only schedules the delivery, and may be empty.
    if (m_outbox->post) m_outbox->post();
}
