// Parsing one JSON object of many members and reading every member by name, in both object
// models, against RapidJSON's own DOM parse of the same text (and a walk over its members) in
// the same run. The figures that count are the ratios printed after the table: each model
// against RapidJSON at 100k members (goal within 3x), and each model's time at 400k members
// against its time at 100k (4 when the cost grows in proportion to the size).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/json/Elements.h"
#include "foundation/json/Reader.h"
#include "foundation/json/picojson.h"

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
void BM_RapidJsonDom(benchmark::State& state) {
    const std::string& text = textOf(state.range(0));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        int64_t sum = 0;
        for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
            sum += it->value.GetInt64();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_CajunObject(benchmark::State& state) {
    const std::string& text = textOf(state.range(0));
    const std::vector<std::string> names = namesOf(state.range(0));
    for (auto _ : state) {
        json::Object object;
        json::Reader::Read(object, text);
        double sum = 0;
        for (const std::string& name : names) {
            sum += static_cast<const json::Number&>(object.Find(name)->element).Value();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_PicojsonObject(benchmark::State& state) {
    const std::string& text = textOf(state.range(0));
    const std::vector<std::string> names = namesOf(state.range(0));
    for (auto _ : state) {
        picojson::value value;
        picojson::parse(value, text);
        double sum = 0;
        for (const std::string& name : names) {
            sum += value.get(name).get<double>();
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_RapidJsonDom)->Arg(kMembers)->Arg(kLargerMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CajunObject)->Arg(kMembers)->Arg(kLargerMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicojsonObject)->Arg(kMembers)->Arg(kLargerMembers)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                times[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double timeOf(const char* function, int64_t members) const {
        const auto found = times.find(std::string(function) + "/" + std::to_string(members));
        return found != times.end() ? found->second : 0;
    }
    std::map<std::string, double> times;
};

void printRatio(const char* what, double time, double baseline, const char* against,
                double goal) {
    if (time <= 0 || baseline <= 0) {
        return;
    }
    std::printf("%-34s %9.2f ms / %-26s %9.2f ms: x%.2f (goal <= %.2f)\n", what, time * 1e3,
                against, baseline * 1e3, time / baseline, goal);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    const double rapid = reporter.timeOf("BM_RapidJsonDom", kMembers);
    const double cajun = reporter.timeOf("BM_CajunObject", kMembers);
    const double pico = reporter.timeOf("BM_PicojsonObject", kMembers);
    printRatio("Cajun 100k parse and read", cajun, rapid, "RapidJSON DOM 100k", 3.0);
    printRatio("picojson 100k parse and read", pico, rapid, "RapidJSON DOM 100k", 3.0);
    printRatio("Cajun 400k", reporter.timeOf("BM_CajunObject", kLargerMembers), cajun,
               "Cajun 100k", 5.0);
    printRatio("picojson 400k", reporter.timeOf("BM_PicojsonObject", kLargerMembers), pico,
               "picojson 100k", 5.0);
    printRatio("RapidJSON DOM 400k", reporter.timeOf("BM_RapidJsonDom", kLargerMembers), rapid,
               "RapidJSON DOM 100k", 5.0);
    return 0;
}
