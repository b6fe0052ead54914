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

#include <gtest/gtest.h>

namespace {

struct LoginRun {
    int status = -1;
    QString output; // standard output and standard error together
};

LoginRun runLogin(const QByteArray& input, const QString& email = QLatin1String(VRLServiceFixture::kEmail)) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QDir(vrlBinaryDir()).filePath(QStringLiteral("src/app/vorel")),
                  {QStringLiteral("login"), QStringLiteral("--email"), email});
    if (!process.waitForStarted(10000)) return {};
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

QString homeFolder() {
    return QDir(QDir::homePath()).filePath(QStringLiteral("Vorel.localized"));
}

QByteArray defaultsText() {
    QFile file(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                   .filePath(QStringLiteral("org.vorel.agent/defaults.ini")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

TEST(LoginCommand, SignsInStoresWhatTheLoginWindowStoresAndKeepsExistingFiles) {
    VRLServiceFixture service;
    ASSERT_TRUE(service.start());

    // Refusals first: nothing may be stored by them.
    LoginRun run = runLogin("wrong-password\n");
    EXPECT_EQ(run.status, 1) << qPrintable(run.output);
    EXPECT_TRUE(
        run.output.contains(QStringLiteral("Could not login: Could not verify account (invalid_grant)")))
        << qPrintable(run.output);
    run = runLogin("");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("no password"))) << qPrintable(run.output);
    run = runLogin("x\n", QString());
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(defaultsText().contains("userEmail"));
    EXPECT_FALSE(QFileInfo::exists(homeFolder()));

    // A folder that already holds a file is kept and merged.
    ASSERT_TRUE(QDir().mkpath(homeFolder()));
    QFile mine(QDir(homeFolder()).filePath(QStringLiteral("mine.txt")));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly) && mine.write("local work") == 10);
    mine.close();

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
    EXPECT_GT(token->accessTokenExpirationSeconds(), double(QDateTime::currentSecsSinceEpoch()) + 3000);

    const QByteArray log = allLogFiles();
    EXPECT_TRUE(log.contains("Got new Access Token"));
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
    const LoginRun run = runLogin("whatever\n", QStringLiteral("bob@vorel.test"));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("is signed in on this computer")))
        << qPrintable(run.output);
    EXPECT_EQ(VRLSettingsFactory::sharedInstance().userEmail(), QLatin1String(VRLServiceFixture::kEmail));
}
