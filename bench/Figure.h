// The line that a benchmark program prints for the report of bench.sh: a
// figure's runs beside its floor's runs, in one unit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace forumwright::bench {

inline void PrintFigure(const std::string& figure, const char* unit,
                        const std::vector<double>& runs, const std::string& floor,
                        const std::vector<double>& floorRuns) {
    auto joined = [](const std::vector<double>& values) {
        std::string text;
        for (double value : values) {
            if (!text.empty()) text += ' ';
            text += std::to_string(value);
        }
        return text;
    };
    std::printf("%s\t%s\t%s\t%s\t%s\n", figure.c_str(), unit, joined(runs).c_str(), floor.c_str(),
                joined(floorRuns).c_str());
    std::fflush(stdout);
}

// `measure` run `runs` times, each giving one value.
inline std::vector<double> Runs(int runs, const std::function<double()>& measure) {
    std::vector<double> values;
    for (int run = 0; run < runs; ++run) values.push_back(measure());
    return values;
}

// The value below which `fraction` of `values` lie (0.5: the median).
inline double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace forumwright::bench
