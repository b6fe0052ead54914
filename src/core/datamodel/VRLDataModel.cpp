// VRLDataModel.cpp
//
// The store, its contexts and the two task queues. Thread: tasks on the saving and reading queues,
// completions on the main queue.
#include "datamodel/VRLDataModel.h"

#include "datamodel/VRLFileStore.h"
#include "datamodel/VRLSQLite.h"
#include "platform/VRLLog.h"
#include "settings/VRLDirectoryLocations.h"

#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>

namespace {

// The context of the read task running on this thread, so that a nested synchronous read joins it.
thread_local VRLContext* t_currentReadContext = nullptr;

} // namespace

VRLDataModel& VRLDataModel::sharedInstance() {
    static VRLDataModel* const instance = new VRLDataModel(defaultStorePath());
    return *instance;
}

VRLDataModel::VRLDataModel(QString storePath)
    : m_storePath(std::move(storePath)),
      m_savingQueue(std::make_unique<VRLQueue>(QStringLiteral("org.vorel.agent.datamodel.saving"))),
      m_readingQueue(std::make_unique<VRLQueue>(QStringLiteral("org.vorel.agent.datamodel.reading"))) {}

VRLDataModel::~VRLDataModel() {
    // The queues finish what was submitted before the contexts (and their connections) go.
    m_savingQueue.reset();
    m_readingQueue.reset();
}

QString VRLDataModel::defaultStorePath() {
    const QString directory = applicationSupportDirectory();
    return directory.isEmpty() ? QString() : directory + QStringLiteral("/vorel.db");
}

void VRLDataModel::ensureStoreOpened() {
    QMutexLocker locker(&m_openLock);
    if (m_storeOpened) return;
    auto connection = m_storePath.isEmpty() ? VRLResult<std::unique_ptr<VRLSQLiteConnection>>(VRLError(
                                                  QStringLiteral("DirectoryLocationDomain"), 1,
                                                  QStringLiteral("no application support directory")))
                                            : VRLFileStore::openStore(m_storePath);
    if (!connection) {
        // Without a store nothing can be synchronised safely; the agent stops instead of guessing.
        VRLLog("Unresolved error %s, %s", connection.error(),
               QStringLiteral("{path = %1; code = %2}").arg(m_storePath).arg(connection.error().code));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    m_firstConnection = std::move(connection).value();
    m_storeOpened = true;
}

std::unique_ptr<VRLContext> VRLDataModel::makeContext(bool writable, const QString& name) {
    ensureStoreOpened();
    std::unique_ptr<VRLSQLiteConnection> connection;
    {
        QMutexLocker locker(&m_openLock);
        connection = std::move(m_firstConnection);
    }
    if (!connection) {
        auto opened = VRLFileStore::openConnection(m_storePath);
        if (!opened) {
            VRLLog("Unresolved error %s, %s", opened.error(), QStringLiteral("{path = %1}").arg(m_storePath));
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
        connection = std::move(opened).value();
    }
    return std::make_unique<VRLContext>(std::move(connection), writable, name);
}

VRLContext& VRLDataModel::savingContext() {
    if (!m_savingContext) m_savingContext = makeContext(true, QStringLiteral("savingManagedObjectContext"));
    return *m_savingContext;
}

VRLContext& VRLDataModel::readingContext() {
    if (!m_readingContext)
        m_readingContext = makeContext(false, QStringLiteral("readingManagedObjectContext"));
    return *m_readingContext;
}

void VRLDataModel::saveDataWithBlock(Task task, Completion completion) {
    m_savingQueue->async([this, task = std::move(task), completion = std::move(completion)] {
        if (m_cancelSavingRequests) return;
        VRLContext& context = savingContext();
        // Without its transaction each write of the task would commit on its own: it does not run.
        const VRLResult<void> begun = context.beginTask();
        if (!begun) VRLLog("Error saving changes :: %s", begun.error());
        if (begun && task) task(context);
        const VRLResult<void> saved = context.endTask();
        if (begun && !saved) VRLLog("Error saving changes :: %s", saved.error());
        const bool committed = begun && saved;
        if (completion) VRLQueue::main().async([completion, committed] { completion(committed); });
    });
}

void VRLDataModel::runReadTask(const Task& task) {
    VRLContext& context = readingContext();
    if (auto begun = context.beginTask(); !begun) VRLLog("Error starting read task :: %s", begun.error());
    t_currentReadContext = &context;
    if (task) task(context);
    t_currentReadContext = nullptr;
    if (auto ended = context.endTask(); !ended) VRLLog("Error ending read task :: %s", ended.error());
}

void VRLDataModel::syncReadDataWithBlock(const Task& task) {
    if (m_readingQueue->isCurrent()) {
        // Waiting for our own queue would never end; the nested read joins the running one.
        if (t_currentReadContext) {
            if (task) task(*t_currentReadContext);
        } else {
            runReadTask(task);
        }
        return;
    }
    m_readingQueue->sync([this, &task] { runReadTask(task); });
}

void VRLDataModel::asyncReadDataWithBlock(Task task) {
    m_readingQueue->async([this, task = std::move(task)] { runReadTask(task); });
}

quint64 VRLDataModel::countUnsyncedFiles() {
    quint64 result = kCountFailed;
    syncReadDataWithBlock([&result](VRLContext& context) {
        const auto unsynced = VRLPredicate::notEqual(VRLFileField::statusDown, 0) ||
                              VRLPredicate::notEqual(VRLFileField::statusUp, 0);
        auto count = context.count(unsynced);
        if (count)
            result = static_cast<quint64>(*count);
        else
            VRLLog("Error counting unsynced files :: %s", count.error());
    });
    return result;
}

void VRLDataModel::reportLoggedIn() {
    m_savingQueue->async([this] { m_cancelSavingRequests = false; });
}

void VRLDataModel::clearAll(Completion completion) {
    m_savingQueue->async([this, completion = std::move(completion)] {
        m_cancelSavingRequests = true;
        // Every read task submitted before this point finishes before the first record goes.
        m_readingQueue->sync([] {});
        ensureStoreOpened();
        // A connection of its own: no record of the saving or reading context is involved, and
        // both start their next task with an empty identity map.
        auto connection = VRLFileStore::openConnection(m_storePath);
        bool committed = false;
        if (!connection) {
            VRLLog("Error fetching objects :: %s", connection.error());
        } else {
            VRLResult<void> deleted = (*connection)->exec("BEGIN IMMEDIATE; DELETE FROM VRLFile; COMMIT;");
            if (!deleted) {
                (*connection)->exec("ROLLBACK");
                VRLLog("Error saving changes for %s :: %s", QStringLiteral("clearing context"),
                       deleted.error());
            }
            committed = deleted.ok();
        }
        if (completion) VRLQueue::main().async([completion, committed] { completion(committed); });
    });
}
