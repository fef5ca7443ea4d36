/*
 * The control device poeDev: the 516-byte request block and the 39 command
 * values. Every command is _IOWR('R', nr, 4 bytes), which encodes the same on
 * x86-64 and on MIPS, so the values are spelled out.
 */
#ifndef POE_IOCTL_H
#define POE_IOCTL_H

#include "poe_types.h"

#define POE_IOCTL_ARG_WORDS 128

/*
 * Request block: the result word, then 128 argument words, all in the host's
 * byte order. Word Wn of the command table (n = 4, 8, ...) is args[(n - 4) / 4].
 */
typedef struct poe_ioctl_req {
    int32_t result;
    uint32_t args[POE_IOCTL_ARG_WORDS];
} poe_ioctl_req_t;
POE_STATIC_ASSERT(sizeof(poe_ioctl_req_t) == 516, "poe_ioctl_req_t is 516 bytes");
POE_STATIC_ASSERT(offsetof(poe_ioctl_req_t, args) == 4, "argument area starts at byte 4");

#define POE_IOCTL_BASE 0xC0045200u
#define POE_IOCTL_CMD(nr) (POE_IOCTL_BASE + (uint32_t)(nr))
#define POE_IOCTL_FIRST 1u
#define POE_IOCTL_LAST 39u

enum poe_ioctl_cmd {
    POE_IOC_REGISTER = 0xC0045201u,
    POE_IOC_SMI_INIT = 0xC0045202u,
    POE_IOC_INIT = 0xC0045203u,
    POE_IOC_LIMIT_MODE_SET = 0xC0045204u,
    POE_IOC_LIMIT_MODE_GET = 0xC0045205u,
    POE_IOC_LEGACY_SET = 0xC0045206u,
    POE_IOC_LEGACY_GET = 0xC0045207u,
    POE_IOC_EXT_PARAM_SET = 0xC0045208u,
    POE_IOC_EXT_PARAM_GET = 0xC0045209u,
    POE_IOC_POWER_GET = 0xC004520Au,
    POE_IOC_POWER_SET = 0xC004520Bu,
    POE_IOC_STATUS_GET = 0xC004520Cu,
    POE_IOC_LED_MODE_SET = 0xC004520Du,
    POE_IOC_PORT_ENABLE_SET = 0xC004520Eu,
    POE_IOC_PORT_ENABLE_GET = 0xC004520Fu,
    POE_IOC_PORT_DETECT_MODE_SET = 0xC0045210u,
    POE_IOC_PORT_DETECT_MODE_GET = 0xC0045211u,
    POE_IOC_PORT_PRIORITY_SET = 0xC0045212u,
    POE_IOC_PORT_PRIORITY_GET = 0xC0045213u,
    POE_IOC_PORT_LIMIT_MODE_SET = 0xC0045214u,
    POE_IOC_PORT_LIMIT_MODE_GET = 0xC0045215u,
    POE_IOC_PORT_POWER_LIMIT_SET = 0xC0045216u,
    POE_IOC_PORT_POWER_LIMIT_GET = 0xC0045217u,
    POE_IOC_PORT_POWER_MODE_SET = 0xC0045218u,
    POE_IOC_PORT_POWER_MODE_GET = 0xC0045219u,
    POE_IOC_PORT_RESET = 0xC004521Au,
    POE_IOC_PORT_POWER_GET = 0xC004521Bu,
    POE_IOC_PORT_STATUS_GET = 0xC004521Cu,
    POE_IOC_PORT_STATUS_STATE_GET = 0xC004521Du,
    POE_IOC_PORT_STATS_GET = 0xC004521Eu,
    POE_IOC_PORT_LED_ENABLE_SET = 0xC004521Fu,
    POE_IOC_SYSTEM_LED_ACTION_SET = 0xC0045220u,
    POE_IOC_PORT_LED_MODE_SET = 0xC0045221u,
    POE_IOC_PORT_L2DATA_GET = 0xC0045222u,
    POE_IOC_LOG_DEBUG_ON = 0xC0045223u,
    POE_IOC_SET_KERNEL_LEVEL = 0xC0045224u,
    POE_IOC_DBG_RAW = 0xC0045225u,
    POE_IOC_PORT_DISCONNECT_TYPE_SET = 0xC0045226u,
    POE_IOC_PORT_DISCONNECT_TYPE_GET = 0xC0045227u
};

#endif /* POE_IOCTL_H */
