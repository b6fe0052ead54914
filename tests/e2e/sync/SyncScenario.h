// SyncScenario.h
//
// End-to-end scenarios: the reference service on a free port, the real `vorel --headless` process
// in a home of its own (file secret store, its own XDG folders), real files. A scenario sets up
// both sides, acts, waits until the agent is idle and compares whole trees. Idle means: the local
// tree equals the service's tree (paths, kinds, GCIDs) and the agent's store holds no record
// waiting to go up or down, and both stay so for a few seconds.
// Thread: main thread of the test.
#pragma once

#include "VRLServiceFixture.h"
#include "VRLTestSupport.h"

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// Path ("/A/b.txt") → GCID text, "" for folders.
using SyncTree = QMap<QString, QString>;

class SyncScenario : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Service with `extraArguments` ("--demo"...), then `vorel login`.
    void startService(const QStringList& extraArguments = {});
    void startAgent();
    // SIGKILL: nothing is saved on the way out.
    void killAgent();
    bool agentRunning() const;

    // True when idle (see above) within `seconds`; on failure the difference is printed.
    bool waitUntilIdle(double seconds = 120);
    // Runs the loop until `condition` or `seconds`.
    bool waitFor(const std::function<bool()>& condition, double seconds = 60);

    SyncTree localTree() const;
    SyncTree serviceTree() const;
    QString serviceHash() const;
    // Records waiting to go up or down in the agent's store; -1 when it cannot be read.
    int unsyncedRecords() const;

    QString local(const QString& remotePath) const { return observedPath + remotePath; }
    void writeLocal(const QString& remotePath, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);
    void servicePut(const QString& path, const QByteArray& bytes);
    void serviceMkdir(const QString& path);
    void serviceDelete(const QString& path);
    QByteArray serviceGet(const QString& path) const; // the content the service holds
    // Answers given on `routeKey` ("GET /dl/*") since the start, all statuses.
    int requests(const QString& routeKey) const;
    static QString gcidText(const QByteArray& bytes);
    // Everything the agent has logged so far (all its log files).
    QByteArray agentLog() const;

    // Runs in the agent's process between fork and exec (limits the test puts on it).
    std::function<void()> agentChildSetup;
    // When each request on paths matching `pattern` ("/dl/*") arrived, in seconds, oldest first.
    std::vector<double> arrivals(const QString& pattern) const;

    VRLServiceFixture service;
    std::unique_ptr<QTemporaryDir> agentHome;
    QString observedPath;
    std::unique_ptr<QProcess> agent;

private:
    QProcessEnvironment agentEnvironment() const;
    QString admin(const QString& route, const QString& path) const;
};
