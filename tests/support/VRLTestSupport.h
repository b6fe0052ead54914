// VRLTestSupport.h
//
// Helpers every test executable shares: running the main loop until something holds, and a
// private HOME with XDG directories so that tests never touch the user's real files.
// Thread: main thread of the test executable.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Runs the Qt main loop until `condition` holds or `timeoutSeconds` pass; returns the condition's
// last value. Events posted to the main queue are delivered meanwhile.
bool vrlRunMainLoopUntil(const std::function<bool()>& condition, double timeoutSeconds = 10.0);

// Runs the main loop for `seconds`, delivering events.
void vrlRunMainLoopFor(double seconds);

// The private home made for this test executable (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR all point inside it).
QString vrlTestHome();

// Writes `bytes` to the file at `path` (replacing it), creating its folders; false when it cannot.
bool vrlWriteFile(const QString& path, const QByteArray& bytes);

// The file's bytes, or "<missing>" when it cannot be read, so that a failed comparison says why.
QByteArray vrlReadFile(const QString& path);

// The home trash's entry (files/…) whose .trashinfo names `path`; empty when there is none.
QString vrlTrashedItem(const QString& path);

// The repository's source folder and the build folder.
QString vrlSourceDir();
QString vrlBinaryDir();
