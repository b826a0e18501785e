#pragma once

// The figures the benchmarks print: medians of repeated runs in
// milliseconds.

#include <QElapsedTimer>
#include <QVector>
#include <algorithm>

namespace zbench {

inline double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

inline double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace zbench
