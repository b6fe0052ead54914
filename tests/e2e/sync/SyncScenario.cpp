// SyncScenario.cpp
#include "SyncScenario.h"

#include "gcid/VRLGCIDUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <cstdio>

namespace {

constexpr double kSteadySeconds = 3.0; // idle must hold this long: the watcher batches for 3 s
// The time the main loop runs between two checks in waitUntilIdle.
constexpr double kPollSeconds = 0.25;

// If VOREL_BINARY_DIR is unset, the path becomes "/src/app/vorel", which SetUp's executable check
// then rejects.
QString vorelBinary() {
    return qEnvironmentVariable("VOREL_BINARY_DIR") + QStringLiteral("/src/app/vorel");
}

QString email() {
    return QLatin1String(VRLServiceFixture::kEmail);
}

// First, each local path whose service entry differs is printed, with "<absent>" for a path
// missing on the service. Then the paths found only on the service are printed. Folders show as
// empty brackets, since both trees store an empty string for them.
void printTreeDifference(const SyncTree& local, const SyncTree& remote) {
    for (auto it = local.begin(); it != local.end(); ++it)
        if (remote.value(it.key(), QStringLiteral("<absent>")) != it.value())
            std::fprintf(stderr, "  local %s [%s] service [%s]\n", qPrintable(it.key()),
                         qPrintable(it.value()),
                         qPrintable(remote.value(it.key(), QStringLiteral("<absent>"))));
    for (auto it = remote.begin(); it != remote.end(); ++it)
        if (!local.contains(it.key()))
            std::fprintf(stderr, "  only on the service: %s [%s]\n", qPrintable(it.key()),
                         qPrintable(it.value()));
}

// What the agent puts into the folder to give it its name and icon: the display-name folder and
// the file manager's ".directory" (whether that one goes up is not what these scenarios check).
bool isFolderDecoration(const QString& remotePath) {
    // Matches "/.localized", everything below it, and "/.directory" at the top level only;
    // "/sub/.directory" is not matched.
    return remotePath == QLatin1String("/.localized") ||
           remotePath.startsWith(QLatin1String("/.localized/")) || remotePath == QLatin1String("/.directory");
}

} // namespace

