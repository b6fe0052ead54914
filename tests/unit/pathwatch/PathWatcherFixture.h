// PathWatcherFixture.h
//
// A watcher over a fresh folder in a temporary directory, a delegate that records every event, and
// small file helpers. Waits run the main loop until the expected event arrives (no sleeps).
// Thread: the test's main thread.
#pragma once

#include "VRLTestSupport.h"
#include "pathwatch/VRLPathWatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

class RecordingDelegate : public VRLPathWatcherDelegate {
public:
    std::vector<VRLPathEvent> events;

    void pathWatcher(VRLPathWatcher& watcher, const VRLPathEvent& event) override {
        (void)watcher;
        events.push_back(event);
    }

    // The union of the flags of every event for `path`; 0 when there was none.
    quint32 flagsFor(const QString& path) const {
        quint32 flags = 0;
        for (const VRLPathEvent& event : events)
            if (event.eventPath == path) flags |= event.eventFlag;
        return flags;
    }
    bool saw(const QString& path, quint32 flags = 0) const {
        for (const VRLPathEvent& event : events)
            if (event.eventPath == path && (event.eventFlag & flags) == flags) return true;
        return false;
    }
    int countFor(const QString& path) const {
        int count = 0;
        for (const VRLPathEvent& event : events)
            count += event.eventPath == path;
        return count;
    }
    QStringList paths() const {
        QStringList result;
        for (const VRLPathEvent& event : events)
            result.append(event.eventPath);
        return result;
    }
};

class PathWatcherTest : public ::testing::Test {
public: // case tables reach the helpers through a reference
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        root = temp.path() + QStringLiteral("/Vorel.localized");
        outside = temp.path() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
        watcher.setNotificationLatency(0.05);
        watcher.setDelegate(&recorder);
    }

    void start(quint64 sinceWhen = vrlPathEventIDSinceNow) {
        ASSERT_TRUE(watcher.startWatchingPaths({root}, sinceWhen));
    }

    QString at(const QString& relative) const { return relative.isEmpty() ? root : root + '/' + relative; }
    static void makeFolder(const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }
    static void write(const QString& path, const QByteArray& bytes = "x") {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
        file.write(bytes);
    }
    static void rename(const QString& from, const QString& to) {
        ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0)
            << from.toStdString() << " -> " << to.toStdString();
    }

    // Runs the main loop until an event for `path` carrying `flags` arrives.
    bool waitFor(const QString& path, quint32 flags = 0) {
        return vrlRunMainLoopUntil([&] { return recorder.saw(path, flags); }, 15);
    }

    QTemporaryDir temp;
    QString root;
    QString outside;
    RecordingDelegate recorder;
    VRLPathWatcher watcher;
};
