#pragma once

#include <algorithm>
#include <vector>

// The middle of a few timings: the machine's swings move the mean, not the median.
inline double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
