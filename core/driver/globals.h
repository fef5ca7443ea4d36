// The module's globals, in one place so that the user-space build can put
// every one of them back to its load-time value between tests.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "poe/poe_ops.h"

struct poe_plat_dev;

extern "C" {
// Control device (module lifecycle).
extern uint32_t poeDev_major;
extern struct poe_plat_dev *g_poeDev;
// The module's own operations table, filled by control-device command 1.
extern poe_mapper_ops_t g_poeOpsFun;

// Log control. Shared with other modules and the control device without a
// lock; every access goes through the relaxed atomics in driver/log.h.
extern uint8_t g_poeLogDebugOn;

// MCU link.
extern uint8_t g_comm_mode;      // non-zero: I2C, 0: UART
extern uint32_t g_devId;         // I2C device id registered at bring-up
extern uint8_t g_powerMgtSeqNum; // byte 1 of most requests; never changes
extern uint32_t g_productId;     // product given at the last bring-up
extern uint8_t g_maxPoePort;     // 24 or 48 after bring-up, 0 before
extern uint8_t g_mpss;           // power-source selector of the budget frames
extern uint8_t g_poeSystemReset; // data byte of the system reset request
// Exchange state, under the bus lock: non-zero while a reply to a request
// sent may still arrive, and the last rotating sequence number sent.
extern uint8_t g_mcuLineUnsettled;
extern uint8_t g_mcuSeqNext;
// g_poeSeqRotate, the module parameter seq_rotate, is declared in
// platform/platform.h, where the kernel glue finds it.

// Extended power parameters, as last sent.
extern uint8_t g_preAllocDisableFlag;
extern uint8_t g_powerUpStaggeredEnableFlag;

// The flag last applied to the switch chip's port LEDs.
extern uint8_t g_poeLedEnable;
}

namespace poe {
// Load-time values of the globals that do not start at zero.
constexpr uint32_t kInitialSeverity = 2; // only errors are logged after load
constexpr uint8_t kInitialDumpOn = 1;
constexpr uint8_t kInitialCommMode = 1; // I2C until a UART product is brought up
constexpr uint8_t kMpss = 8;
constexpr uint8_t kSystemResetByte = 1;

// The link as the last bring-up left it, kept beside the globals it copies
// for readers that do not hold the bus lock (the version query): bring-up
// publishes it whole under the link lock, so such a reader sees the set of
// one bring-up, never the product of one beside the port count of another.
struct LinkState {
    uint32_t product;
    uint32_t dev_id;
    uint8_t ports;     // 0 until a bring-up set the port count
    uint8_t comm_mode; // as g_comm_mode
};
constexpr LinkState kInitialLinkState = {0, 0, 0, kInitialCommMode};
extern LinkState g_linkState;

// Puts every module global back to its value at load. Only the user-space
// library has it (platform/host/reset_globals.cpp): a module is loaded
// afresh instead.
void reset_globals();
} // namespace poe
