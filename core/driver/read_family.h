// The read family of the control device (poe/poe_read.h): readings returned
// in the caller's block, beside the 39 'R' commands.
#pragma once

namespace poe {

// Serves a command value whose type letter is the read family's: the
// handler result of poe_ioctl. writable: the file was opened for writing,
// which the raw exchange needs.
[[nodiscard]] long read_family_ioctl(unsigned int cmd, unsigned long arg, bool writable);

} // namespace poe
