// The log line format: place name, line number, message with Qt arguments.
#include "platform/VRLLog.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <unistd.h>

namespace {
struct Sample {
    void copyDownloadedFile() { VRLLog("Error removing file '%s' :: %s (%d)", QStringLiteral("/a b"), VRLError(QStringLiteral("D"), 2, QStringLiteral("boom")), 7); }
};

QString captureStderr(const std::function<void()>& work) {
    std::fflush(stderr);
    char path[] = "/tmp/vorel-log-XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    work();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    QFile file(QString::fromLatin1(path));
    file.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(file.readAll());
    close(fd);
    unlink(path);
    return text;
}
} // namespace

TEST(VRLLog, LineNamesClassOperationAndLine) {
    const QString text = captureStderr([] { Sample().copyDownloadedFile(); });
    EXPECT_TRUE(text.contains(QStringLiteral("Sample::copyDownloadedFile [Line ")));
    EXPECT_TRUE(text.contains(QStringLiteral("] Error removing file '/a b' :: Error Domain=D Code=2 \"boom\" (7)\n")))
        << text.toStdString();
}

TEST(VRLLog, PlaceNameStripsReturnTypeAndArguments) {
    struct Case { const char* pretty; const char* name; };
    for (auto c : {Case{"void VRLDataModel::copyDownloadedFile(const QString&)", "VRLDataModel::copyDownloadedFile"},
                   {"static std::map<int, int> VRLFoo::bar(int)", "VRLFoo::bar"},
                   {"int main(int, char**)", "main"},
                   {"const VRLFile* VRLFile::fileWithPath(QString)", "VRLFile::fileWithPath"}})
        EXPECT_EQ(vrl_log_detail::placeName(c.pretty), QByteArray(c.name)) << c.pretty;
}
