// GcidBench.cpp
//
// GCID of a 1 GiB file against `md5sum` of the same file, in one run, both from the page cache
// (the file is read once before timing). Prints both times, the ratio, and the memory the hashing
// added to the process's peak resident size (the bound is one 4 MiB block and a 16 KiB digest buffer).
//   bench_gcid [SIZE_MIB] [FILE]   (defaults: 1024 MiB, a file in $TMPDIR or /tmp, removed afterwards)
// Thread: main.
#include "gcid/VRLGCIDUtils.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool writeTestFile(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(chunk) != chunk.size()) return false;
    }
    return true;
}

// Runs `md5sum FILE` with its output discarded; seconds taken, or a negative value on failure.
double timeMd5sum(const QByteArray& path) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execlp("md5sum", "md5sum", path.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = seconds(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

} // namespace

int main(int argc, char** argv) {
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    const QString path = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                  : QStringLiteral("%1/vorel-gcid-bench-%2.bin")
                                        .arg(QString::fromLocal8Bit(tmp ? tmp : "/tmp"))
                                        .arg(getpid());
    const bool ownFile = argc <= 2;
    if (ownFile && !writeTestFile(path, mib << 20)) {
        std::fprintf(stderr, "bench_gcid: cannot write %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray nativePath = QFile::encodeName(path);
    timeMd5sum(nativePath); // warms the page cache for both contenders

    // Best of three for each, interleaved so that a busy moment of the machine hits both alike.
    double md5Best = 1e9, gcidBest = 1e9;
    QString gcidText;
    // A small hash first, so that code and library tables paged in count neither way.
    VRLGCIDUtils::cidForBuffer("warm-up", 7);
    const long residentBefore = peakResidentKiB();
    for (int run = 0; run < 3; ++run) {
        const double md5 = timeMd5sum(nativePath);
        if (md5 < 0) {
            std::fprintf(stderr, "bench_gcid: md5sum failed\n");
            return 1;
        }
        md5Best = std::min(md5Best, md5);
        const auto start = Clock::now();
        gcidText = VRLGCIDUtils::stringWithGCID(VRLGCIDUtils::gcidForPath(path));
        gcidBest = std::min(gcidBest, seconds(start));
    }
    const long residentAdded = peakResidentKiB() - residentBefore;
    if (ownFile) QFile::remove(path);

    const double mibs = static_cast<double>(mib);
    std::printf("file                 %lld MiB\n", static_cast<long long>(mib));
    std::printf("md5sum               %.3f s  (%.0f MiB/s)\n", md5Best, mibs / md5Best);
    std::printf("GCID (vorel)         %.3f s  (%.0f MiB/s)  %s\n", gcidBest, mibs / gcidBest,
                qPrintable(gcidText));
    std::printf("ratio md5sum/GCID    %.2fx  (target >= 1.15x)\n", md5Best / gcidBest);
    std::printf("peak memory added    %ld KiB  (bound: 4096 KiB block + 16 KiB digests)\n", residentAdded);
    return 0;
}
