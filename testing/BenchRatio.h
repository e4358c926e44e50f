#pragma once

// The one way a benchmark states its figure against its baseline: a line that scripts/bench.sh
// gathers, with the program's name, into the summary table at the end of a whole run. A new
// benchmark joins the summary by calling PrintRatio; nothing else needs to know about it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ZT {
namespace test {

// Lines starting with this are the summary's rows; scripts/bench.sh matches the same text.
constexpr const char kRatioLinePrefix[] = "bench-ratio|";

// The spread of the rounds (or repetitions) above which the figure is not to be trusted on its
// own: the summary says "wide".
constexpr double kWideSpread = 1.25;

// The goal on measured / baseline: at most (times, latencies) or at least (throughputs).
struct RatioGoal {
    bool atMost;
    double value;

    static RatioGoal AtMost(double value) { return {true, value}; }
    static RatioGoal AtLeast(double value) { return {false, value}; }
    bool met(double ratio) const { return atMost ? ratio <= value : ratio >= value; }
};

inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    return (*std::max_element(values.begin(), values.begin() + middle) + upper) / 2;
}

// Upper over lower quartile of positive values (highest over lowest when there are fewer than
// four: a single burst of the machine's load should not make a long series wide); 0 when there
// are fewer than two.
inline double Spread(std::vector<double> values) {
    if (values.size() < 2) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double low = n < 4 ? values.front() : values[n / 4];
    const double high = n < 4 ? values.back() : values[n - 1 - n / 4];
    return low > 0 ? high / low : 0;
}

// A value as the summary shows it: whole numbers from a thousand up, four digits below.
inline std::string FigureText(double value, const std::string& unit) {
    char text[64];
    std::snprintf(text, sizeof(text), value >= 1000 ? "%.0f %s" : "%.4g %s", value, unit.c_str());
    return text;
}

// Prints the figure (what is measured, with its variant), both values in their unit, the ratio
// measured / baseline, the goal, met or missed, and the spread (0: a single run).
inline void PrintRatio(const std::string& figure, double measured, double baseline,
                       std::string unit, RatioGoal goal, double spread = 0) {
    // A time in the largest unit that keeps both values at a thousand or less, for reading.
    static const char* const kTimeUnits[] = {"ns", "us", "ms", "s"};
    for (size_t i = 0; i + 1 < sizeof(kTimeUnits) / sizeof(kTimeUnits[0]); ++i) {
        if (unit == kTimeUnits[i] && measured >= 1000 && (baseline >= 1000 || baseline <= 0)) {
            measured /= 1000;
            baseline /= 1000;
            unit = kTimeUnits[i + 1];
        }
    }
    if (baseline <= 0) {
        std::printf("%s%s|%s|no baseline|-|%s %.2f|MISSED|-\n", kRatioLinePrefix, figure.c_str(),
                    FigureText(measured, unit).c_str(), goal.atMost ? "<=" : ">=", goal.value);
        std::fflush(stdout);
        return;
    }
    const double ratio = measured / baseline;
    char spreadText[32] = "-";
    if (spread > 0) {
        std::snprintf(spreadText, sizeof(spreadText), "%.2fx%s", spread,
                      spread > kWideSpread ? " WIDE" : "");
    }
    std::printf("%s%s|%s|%s|%.2f|%s %.2f|%s|%s\n", kRatioLinePrefix, figure.c_str(),
                FigureText(measured, unit).c_str(), FigureText(baseline, unit).c_str(), ratio,
                goal.atMost ? "<=" : ">=", goal.value, goal.met(ratio) ? "met" : "MISSED",
                spreadText);
    std::fflush(stdout);
}

// Measured and baseline rounds taken in turn, so that both see the same load of the machine.
struct Alternated {
    double measured = 0;  // median of the measured rounds' medians
    double baseline = 0;  // median of the baseline rounds' medians
    double spread = 0;    // Spread of the round pairs' ratios
};

// Runs `rounds` pairs of rounds, each returning its own median (0: failed); which side goes first
// swaps every pair, so that neither always runs on the other's warm or cold caches.
template <class Measured, class Baseline>
Alternated AlternateRounds(int rounds, Measured measured, Baseline baseline) {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double m = 0;
        double b = 0;
        if (round % 2 == 0) {
            m = measured();
            b = baseline();
        } else {
            b = baseline();
            m = measured();
        }
        if (m <= 0 || b <= 0) {
            continue;
        }
        ours.push_back(m);
        theirs.push_back(b);
        ratios.push_back(m / b);
    }
    Alternated result;
    result.measured = Median(ours);
    result.baseline = Median(theirs);
    result.spread = Spread(ratios);
    return result;
}

// Times one call after another while `more()` says so, each call's microseconds into `micros`;
// false at the first call that fails (returns false), which ends the calls.
template <class More, class Call>
bool TimeCalls(More more, Call call, std::vector<double>& micros) {
    while (more()) {
        const auto start = std::chrono::steady_clock::now();
        if (!call()) {
            return false;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return true;
}

// One round: `clients` threads, each timing `calls` calls of `call` at once with the others;
// every client stops at the first failure of any. The median of all calls' microseconds, 0 when
// a call failed.
template <class Call>
double ClientsRoundMedian(int clients, int calls, Call call) {
    std::vector<std::vector<double>> micros(static_cast<size_t>(std::max(clients, 0)));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (auto& mine : micros) {
        threads.emplace_back([&failed, &mine, &call, calls] {
            mine.reserve(static_cast<size_t>(std::max(calls, 0)));
            int done = 0;
            if (!TimeCalls([&] { return done++ < calls && !failed; }, call, mine)) {
                failed = true;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (failed) {
        return 0;
    }
    std::vector<double> all;
    for (const auto& mine : micros) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    return Median(all);
}

}  // namespace test
}  // namespace ZT
