// Core code that names the std namespace, which needs no header: the core's
// build must refuse it.
#include "driver/core.h"

using namespace std;

int refused_value = 1;
