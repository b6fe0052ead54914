// `vorel-devtool json`: placeholder until the JSON codec lands.
#include <QStringList>

#include <cstdio>

int runJsonCommand(const QStringList&) {
    std::fprintf(stderr, "vorel-devtool json: not available yet\n");
    return 2;
}
