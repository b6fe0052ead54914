// VRLSingleInstance.h
//
// One agent per user: a lock file in the runtime directory, held for the life of the process.
// The operating system releases it when the process ends, however it ends.
// Thread: main thread, at launch.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

class VRLSingleInstance {
public:
    // $XDG_RUNTIME_DIR/org.vorel.agent.lock (the temporary folder when there is no runtime directory).
    static QString lockPath();

    // True when this process is the only running instance; it then holds the lock until destroyed.
    bool acquire();

private:
    std::unique_ptr<QLockFile> m_lock;
};
