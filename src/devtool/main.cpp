// vorel-devtool: small commands for people and scripts to check what the agent computes.
//   vorel-devtool gcid FILE…   the GCID and CID list texts of each file
//   vorel-devtool json FILE    strict parse; the compact writing, or the error with offset and line
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int runGcidCommand(const QStringList& files);
int runJsonCommand(const QStringList& files);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: vorel-devtool gcid FILE...\n       vorel-devtool json FILE\n");
        return 2;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("gcid"))
        return runGcidCommand(args);
    if (command == QLatin1String("json"))
        return runJsonCommand(args);
    std::fprintf(stderr, "vorel-devtool: unknown command '%s'\n", qPrintable(command));
    return 2;
}
