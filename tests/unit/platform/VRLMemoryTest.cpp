// Freed heap memory goes back to the system when asked, also from a worker thread's arena.
#include "platform/VRLMemory.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Anonymous resident memory of this process, in KiB.
long residentAnonymousKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

TEST(Memory, FreedWorkerMemoryIsReturned) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "no way to trim this C library's heap";
#endif
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps its own heap";
#endif
    // 128 MiB in small pieces on another thread (its own arena), then all but one piece in 64
    // freed: the allocator keeps those pages mapped, with a live piece every 16 pages.
    std::vector<std::unique_ptr<char[]>> kept;
    std::thread worker([&kept] {
        std::vector<std::unique_ptr<char[]>> pieces;
        for (int i = 0; i < 128 * 1024; ++i) {
            pieces.emplace_back(new char[1000]);
            std::fill_n(pieces.back().get(), 1000, static_cast<char>(i));
        }
        for (size_t i = 0; i < pieces.size(); i += 64)
            kept.push_back(std::move(pieces[i]));
    });
    worker.join();
    const long before = residentAnonymousKiB();
    ASSERT_GT(before, 0);
    VRLMemory::releaseFreeHeapMemory();
    const long after = residentAnonymousKiB();
    EXPECT_LT(after, before - 64 * 1024) << "before " << before << " KiB, after " << after << " KiB";
}
