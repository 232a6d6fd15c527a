// The median of a set of timings, shared by the loop benchmarks.
#ifndef QDX_BENCH_MEDIAN_H
#define QDX_BENCH_MEDIAN_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qdxbench {

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace qdxbench

#endif
