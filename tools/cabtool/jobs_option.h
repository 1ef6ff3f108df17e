// The -j option of create, test and extract.
#pragma once

#include "tools/cabtool/command_line.h"

namespace cabtool {

// The number of cores (at least 1).
unsigned DefaultJobs();

// "-j N" / "--jobs N" with 1 to 256 threads, stored in jobs.
Option JobsOption(unsigned& jobs, const char* help);

}  // namespace cabtool
