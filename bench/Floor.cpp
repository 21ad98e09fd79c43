/*
 * Times one plain sequential read of a file, the lower bound the other figures are held against,
 * and supplies the median they share.
 */
#include "Floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Figures.h"

namespace qmxbench {

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // An even count averages the middle two: 1, 2, 4, 9 gives 3.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double TimeWholeFileRead(const std::string& path, uint64_t* bytes)
{
    std::vector<char> buffer(FloorReadSize);
    // The buffer is allocated before the clock starts, while opening and closing are timed.
    Clock::time_point start = Clock::now();
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    uint64_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += (uint64_t)got;
    ::close(fd);
    double elapsed = MillisecondsSince(start);
    if (got < 0)
        throw std::runtime_error("cannot read " + path);
    *bytes = total;
    return elapsed;
}

} // namespace qmxbench
