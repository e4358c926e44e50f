// Parsing one JSON object of many members and reading every member by name, in both object
// models, against RapidJSON's own DOM parse of the same text (and a walk over its members). The
// table is for reading (reads by name in text order, and in a scattered order); the figures that
// count are the summary's rows, taken in rounds that alternate with their baseline so that both
// see the same load: each model against RapidJSON at 100k members (goal within 3x), and each
// model at 400k members against itself at 100k (4 when the cost grows in proportion to the size).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/picojson.h"
#include "testing/BenchRatio.h"

namespace {

constexpr int64_t kMembers = 100000;
constexpr int64_t kLargerMembers = 400000;

std::string nameOf(int64_t i) {
    return "key" + std::to_string(i);
}

// {"key0":0,"key1":1,...}: a request body of the kind that stalled the service.
std::string objectText(int64_t count) {
    std::string text = "{";
    for (int64_t i = 0; i < count; ++i) {
        text += (i > 0 ? ",\"" : "\"") + nameOf(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

const std::string& textOf(int64_t count) {
    static std::map<int64_t, std::string> texts;
    auto found = texts.find(count);
    if (found == texts.end()) {
        found = texts.emplace(count, objectText(count)).first;
    }
    return found->second;
}

std::vector<std::string> namesOf(int64_t count) {
    std::vector<std::string> names;
    for (int64_t i = 0; i < count; ++i) {
        names.push_back(nameOf(i));
    }
    return names;
}

// The baseline: RapidJSON parses into its DOM, then every member's value is read in order
// (its own look-up by name walks the members, so a read by name would not be a baseline).
double rapidJsonDom(const std::string& text, const std::vector<std::string>&) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    double sum = 0;
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        sum += static_cast<double>(it->value.GetInt64());
    }
    return sum;
}

double cajunObject(const std::string& text, const std::vector<std::string>& names) {
    json::Object object;
    json::Reader::Read(object, text);
    double sum = 0;
    for (const std::string& name : names) {
        sum += static_cast<const json::Number&>(object.Find(name)->element).Value();
    }
    return sum;
}

double picojsonObject(const std::string& text, const std::vector<std::string>& names) {
    picojson::value value;
    picojson::parse(value, text);
    double sum = 0;
    for (const std::string& name : names) {
        sum += value.get(name).get<double>();
    }
    return sum;
}

typedef double (*ParseAndRead)(const std::string&, const std::vector<std::string>&);

// The names in a scattered order (every one once): a reader that does not take members in
// their order, for the table.
std::vector<std::string> scatteredNamesOf(int64_t count) {
    std::vector<std::string> names;
    for (int64_t i = 0; i < count; ++i) {
        names.push_back(nameOf((i * 7919) % count));
    }
    return names;
}

void runInTable(benchmark::State& state, ParseAndRead parseAndRead, bool scattered = false) {
    const std::string& text = textOf(state.range(0));
    const std::vector<std::string> names =
        scattered ? scatteredNamesOf(state.range(0)) : namesOf(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseAndRead(text, names));
    }
}

void BM_RapidJsonDom(benchmark::State& state) {
    runInTable(state, rapidJsonDom);
}
void BM_CajunObject(benchmark::State& state) {
    runInTable(state, cajunObject);
}
void BM_PicojsonObject(benchmark::State& state) {
    runInTable(state, picojsonObject);
}
void BM_CajunObjectReadScattered(benchmark::State& state) {
    runInTable(state, cajunObject, true);
}
void BM_PicojsonObjectReadScattered(benchmark::State& state) {
    runInTable(state, picojsonObject, true);
}

BENCHMARK(BM_RapidJsonDom)->Arg(kMembers)->Arg(kLargerMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CajunObject)->Arg(kMembers)->Arg(kLargerMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicojsonObject)->Arg(kMembers)->Arg(kLargerMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CajunObjectReadScattered)
    ->Arg(kMembers)
    ->Arg(kLargerMembers)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicojsonObjectReadScattered)
    ->Arg(kMembers)
    ->Arg(kLargerMembers)
    ->Unit(benchmark::kMillisecond);

// One round: the median time of a few parses and reads, in ms.
double roundOf(ParseAndRead parseAndRead, int64_t members) {
    constexpr int kParses = 5;
    const std::string& text = textOf(members);
    const std::vector<std::string> names = namesOf(members);
    std::vector<double> times;
    for (int i = 0; i < kParses; ++i) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(parseAndRead(text, names));
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return ZT::test::Median(times);
}

void printRatio(const std::string& figure, ParseAndRead measured, int64_t measuredMembers,
                ParseAndRead baseline, int64_t baselineMembers, double goal) {
    constexpr int kRounds = 9;
    const ZT::test::Alternated figures = ZT::test::AlternateRounds(
        kRounds, [&] { return roundOf(measured, measuredMembers); },
        [&] { return roundOf(baseline, baselineMembers); });
    ZT::test::PrintRatio(figure, figures.measured, figures.baseline, "ms",
                         ZT::test::RatioGoal::AtMost(goal), figures.spread);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (!filter.empty() && filter != "." && filter != "all") {
        return 0;  // a chosen part of the table, as for a profile
    }
    std::printf("\n");
    printRatio("Cajun parse and read, 100k members / RapidJSON DOM", cajunObject, kMembers,
               rapidJsonDom, kMembers, 3.0);
    printRatio("picojson parse and read, 100k members / RapidJSON DOM", picojsonObject, kMembers,
               rapidJsonDom, kMembers, 3.0);
    // In proportion to the size: 4.
    printRatio("Cajun 400k members / 100k", cajunObject, kLargerMembers, cajunObject, kMembers,
               5.0);
    printRatio("picojson 400k members / 100k", picojsonObject, kLargerMembers, picojsonObject,
               kMembers, 5.0);
    printRatio("RapidJSON DOM 400k members / 100k", rapidJsonDom, kLargerMembers, rapidJsonDom,
               kMembers, 5.0);
    return 0;
}
