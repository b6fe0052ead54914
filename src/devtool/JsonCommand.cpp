// JsonCommand.cpp
//
// `vorel-devtool json FILE`: parses FILE with the agent's strict reader. On success prints the
// compact writing on standard output and returns 0; on failure prints
// "FILE: line L, offset N: <message>" on standard error and returns 1 (2 for a usage error).
// Lets people and scripts check an answer of the service exactly as the agent would read it.
// Thread: main.
#include "json/VRLJSON.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

int runJsonCommand(const QStringList& files) {
    if (files.size() != 1) {
        std::fprintf(stderr, "usage: vorel-devtool json FILE\n");
        return 2;
    }
    const QString& path = files.first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return 1;
    }

    const VRLResult<VRLJSONValue> parsed = VRLJSON::objectFromJSONData(data);
    if (!parsed.ok()) {
        const VRLError& error = parsed.error();
        if (error.isEmpty()) {
            // The agent treats an empty body as "no answer" rather than as a defect.
            std::fprintf(stderr, "%s: empty file, no JSON text\n", qPrintable(path));
            return 1;
        }
        std::fprintf(stderr, "%s: line %llu, offset %llu: %s\n", qPrintable(path),
                     static_cast<unsigned long long>(VRLJSON::errorLineNumber(error).value_or(0)),
                     static_cast<unsigned long long>(VRLJSON::errorOffset(error).value_or(0)),
                     error.description.toUtf8().constData());
        return 1;
    }
    const VRLResult<QByteArray> text = VRLJSON::JSONString(parsed.value());
    if (!text.ok()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), text.error().description.toUtf8().constData());
        return 1;
    }
    std::fwrite(text.value().constData(), 1, std::size_t(text.value().size()), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
