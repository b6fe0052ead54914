// VRLSingleInstance.cpp
//
// Thread: main thread.
#include "platform/VRLLog.h"
#include "agent/VRLSingleInstance.h"

#include <QDir>
#include <QStandardPaths>

QString VRLSingleInstance::lockPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/org.vorel.agent.lock");
}

bool VRLSingleInstance::acquire() {
    m_lock = std::make_unique<QLockFile>(lockPath());
    // A lock left by a crashed agent is stale as soon as its process is gone.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    m_lock.reset();
    return false;
}
