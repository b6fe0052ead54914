// GcidCommand.cpp
//
// `vorel-devtool gcid FILE…`: prints, for each file, its name, its GCID text and the texts of its
// CID list, exactly as the agent computes them:
//   FILE
//     gcid <40 hex>
//     cid <40 hex>        (one line per 4 MB block)
// A file that cannot be hashed is reported on standard error and makes the status 1; the other
// files are still printed. Thread: main.
#include "gcid/VRLGCIDUtils.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdio>

int runGcidCommand(const QStringList& files) {
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: vorel-devtool gcid FILE...\n");
        return 2;
    }
    int status = 0;
    for (const QString& file : files) {
        const QFileInfo info(file);
        const QByteArray cidList = info.isFile() ? VRLGCIDUtils::cidListForPath(file) : QByteArray();
        if (cidList.isNull()) {
            const char* reason = !info.exists()   ? "no such file"
                                 : info.isDir()   ? "is a folder"
                                 : !info.isFile() ? "not a regular file"
                                                  : "cannot be read";
            std::fprintf(stderr, "vorel-devtool gcid: %s: %s\n", qPrintable(file), reason);
            status = 1;
            continue;
        }
        std::printf("%s\n  gcid %s\n", qPrintable(file),
                    qPrintable(VRLGCIDUtils::stringWithGCID(VRLGCIDUtils::gcidFromCIDList(cidList))));
        for (const QString& cid : VRLGCIDUtils::stringArrayWithCIDList(cidList))
            std::printf("  cid %s\n", qPrintable(cid));
    }
    std::fflush(stdout);
    return status;
}
