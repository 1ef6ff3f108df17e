/*
 * Gives -j its default, the hardware thread count or 1 when that is unknown, and builds the option
 * whose parser writes into the caller's jobs variable, which must outlive the Option.
 */
#include "tools/cabtool/jobs_option.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace cabtool {

unsigned DefaultJobs() {
    return std::max(1u, std::thread::hardware_concurrency());
}

Option JobsOption(unsigned& jobs, const char* help) {
    return {'j', "jobs", "N", help, [&jobs](const std::string& value, std::string& error) {
                const char* end = value.data() + value.size();
                auto [ptr, ec] = std::from_chars(value.data(), end, jobs);
                // "4x" parses as 4 but leaves ptr short of end, so it is rejected too.
                if (value.empty() || ec != std::errc() || ptr != end || jobs < 1 || jobs > 256)
                    error = "bad number of jobs '" + value + "' (1 to 256)";
                return error.empty();
            }};
}

}  // namespace cabtool
