// VRLLoginCommand.cpp
//
// Thread: main thread.
#include "VRLLoginCommand.h"

#include "agent/VRLLogFile.h"
#include "agent/VRLSingleInstance.h"
#include "auth/VRLAuthorizer.h"
#include "auth/VRLPasswordSignIn.h"
#include "platform/VRLLog.h"
#include "settings/VRLPrivateFolders.h"
#include "settings/VRLSettingsFactory.h"
#include "transport/VRLHTTPRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <csignal>
#include <iterator>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal, kept apart from standard error, which the log file takes over.
FILE* g_terminal = stderr;

void say(const QString& text) {
    std::fprintf(g_terminal, "%s\n", qPrintable(text));
    std::fflush(g_terminal);
}

int fail(const QString& reason) {
    say(QStringLiteral("Could not login: %1").arg(reason));
    return 1;
}

std::optional<QString> emailArgument(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--email") == 0 && i + 1 < argc)
            return QString::fromLocal8Bit(argv[i + 1]).trimmed();
        if (std::strncmp(argv[i], "--email=", 8) == 0) return QString::fromLocal8Bit(argv[i] + 8).trimmed();
    }
    return std::nullopt;
}

// While the password prompt has echo off: the terminal as it was, for the signal handlers.
termios g_savedTerminal{};
volatile sig_atomic_t g_echoIsOff = 0;

// Ctrl-C, a kill or a closed terminal at the prompt: the terminal gets its echo back before the
// signal ends the process as it would have (only async-signal-safe calls here).
extern "C" void restoreTerminalAndRaise(int signal) {
    if (g_echoIsOff) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        g_echoIsOff = 0;
        const ssize_t ignored = ::write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal); // delivered once the handler returns
}

// Echo off on the terminal of standard input for its lifetime, put back on every way out: return,
// end of input, or a signal that ends the process.
class QuietTerminal {
public:
    QuietTerminal() {
        if (::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
        struct sigaction handler {};
        handler.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&handler.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            ::sigaction(kSignals[i], nullptr, &m_previous[i]);
            // A signal the caller ignores (nohup) stays ignored.
            if (m_previous[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &handler, nullptr);
        }
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        g_echoIsOff = 1;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echoIsOff = 0;
        m_active = true;
    }
    ~QuietTerminal() {
        if (!m_active) return;
        if (g_echoIsOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoIsOff = 0;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction m_previous[std::size(kSignals)]{};
    bool m_active = false;
};

// One line from standard input; on a terminal the prompt goes to the terminal and nothing typed
// is echoed.
std::optional<QString> readPassword(const QString& email) {
    const bool terminal = isatty(STDIN_FILENO);
    std::optional<QuietTerminal> quiet;
    if (terminal) {
        // Echo goes off before the prompt shows, so that nothing typed at once is shown.
        quiet.emplace();
        std::fprintf(g_terminal, "Password for %s: ", qPrintable(email));
        std::fflush(g_terminal);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        quiet.reset();
        std::fprintf(g_terminal, "\n");
    }
    if (!got && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

// What the login window decides for the observed folder: always ~/Vorel.localized; whether it
// already holds visible entries (hidden ones do not count).
struct ObservedFolder {
    QUrl url;
    QString path;
    bool hasContent = false;
};

ObservedFolder chooseObservedFolder() {
    ObservedFolder folder;
    folder.url = VRLSettingsFactory::observedURLInParentURL(QUrl::fromLocalFile(QDir::homePath()));
    folder.path = folder.url.toLocalFile();
    const QFileInfo info(folder.path);
    if (info.isDir())
        folder.hasContent =
            !QDir(folder.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty();
    return folder;
}

} // namespace

int runLoginCommand(int argc, char** argv) {
    const std::optional<QString> email = emailArgument(argc, argv);
    if (!email || email->isEmpty()) {
        say(QStringLiteral("Usage: vorel login --email E   (the password is read from standard input)"));
        return fail(QStringLiteral("no e-mail address given"));
    }

    QCoreApplication app(argc, argv);
    VRLSingleInstance instance;
    if (!instance.acquire())
        return fail(QStringLiteral("Vorel is running; sign in from its window, or quit it first"));

    auto& settings = VRLSettingsFactory::sharedInstance();
    const QString signedIn = settings.userEmail();
    if (!signedIn.isNull() && signedIn.compare(*email, Qt::CaseInsensitive) != 0 &&
        settings.hasUserCredentials())
        // The local records belong to that account: they must be cleared by logging out first.
        return fail(QStringLiteral("%1 is signed in on this computer; log out in Vorel's preferences first")
                        .arg(signedIn));

    const ObservedFolder folder = chooseObservedFolder();
    if (QFileInfo::exists(folder.path) && !QFileInfo(folder.path).isDir())
        return fail(QStringLiteral("%1 exists and is not a folder").arg(folder.path));

    const std::optional<QString> password = readPassword(*email);
    if (!password || password->isEmpty())
        return fail(QStringLiteral("no password was given on standard input"));

    // From here on log lines go to the log file, as the agent's do; the terminal keeps messages.
    if (const int terminal = dup(STDERR_FILENO); terminal >= 0)
        if (FILE* stream = fdopen(terminal, "w")) g_terminal = stream;
    VRLLogFile::redirectStandardError();
    VRLLog("vorel login for %s", *email);
    VRLPrivateFolders::secure();

    VRLHTTPRequest::setDefaultTimeOutSeconds(30);
    VRLAuthorizer authorizer(VRLClientCredentials::fromSettings());
    std::optional<VRLError> failure;
    bool ended = false;
    VRLPasswordSignIn::signIn(
        authorizer, *email, *password,
        [&](const VRLAccessToken& token) {
            VRLLog("Got token: %s", token.description());
            ended = true;
            app.quit();
        },
        [&](const VRLError& error) {
            VRLLog("Error :: %s", error);
            failure = error;
            ended = true;
            app.quit();
        });
    if (!ended) app.exec();
    if (failure) return fail(VRLPasswordSignIn::reasonText(*failure));

    settings.setUserEmail(*email);
    settings.setUserPassword(*password);
    if (settings.userPassword() != *password || settings.accessTokenString().isEmpty())
        return fail(
            QStringLiteral("the password and token could not be stored in the keychain (see the log file)"));
    settings.setObservedURL(folder.url);
    settings.personalizeObservedFolder();
    if (!QFileInfo(folder.path).isDir())
        return fail(QStringLiteral("the folder %1 could not be created (see the log file)").arg(folder.path));

    say(QStringLiteral("Signed in as %1.").arg(*email));
    if (folder.hasContent)
        say(QStringLiteral("%1 already holds files: they are kept and will be merged with your account.")
                .arg(folder.path));
    say(QStringLiteral("Vorel keeps %1 in sync while it runs.").arg(folder.path));
    return 0;
}
