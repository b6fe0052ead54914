// VRLLoginCommandTest.cpp
//
// `vorel login --email E` end to end: the real binary, the password on standard input, the real
// reference service; what it stores and prints, and what it leaves alone when it fails.
// Thread: main thread.
#include "VRLServiceFixture.h"
#include "VRLTestSupport.h"
#include "auth/VRLAccessToken.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// status stays -1 when the process never started.
struct LoginRun {
    int status = -1;
    QString output; // standard output and standard error together
};

// Starts the built vorel binary with "login --email E" and writes the input. It then closes
// standard input, so a read past the given bytes sees end of input. Standard output and standard
// error arrive merged. If the binary does not start within 10 s, the default LoginRun is returned.
LoginRun runLogin(const QByteArray& input, const QString& email = QLatin1String(VRLServiceFixture::kEmail)) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QDir(vrlBinaryDir()).filePath(QStringLiteral("src/app/vorel")),
                  {QStringLiteral("login"), QStringLiteral("--email"), email});
    if (!process.waitForStarted(10000)) return {};
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // The exit code and the output are read once the wait ends, whether or not it ended within 60
    // s.
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// The folder the test expects a successful login to record as the observed path.
QString homeFolder() {
    return QDir(QDir::homePath()).filePath(QStringLiteral("Vorel.localized"));
}

// Returns an empty array when the file cannot be opened, so a missing defaults.ini reads as
// holding no userEmail.
QByteArray defaultsText() {
    QFile file(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                   .filePath(QStringLiteral("org.vorel.agent/defaults.ini")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Joins every *.log file directly inside the agent's cache folder; subfolders are not searched.
// Files that cannot be opened are skipped.
QByteArray allLogFiles() {
    QByteArray text;
    const QString caches = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                               .filePath(QStringLiteral("org.vorel.agent"));
    for (QDirIterator it(caches, {QStringLiteral("*.log")}, QDir::Files); it.hasNext();) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) text += file.readAll();
    }
    return text;
}

} // namespace

// The order of steps matters. The refusals run while nobody is signed in, so the later checks for
// no userEmail and no home folder show that none of them stored anything.
TEST(LoginCommand, SignsInStoresWhatTheLoginWindowStoresAndKeepsExistingFiles) {
    VRLServiceFixture service;
    ASSERT_TRUE(service.start());

    // Refusals first: nothing may be stored by them.
    LoginRun run = runLogin("wrong-password\n");
    EXPECT_EQ(run.status, 1) << qPrintable(run.output);
    EXPECT_TRUE(
        run.output.contains(QStringLiteral("Could not login: Could not verify account (invalid_grant)")))
        << qPrintable(run.output);
    // With empty input, the password read meets end of input at once.
    run = runLogin("");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("no password"))) << qPrintable(run.output);
    // An empty email must also fail with status 1.
    run = runLogin("x\n", QString());
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(defaultsText().contains("userEmail"));
    EXPECT_FALSE(QFileInfo::exists(homeFolder()));

    // A folder that already holds a file is kept and merged.
    ASSERT_TRUE(QDir().mkpath(homeFolder()));
    QFile mine(QDir(homeFolder()).filePath(QStringLiteral("mine.txt")));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly) && mine.write("local work") == 10);
    mine.close();

    // The password is followed by CR LF, and the test still expects success.
    run = runLogin(QByteArray(VRLServiceFixture::kPassword) + "\r\n");
    ASSERT_EQ(run.status, 0) << qPrintable(run.output);
    EXPECT_TRUE(
        run.output.contains(QStringLiteral("Signed in as %1").arg(QLatin1String(VRLServiceFixture::kEmail))));
    EXPECT_TRUE(run.output.contains(QStringLiteral("already holds files"))) << qPrintable(run.output);
    EXPECT_TRUE(QFile::exists(mine.fileName()));
    EXPECT_FALSE(run.output.contains(QStringLiteral("Got new Access Token")))
        << "log lines belong in the log file";

    // Read back as the agent will at its next start.
    auto& settings = VRLSettingsFactory::sharedInstance();
    EXPECT_TRUE(settings.hasUserCredentials());
    EXPECT_EQ(settings.userEmail(), QLatin1String(VRLServiceFixture::kEmail));
    EXPECT_EQ(settings.userPassword(), QLatin1String(VRLServiceFixture::kPassword));
    EXPECT_EQ(settings.observedPath(), homeFolder());
    const std::optional<VRLAccessToken> token =
        VRLAccessToken::accessTokenWithStringRepresentation(settings.accessTokenString());
    ASSERT_TRUE(token);
    // The stored token text must parse back into a token that expires more than 3000 s from now.
    EXPECT_GT(token->accessTokenExpirationSeconds(), double(QDateTime::currentSecsSinceEpoch()) + 3000);

    const QByteArray log = allLogFiles();
    EXPECT_TRUE(log.contains("Got new Access Token"));
    // None of these may appear in the logs or in the last run's output: the access token, the
    // refresh token, the correct password and the wrong one tried first.
    for (const QString& secret :
         {token->accessToken(), token->refreshToken(), QString::fromLatin1(VRLServiceFixture::kPassword),
          QStringLiteral("wrong-password")})
        EXPECT_FALSE(log.contains(secret.toUtf8()) || run.output.contains(secret)) << qPrintable(secret);
}

