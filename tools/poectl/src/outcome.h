// What one request to the driver came to.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "backend.h"

namespace poectl {

// The request a handler sent, as --json and the error messages name it: a
// control-device command ('R', 1 to 39) or a read-family command.
struct SentRequest {
    bool read_family = false;
    uint32_t nr = 0; // the command number (the low byte of a read-family value)
};

// What one request came to.
struct Outcome {
    Response resp;
    SentRequest sent;   // the request this is the outcome of
    bool ran = false;   // an operation (or direct function) stored its status
    int32_t status = 0; // the result word, when ran
    std::string error;  // why no status came back, in words (empty when ran)
    // Added by the command: why the driver or controller refused it, when
    // poectl can tell, and what the user should know of a value that was
    // taken (a limit rounded to the controller's step).
    std::string reason;
    std::vector<std::string> warnings;
    // What poectl did beside the request that the user asked for (a limit
    // sent again after a mode change), in words.
    std::vector<std::string> notes;

    bool ok() const
    {
        return ran && status == 0;
    }
    // The status in words, or the error.
    std::string text() const;
};

} // namespace poectl
