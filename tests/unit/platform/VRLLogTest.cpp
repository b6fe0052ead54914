// The log line format: place name, line number, message with Qt arguments.
#include "platform/VRLLog.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <unistd.h>

namespace {
struct Sample {
    void copyDownloadedFile() {
        // The two %s placeholders take a QString and a VRLError, and the expected text shows the
        // error printed as Error Domain=D Code=2 "boom", so the format accepts Qt types as well as
        // plain C arguments.
        VRLLog("Error removing file '%s' :: %s (%d)", QStringLiteral("/a b"),
               VRLError(QStringLiteral("D"), 2, QStringLiteral("boom")), 7);
    }
};

// Sends file descriptor 2 into a fresh temporary file while work runs, then restores it and
// returns what was written. The first flush keeps earlier buffered output out of the file, and the
// second makes sure everything work printed reaches the file before the old descriptor is put
// back.
QString captureStderr(const std::function<void()>& work) {
    std::fflush(stderr);
    // mkstemp rewrites the XXXXXX in this buffer, so path afterwards names the file that was
    // created.
    char path[] = "/tmp/vorel-log-XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    work();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The file is read back by its name after stderr is restored, and only then is the descriptor
    // closed and the file unlinked.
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
    EXPECT_TRUE(
        text.contains(QStringLiteral("] Error removing file '/a b' :: Error Domain=D Code=2 \"boom\" (7)\n")))
        << text.toStdString();
}

// Each case is a compiler-style function signature. The place name keeps only the qualified
// function name: the return type, static, const, pointer marks and the argument list are all
// removed.
TEST(VRLLog, PlaceNameStripsReturnTypeAndArguments) {
    struct Case {
        const char* pretty;
        const char* name;
    };
    for (auto c :
         {Case{"void VRLDataModel::copyDownloadedFile(const QString&)", "VRLDataModel::copyDownloadedFile"},
          {"static std::map<int, int> VRLFoo::bar(int)", "VRLFoo::bar"},
          {"int main(int, char**)", "main"},
          {"const VRLFile* VRLFile::fileWithPath(QString)", "VRLFile::fileWithPath"}})
        EXPECT_EQ(vrl_log_detail::placeName(c.pretty), QByteArray(c.name)) << c.pretty;
}

TEST(VRLLog, ControlCharactersInNamesCannotStartALineOfTheirOwn) {
    // The name holds a newline, a carriage return and an escape sequence. Printed raw, these would
    // begin a second, made-up log line and control the terminal.
    const QString forged = QStringLiteral(
        "a\n2026-12-12 14:20:53.000 vorel[1] VRLAgent::logout [Line 1] Signed out\r\x1b[2J.txt");
    const QString text = captureStderr(
        [&] { VRLLog("Uploading '%s' (%s, %s)", forged, forged.toUtf8(), qPrintable(forged)); });
    // Only one newline is allowed, the one that ends the real log line.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(
        "'a\\n2026-12-12 14:20:53.000 vorel[1] VRLAgent::logout [Line 1] Signed out\\r\\x1b[2J.txt'")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('\x1b')));
}

TEST(VRLLog, EscapesControlsButKeepsOrdinaryText) {
    struct Case {
        QByteArray in;
        QByteArray out;
    };
    for (const Case& c : {Case{"plain /A b/c.txt", "plain /A b/c.txt"},
                          {QByteArray("nul\0x", 5), "nul\\x00x"},
                          {"tab\tbell\adel\x7f", "tab\\tbell\\x07del\\x7f"},
                          {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
                           "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
                          {"c1 \xc2\x85 \xc2\x9b[31m", "c1 \\x85 \\x9b[31m"},
                          {"sep \xe2\x80\xa8 \xe2\x80\xa9", "sep \\u2028 \\u2029"},
                          {"raw \x9b\xff \xc3", "raw \\x9b\\xff \\xc3"},
                          {"overlong \xc0\x8a", "overlong \\xc0\\x8a"}})
        EXPECT_EQ(vrl_log_detail::escapeControls(c.in), c.out) << c.in.toStdString();
}