void SyncScenario::SetUp() {
    // Each test gets a home of its own under vrlTestHome(). The "run" folder below it is made
    // owner-only, because it becomes XDG_RUNTIME_DIR.
    agentHome = std::make_unique<QTemporaryDir>(vrlTestHome() + QStringLiteral("/agent-XXXXXX"));
    ASSERT_TRUE(agentHome->isValid());
    QDir().mkpath(agentHome->path() + QStringLiteral("/run"));
    QFile::setPermissions(agentHome->path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    observedPath = agentHome->path() + QStringLiteral("/Vorel.localized");
    // A missing or non-executable binary fails SetUp before any service or agent starts.
    ASSERT_TRUE(QFileInfo(vorelBinary()).isExecutable()) << qPrintable(vorelBinary());
}

void SyncScenario::TearDown() {
    // Logs are printed only when the test failed and an agent had been started, with the last 6000
    // bytes of each.
    if (HasFailure() && agent) {
        // The agent's log says what it was doing when the scenario failed.
        QDirIterator logs(agentHome->path() + QStringLiteral("/.cache/org.vorel.agent"),
                          {QStringLiteral("*.log")});
        while (logs.hasNext()) {
            QFile log(logs.next());
            if (log.open(QIODevice::ReadOnly)) {
                const QByteArray text = log.readAll();
                std::fprintf(stderr, "--- %s (last 6000 bytes)\n%s\n", qPrintable(log.fileName()),
                             text.right(6000).constData());
            }
        }
    }
    // killAgent does nothing when no agent was started.
    killAgent();
    service.stop();
}

// The login command and the agent both run in this environment. Home and XDG folders point into
// the temporary home, secrets go to a file store, and with DISPLAY and WAYLAND_DISPLAY removed the
// process is given no display.
QProcessEnvironment SyncScenario::agentEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // the service's URLs included
    const QString home = agentHome->path();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("VOREL_SECRET_STORE"), QStringLiteral("file"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// Starts the service fixture, then signs in with the binary's login command in the agent's
// environment, so credentials are stored in that home before startAgent. The password goes in with
// a newline, and standard input is then closed.
void SyncScenario::startService(const QStringList& extraArguments) {
    ASSERT_TRUE(service.start(extraArguments));
    QProcess login;
    login.setProcessEnvironment(agentEnvironment());
    login.start(vorelBinary(), {QStringLiteral("login"), QStringLiteral("--email"), email()});
    ASSERT_TRUE(login.waitForStarted(10000));
    login.write(QByteArray(VRLServiceFixture::kPassword) + '\n');
    login.closeWriteChannel();
    ASSERT_TRUE(login.waitForFinished(30000));
    // On a failed login, the test fails and shows the command's standard error.
    ASSERT_EQ(login.exitCode(), 0) << login.readAllStandardError().constData();
}

void SyncScenario::startAgent() {
    agent = std::make_unique<QProcess>();
    agent->setProcessEnvironment(agentEnvironment());
    // The agent's standard error goes to the test's own. Its standard output is appended to
    // agent.out, so output from several agent starts in one test is kept.
    agent->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent->setStandardOutputFile(agentHome->path() + QStringLiteral("/agent.out"), QIODevice::Append);
    // When set, agentChildSetup runs in the child process before the binary is executed.
    if (agentChildSetup) agent->setChildProcessModifier(agentChildSetup);
    agent->start(vorelBinary(), {QStringLiteral("--headless")});
    ASSERT_TRUE(agent->waitForStarted(10000));
}

// kill sends SIGKILL, then the wait lasts up to 10 s. The QProcess is dropped in any case, so
// agentRunning() turns false.
void SyncScenario::killAgent() {
    if (!agent) return;
    if (agent->state() != QProcess::NotRunning) {
        agent->kill();
        agent->waitForFinished(10000);
    }
    agent.reset();
}

bool SyncScenario::agentRunning() const {
    return agent && agent->state() == QProcess::Running;
}

bool SyncScenario::waitFor(const std::function<bool()>& condition, double seconds) {
    return vrlRunMainLoopUntil(condition, seconds);
}

// Idle means the local tree equals the service tree and the database reports zero unsynced
// records. That state must hold for kSteadySeconds without a break, and any non-idle check
// restarts the count. With 0.25 s polls, that is about 13 idle checks in a row.
bool SyncScenario::waitUntilIdle(double seconds) {
    QElapsedTimer total, steady;
    total.start();
    bool wasIdle = false;
    SyncTree local, remote;
    int unsynced = -1;
    while (total.elapsed() < seconds * 1000) {
        // A stopped agent ends the wait at once with false; the exit code is printed as -1 when no
        // agent was made.
        if (!agentRunning()) {
            std::fprintf(stderr, "the agent is not running (exit code %d)\n", agent ? agent->exitCode() : -1);
            return false;
        }
        local = localTree();
        remote = serviceTree();
        unsynced = unsyncedRecords();
        // unsynced is -1 until the agent's database exists, so idle cannot be reached before the
        // agent has made its store.
        const bool idle = local == remote && unsynced == 0;
        if (idle && !wasIdle) steady.start();
        wasIdle = idle;
        if (idle && steady.elapsed() >= kSteadySeconds * 1000) return true;
        vrlRunMainLoopFor(kPollSeconds);
    }
    // On timeout, the last unsynced count and the last trees' differences are printed.
    std::fprintf(stderr, "not idle after %.0f s (%d records unsynced); differences:\n", seconds, unsynced);
    printTreeDifference(local, remote);
    return false;
}

// Keys are paths relative to observedPath with a leading "/", so a/b.txt becomes "/a/b.txt".
// Values are GCID texts for files and empty strings for folders. Hidden and system entries are
// included; decorations are skipped.
SyncTree SyncScenario::localTree() const {
    SyncTree tree;
    QDirIterator it(observedPath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString remote = QLatin1Char('/') + QDir(observedPath).relativeFilePath(path);
        if (isFolderDecoration(remote)) continue;
        const QFileInfo info = it.fileInfo();
        tree.insert(remote,
                    info.isDir() ? QString() : VRLGCIDUtils::stringWithGCID(VRLGCIDUtils::gcidForPath(path)));
    }
    return tree;
}

// Builds the same shape from the service's admin tree. A folder gets an empty string and a file
// the service's "gcid" text, so waitUntilIdle can compare it with localTree entry by entry.
SyncTree SyncScenario::serviceTree() const {
    const VRLJSONValue files =
        service.admin(QStringLiteral("GET"), QStringLiteral("/_admin/tree?user=%1").arg(email()))
            .json()["files"];
    SyncTree tree;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const VRLJSONValue item = *it;
        if (isFolderDecoration(QString::fromUtf8(it.key()))) continue;
        tree.insert(QString::fromUtf8(it.key()),
                    item["isFolder"].toBool() ? QString() : item["gcid"].toString());
    }
    return tree;
}

// The "hash" field of the same admin tree answer.
QString SyncScenario::serviceHash() const {
    return service.admin(QStringLiteral("GET"), QStringLiteral("/_admin/tree?user=%1").arg(email()))
        .json()["hash"]
        .toString();
}

// Counts VRLFile rows whose statusUp or statusDown is not 0. Returns -1 when the file does not
// exist or when opening, preparing or stepping fails.
int SyncScenario::unsyncedRecords() const {
    const QString store = agentHome->path() + QStringLiteral("/.local/share/org.vorel.agent/vorel.db");
    if (!QFileInfo::exists(store)) return -1;
    sqlite3* db = nullptr;
    int count = -1;
    // The store is opened read-only through a URI with mode=ro. The busy timeout waits up to 2 s
    // while the agent holds a lock.
    const QByteArray uri = QUrl::fromLocalFile(store).toEncoded() + "?mode=ro";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM VRLFile WHERE statusUp != 0 OR statusDown != 0", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        // Finalizing a null statement does nothing, so this also runs when prepare failed.
        sqlite3_finalize(statement);
    }
    // Close is called even when the open failed, since sqlite3_open_v2 can still return a handle
    // that must be released.
    sqlite3_close(db);
    return count;
}

