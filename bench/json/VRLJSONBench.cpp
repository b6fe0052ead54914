// VRLJSONBench.cpp
//
// Speed of the JSON codec on the agent's two heavy uses: decoding a large list answer (100,000
// entries shaped like the service's extended list, compact with raw UTF-8 names, about 17 MB) and
// writing a commit body of 10,000 actions. The decode runs beside RapidJSON's DOM parse of the
// same bytes (when available; it is neither strict nor does it keep offsets and lines), and the
// run ends with the ratio of the two (CPU time: the machine may be shared). Thread: main.
//   bench_json [Google Benchmark options]
#include "json/VRLJSON.h"

#include <benchmark/benchmark.h>

#ifdef VRL_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#endif

#include <QVariantList>
#include <QVariantMap>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int listEntries = 100000;
constexpr int commitActions = 10000;

QByteArray gcidText(quint64 seed) {
    QByteArray text;
    for (int i = 0; i < 5; ++i)
        text += QByteArray::number((seed * 2654435761u + quint64(i) * 40503u) & 0xFFFFFFFFu, 16)
                    .rightJustified(8, '0')
                    .toUpper();
    return text;
}

// The answer the reference service would send for a large account: one folder per 50 files,
// names with accents, one deleted entry in 20.
const QByteArray& listAnswer() {
    static const QByteArray answer = [] {
        const char* const words[] = {"Été",    "Überraschung", "ñandú", "Photos",
                                     "Résumé", "Проект",       "写真",  "copie"};
        QByteArray out =
            R"({"status":"ok","hash":"rev-123456","spaceUsed":98765432100,"spaceQuota":1099511627776,)"
            R"("hostList":["https://dl1.example/%@","https://dl2.example/%@"],"contents":[)";
        out.reserve(18 << 20);
        for (int i = 0; i < listEntries; ++i) {
            if (i) out += ',';
            const bool folder = i % 50 == 0;
            QByteArray path = "/" + QByteArray(words[(i / 50) % 8]) + " " + QByteArray::number(i / 50);
            if (!folder)
                path += "/" + QByteArray(words[i % 8]) + " – Datei für Übersicht " + QByteArray::number(i) +
                        ".jpg";
            out += R"({"fullPath":")" + path + R"(","isFolder":)" + (folder ? "true" : "false") +
                   R"(,"fileSize":)" + QByteArray::number(folder ? 0 : 1000 + quint64(i) * 7919 % 50000000) +
                   R"(,"gcid":")" + (folder ? QByteArray(40, 'F') : gcidText(quint64(i))) + R"(","hostId":)" +
                   QByteArray::number(i % 4) + (i % 20 == 7 ? R"(,"deleted":true})" : "}");
        }
        out += "]}";
        return out;
    }();
    return answer;
}

QVariantMap commitBody() {
    QVariantList actions;
    actions.reserve(commitActions);
    for (int i = 0; i < commitActions; ++i) {
        const QString gcid = QString::fromLatin1(gcidText(quint64(i)));
        const char* type = i % 3 == 0 ? "new" : i % 3 == 1 ? "update" : "delete";
        QVariantMap action{
            {"type", type},
            {"fullPath", QStringLiteral("/Résumé %1/Überraschung – Datei %2.jpg").arg(i / 50).arg(i)},
            {"isFolder", false},
            {"fileSize", QVariant::fromValue<quint64>(1000 + quint64(i) * 7919)},
            {"gcid", gcid},
            {"oldGcid", i % 3 == 0 ? QString() : gcid}};
        if (i % 3 != 2) action.insert("cidList", QStringList{gcid, gcid});
        actions.append(action);
    }
    return QVariantMap{{"actions", actions}, {"hash", "rev-123456"}};
}

void BM_DecodeListAnswer(benchmark::State& state) {
    const QByteArray& body = listAnswer();
    for (auto _ : state) {
        VRLResult<VRLJSONValue> result = VRLJSON::objectFromJSONData(body);
        if (!result.ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_DecodeListAnswer)->Unit(benchmark::kMillisecond);

// Decoding plus what the list handling reads of every entry.
void BM_DecodeAndReadEntries(benchmark::State& state) {
    const QByteArray& body = listAnswer();
    for (auto _ : state) {
        const VRLResult<VRLJSONValue> result = VRLJSON::objectFromJSONData(body);
        const VRLJSONValue answer = result.value();
        quint64 total = answer["status"].stringEquals("ok") ? 0 : 1;
        for (const VRLJSONValue& entry : answer["contents"]) {
            total += quint64(entry["fullPath"].utf8().size()) + entry["fileSize"].toUInt64() +
                     quint64(entry["gcid"].utf8().size()) + entry["isFolder"].toBool() +
                     entry["deleted"].toBool() + quint64(entry["hostId"].toInt());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_DecodeAndReadEntries)->Unit(benchmark::kMillisecond);

#ifdef VRL_BENCH_RAPIDJSON
template <unsigned flags> void BM_RapidJSONDOM(benchmark::State& state) {
    const QByteArray& body = listAnswer();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<flags>(body.constData(), size_t(body.size()));
        if (document.HasParseError()) state.SkipWithError("RapidJSON parse failed");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK_TEMPLATE(BM_RapidJSONDOM, rapidjson::kParseDefaultFlags)
    ->Name("BM_RapidJSONDOM")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RapidJSONDOM, rapidjson::kParseValidateEncodingFlag)
    ->Name("BM_RapidJSONDOM_ValidatingUTF8")
    ->Unit(benchmark::kMillisecond);
#endif

void BM_WriteCommitBody(benchmark::State& state) {
    const QVariant body = commitBody();
    qint64 bytes = 0;
    for (auto _ : state) {
        VRLResult<QByteArray> text = VRLJSON::JSONString(body);
        bytes = text.value().size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["body_bytes"] = double(bytes);
}
BENCHMARK(BM_WriteCommitBody)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's mean time so that the comparison can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                times[run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("list answer: %d entries, %lld bytes\n", listEntries,
                static_cast<long long>(listAnswer().size()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* theirs) {
        if (reporter.times.count(ours) && reporter.times.count(theirs))
            std::printf("%s / %s CPU time ratio: %.2f\n", ours, theirs,
                        reporter.times[ours] / reporter.times[theirs]);
    };
    ratio("BM_DecodeListAnswer", "BM_RapidJSONDOM");
    ratio("BM_DecodeListAnswer", "BM_RapidJSONDOM_ValidatingUTF8");
    benchmark::Shutdown();
    return 0;
}
