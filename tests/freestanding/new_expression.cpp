// Core code that allocates with new: the core's build must refuse it.
#include "driver/core.h"

int *refused_counter()
{
    return new int(0);
}
