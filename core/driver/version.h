// The driver's version text. The build gives it on the compiler's command
// line from the release it makes; a tree built otherwise says "unknown".
#pragma once

#ifndef POE_VERSION_STRING
#define POE_VERSION_STRING "unknown"
#endif