TEST(LoginCommand, AnotherSignedInAccountIsNotReplaced) {
    // Runs after the test above in the same private home: ann is signed in now.
    if (!VRLSettingsFactory::sharedInstance().hasUserCredentials())
        GTEST_SKIP() << "needs the sign-in of the test above";
    VRLServiceFixture service;
    ASSERT_TRUE(service.start());
    // A second address tries to sign in while the fixture's account is signed in. The expected
    // refusal is about that signed-in account, and the stored email must remain the fixture's.
    const LoginRun run = runLogin("whatever\n", QStringLiteral("bob@vorel.test"));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("is signed in on this computer")))
        << qPrintable(run.output);
    EXPECT_EQ(VRLSettingsFactory::sharedInstance().userEmail(), QLatin1String(VRLServiceFixture::kEmail));
}

namespace {

// True only when tcgetattr succeeds and ECHO is set in the local flags; a failed call counts as
// echo off.
bool echoIsOn(int terminal) {
    termios mode{};
    return ::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

// Reads what `child` writes to its terminal until `text` has appeared; false when it ends first.
bool readUntil(int master, pid_t child, const QByteArray& text, QByteArray& seen) {
    // Ends when the text has appeared or after 600 polls that timed out at 100 ms each, about 60 s
    // of silence in all. Polls that return data do not count, and the counter is never reset.
    for (int quiet = 0; !seen.contains(text) && quiet < 600;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            int status = 0;
            // On a timeout, a child that has already exited ends the wait; WNOHANG makes this
            // check return at once while the child still runs.
            if (::waitpid(child, &status, WNOHANG) == child) return false; // gone (and reaped)
            ++quiet;
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        // End of data or a read error ends the wait as if the child were gone.
        if (got <= 0) return false;
        seen.append(buffer, got);
    }
    return seen.contains(text);
}

} // namespace

// Each case runs the binary on a pseudo-terminal and checks that echo is off while the password
// prompt shows. It then checks that echo is on again once the command ends, by Ctrl-C, Ctrl-\,
// SIGTERM, SIGHUP or end of input.
TEST(LoginCommand, PasswordPromptGivesTheEchoBackOnEveryWayOut) {
    struct Case {
        const char* name;
        QByteArray typed; // sent through the terminal
        int signal;       // sent with kill() when not 0
        int endingSignal; // 0: an ordinary exit with status 1
    };
    const QByteArray binary =
        QFile::encodeName(QDir(vrlBinaryDir()).filePath(QStringLiteral("src/app/vorel")));
    // The bytes \x03, \x1c and \x04 are the terminal's default interrupt, quit and end-of-file
    // characters. The line discipline therefore turns the first two into SIGINT and SIGQUIT, and
    // the last into end of input. A signal case expects the process to die of that same signal
    // after restoring echo.
    for (const Case& c : {Case{"Ctrl-C", "\x03", 0, SIGINT}, Case{"Ctrl-\\", "\x1c", 0, SIGQUIT},
                          Case{"SIGTERM", {}, SIGTERM, SIGTERM}, Case{"SIGHUP", {}, SIGHUP, SIGHUP},
                          Case{"end of input", "\x04", 0, 0}}) {
        SCOPED_TRACE(c.name);
        // A home of its own: nobody is signed in there, so the prompt comes.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // The environment copies the test's own, minus HOME and every XDG_ variable. Each of those
        // is replaced by a folder inside the temporary home; for example, HOME becomes <tmp>/HOME.
        QList<QByteArray> environment;
        for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
            if (!entry.startsWith(QLatin1String("HOME=")) && !entry.startsWith(QLatin1String("XDG_")))
                environment << entry.toLocal8Bit();
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment << QByteArray(name) + '=' + QFile::encodeName(home.path()) + '/' + name;
        // The runtime folder is made owner-only (read, write, search), as XDG_RUNTIME_DIR is
        // expected to be.
        QDir().mkpath(home.filePath(QStringLiteral("XDG_RUNTIME_DIR")));
        QFile::setPermissions(home.filePath(QStringLiteral("XDG_RUNTIME_DIR")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // envp points into the QByteArrays in environment, and argv into program, login, option
        // and email. All of them must stay alive and unchanged until execve.
        std::vector<char*> envp;
        for (QByteArray& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        QByteArray program(binary), login("login"), option("--email"), email(VRLServiceFixture::kEmail);
        char* argv[] = {program.data(), login.data(), option.data(), email.data(), nullptr};

        int master = -1, terminal = -1;
        // The parent keeps the terminal side open, so it can still read the terminal's mode after
        // the child has exited.
        ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
        // A new pseudo-terminal starts with echo on, so echo being off later is the command's
        // doing.
        ASSERT_TRUE(echoIsOn(terminal));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The pseudo-terminal becomes the child's controlling terminal, as a shell's is.
            ::setsid();
            ::ioctl(terminal, TIOCSCTTY, 0);
            ::dup2(terminal, STDIN_FILENO);
            ::dup2(terminal, STDOUT_FILENO);
            ::dup2(terminal, STDERR_FILENO);
            ::close(master);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        QByteArray seen;
        const bool prompted = readUntil(master, child, "Password for ", seen);
        // Without a prompt, the child is killed and the case fails, but the remaining cases still
        // run.
        if (!prompted) {
            ADD_FAILURE() << "no prompt: " << seen.constData();
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::close(master);
            ::close(terminal);
            continue;
        }
        EXPECT_FALSE(echoIsOn(terminal)); // off before the prompt shows
        // For SIGTERM and SIGHUP nothing is typed; the signal goes straight to the child's process
        // ID.
        if (!c.typed.isEmpty()) {
            EXPECT_EQ(::write(master, c.typed.constData(), size_t(c.typed.size())), c.typed.size());
        }
        if (c.signal != 0) ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A signal case must end with the process killed by that very signal. End of input must
        // end with exit status 1.
        if (c.endingSignal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endingSignal) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        }
        // Echo must be back on, whichever way the command ended.
        EXPECT_TRUE(echoIsOn(terminal));
        ::close(master);
        ::close(terminal);
    }
}