void SyncScenario::writeLocal(const QString& remotePath, const QByteArray& bytes) {
    ASSERT_TRUE(vrlWriteFile(local(remotePath), bytes)) << remotePath.toStdString();
}

QByteArray SyncScenario::readFile(const QString& path) {
    return vrlReadFile(path);
}

// Percent-encodes the path but keeps "/". For example, route "put" with path "/a b/c" gives
// "/_admin/put?user=<email>&path=/a%20b/c".
QString SyncScenario::admin(const QString& route, const QString& path) const {
    return QStringLiteral("/_admin/%1?user=%2&path=%3")
        .arg(route, email(), QString::fromLatin1(QUrl::toPercentEncoding(path, "/")));
}

void SyncScenario::servicePut(const QString& path, const QByteArray& bytes) {
    // Any answer other than 200 fails the test and returns from this helper at once; the same
    // holds for mkdir and delete.
    ASSERT_EQ(service.admin(QStringLiteral("POST"), admin(QStringLiteral("put"), path), bytes).status, 200);
}

void SyncScenario::serviceMkdir(const QString& path) {
    ASSERT_EQ(service.admin(QStringLiteral("POST"), admin(QStringLiteral("mkdir"), path)).status, 200);
}

void SyncScenario::serviceDelete(const QString& path) {
    ASSERT_EQ(service.admin(QStringLiteral("POST"), admin(QStringLiteral("delete"), path)).status, 200);
}

// Looks up the path's GCID in the service tree and downloads /dl/<gcid>. A missing path and a
// folder both give "<absent>", because both have an empty GCID.
QByteArray SyncScenario::serviceGet(const QString& path) const {
    const QString gcid = serviceTree().value(path);
    if (gcid.isEmpty()) return "<absent>";
    return VRLServiceFixture::http(QStringLiteral("GET"), service.baseURL() + QStringLiteral("/dl/") + gcid)
        .body;
}

// Sums every value under the route key; for example, counts 3 and 1 give 4. A route with no entry
// gives 0.
int SyncScenario::requests(const QString& routeKey) const {
    const VRLJSONValue statuses =
        service.admin(QStringLiteral("GET"), QStringLiteral("/_admin/stats")).json()["routes"][routeKey];
    int count = 0;
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        count += (*it).toInt();
    return count;
}

// Writes the bytes to a file in a temporary folder and hashes it the way localTree hashes files,
// giving the text a test can expect in a tree. Returns an empty string if the file cannot be
// created; the folder is removed on return.
QString SyncScenario::gcidText(const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/content");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    file.close();
    return VRLGCIDUtils::stringWithGCID(VRLGCIDUtils::gcidForPath(path));
}

// All *.log files in the agent's cache folder, joined in the iterator's order.
QByteArray SyncScenario::agentLog() const {
    QByteArray text;
    QDirIterator logs(agentHome->path() + QStringLiteral("/.cache/org.vorel.agent"),
                      {QStringLiteral("*.log")});
    while (logs.hasNext()) {
        QFile log(logs.next());
        if (log.open(QIODevice::ReadOnly)) text += log.readAll();
    }
    return text;
}

// The "t" value of each request the service noted for the route pattern. The pattern is
// percent-encoded with "/" and "*" kept.
std::vector<double> SyncScenario::arrivals(const QString& pattern) const {
    std::vector<double> times;
    const VRLJSONValue noted =
        service
            .admin(QStringLiteral("GET"),
                   QStringLiteral("/_admin/requests?route=%1")
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(pattern, "/*"))))
            .json()["requests"];
    for (const VRLJSONValue& request : noted)
        times.push_back(request["t"].toDouble());
    return times;
}
