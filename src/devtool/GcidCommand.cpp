// `vorel-devtool gcid`: placeholder until content identity lands.
#include <QStringList>

#include <cstdio>

int runGcidCommand(const QStringList&) {
    std::fprintf(stderr, "vorel-devtool gcid: not available yet\n");
    return 2;
}
