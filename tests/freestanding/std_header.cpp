// Core code that keeps a container of the C++ standard library: the core's
// build must not find the header.
#include <vector>

#include "driver/core.h"

std::vector<int> g_refused_list;
