/*
 * The read family of the control device poeDev: readings returned in the
 * request block instead of the kernel log, beside the 39 'R' commands of
 * poe_ioctl.h. Each command is _IOWR(POE_READ_TYPE, nr, sizeof its block),
 * and runs the same operation, through the same table slot, as its 'R'
 * counterpart, with the same frames and log lines; nothing is printed by a
 * port pass.
 *
 * The size field of a command value is 14 bits on x86-64 and 13 on MIPS,
 * and the direction bits of read-and-write read 0xC0000000 on both: every
 * block here is below 8 KiB, so the values are made without the kernel's
 * macros and are the same on both.
 */
#ifndef POE_READ_H
#define POE_READ_H

#include "poe_types.h"

#define POE_READ_TYPE 'Q'
/* Raised when a block changes shape or a command is added. */
#define POE_READ_INTERFACE_VERSION 1u
/* Largest block whose size field means the same on every architecture. */
#define POE_READ_SIZE_LIMIT 8191u

#define POE_READ_CMD(nr, size)                                                                     \
    (0xC0000000u | ((uint32_t)(size) << 16) | ((uint32_t)POE_READ_TYPE << 8) | (uint32_t)(nr))
/* The type letter of a command value. */
#define POE_READ_TYPE_OF(cmd) (((uint32_t)(cmd) >> 8) & 0xFFu)

enum poe_read_nr {
    POE_RD_NR_VERSION = 1,
    POE_RD_NR_PORT_POWER = 2,
    POE_RD_NR_PORT_STATUS = 3,
    POE_RD_NR_PORT_STATE = 4,
    POE_RD_NR_PORT_COUNTERS = 5,
    POE_RD_NR_PORT_L2DATA = 6,
    POE_RD_NR_PORT_DISCONNECT = 7,
    POE_RD_NR_POWER = 8,
    POE_RD_NR_RAW = 9
};
#define POE_RD_NR_LAST 9u

/* ---- Version query: answers before registration and bring-up. ---- */

#define POE_RD_VERSION_TEXT_LEN 32

/* What the exchange talks over after bring-up. */
#define POE_RD_LINK_NONE 0u /* no bring-up has set the product's port count yet */
#define POE_RD_LINK_I2C 1u
#define POE_RD_LINK_UART 2u

typedef struct poe_rd_version {
    int32_t result;                               /* 0 */
    uint32_t interface_version;                   /* POE_READ_INTERFACE_VERSION of the driver */
    char driver_version[POE_RD_VERSION_TEXT_LEN]; /* NUL-terminated */
    uint32_t product;    /* product identifier of the last bring-up, 0 before */
    uint32_t port_count; /* 24 or 48 after bring-up, 0 before */
    uint32_t link;       /* POE_RD_LINK_* */
    uint32_t device_id;  /* the MCU's I2C device id with POE_RD_LINK_I2C, else 0 */
} poe_rd_version_t;
POE_STATIC_ASSERT(sizeof(poe_rd_version_t) == 56, "poe_rd_version_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_version_t, interface_version) == 4,
                  "poe_rd_version_t.interface_version");
POE_STATIC_ASSERT(offsetof(poe_rd_version_t, driver_version) == 8,
                  "poe_rd_version_t.driver_version");
POE_STATIC_ASSERT(offsetof(poe_rd_version_t, product) == 40, "poe_rd_version_t.product");
POE_STATIC_ASSERT(offsetof(poe_rd_version_t, port_count) == 44, "poe_rd_version_t.port_count");
POE_STATIC_ASSERT(offsetof(poe_rd_version_t, link) == 48, "poe_rd_version_t.link");
POE_STATIC_ASSERT(offsetof(poe_rd_version_t, device_id) == 52, "poe_rd_version_t.device_id");

/* ---- Port readings: one record per port 0 to 63, indexed by port. ---- */

/*
 * The head of every port-reading block. The driver writes result; the caller
 * gives the port set (bit p of ports[p / 32] selects port p). A port past the
 * product is refused by the operation's range test, in result.
 */
typedef struct poe_rd_ports {
    int32_t result;    /* the operation's status; untouched if no table is registered */
    uint32_t ports[2]; /* ports 0 to 31, 32 to 63 */
    uint32_t reserved; /* returned as given */
} poe_rd_ports_t;
POE_STATIC_ASSERT(sizeof(poe_rd_ports_t) == 16, "poe_rd_ports_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_ports_t, ports) == 4, "poe_rd_ports_t.ports");
POE_STATIC_ASSERT(offsetof(poe_rd_ports_t, reserved) == 12, "poe_rd_ports_t.reserved");

/*
 * filled is 1 when every exchange the operation makes for the port was
 * answered for that port and decoded, 0 otherwise (a port not selected,
 * refused or not reached after a failure). The values are the record as the
 * operation left it, zeros where it wrote nothing: what the kernel-log line
 * of the 'R' command prints for the port.
 */
/*
 * A port status or status-state record whose MCU port status the driver
 * cannot decode (statuses 7 to 15) has filled 0, operStatus
 * POE_RD_OPER_UNDECODED and, in statusCode, the status as the MCU sent it.
 */
#define POE_RD_OPER_UNDECODED 0xFFFFFFFFu

typedef struct poe_rd_port_power {
    uint32_t filled;
    poe_portPower_t power;
} poe_rd_port_power_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_power_t) == 16, "poe_rd_port_power_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_power_t, power) == 4, "poe_rd_port_power_t.power");

typedef struct poe_rd_port_status {
    uint32_t filled;
    poe_portStatus_t status;
} poe_rd_port_status_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_status_t) == 28, "poe_rd_port_status_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_status_t, status) == 4, "poe_rd_port_status_t.status");

typedef struct poe_rd_port_state {
    uint32_t filled;
    poe_portStatusState_t state;
} poe_rd_port_state_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_state_t) == 12, "poe_rd_port_state_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_state_t, state) == 4, "poe_rd_port_state_t.state");

typedef struct poe_rd_port_counters {
    uint32_t filled;
    poe_portStats_t counters;
} poe_rd_port_counters_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_counters_t) == 24, "poe_rd_port_counters_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_counters_t, counters) == 4,
                  "poe_rd_port_counters_t.counters");

typedef struct poe_rd_port_l2data {
    uint32_t filled;
    poe_portL2Data_t l2;
} poe_rd_port_l2data_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_l2data_t) == 52, "poe_rd_port_l2data_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_l2data_t, l2) == 4, "poe_rd_port_l2data_t.l2");

/* The disconnect type: 0 DC, 1 DC DELAYED. */
typedef struct poe_rd_port_disconnect {
    uint32_t filled;
    int32_t type;
} poe_rd_port_disconnect_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_disconnect_t) == 8, "poe_rd_port_disconnect_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_disconnect_t, type) == 4, "poe_rd_port_disconnect_t.type");

typedef struct poe_rd_port_power_req {
    poe_rd_ports_t set;
    poe_rd_port_power_t port[POE_PORT_TABLE_SIZE];
} poe_rd_port_power_req_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_power_req_t) == 16 + 64 * 16, "power block size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_power_req_t, port) == 16, "power block records");

typedef struct poe_rd_port_status_req {
    poe_rd_ports_t set;
    poe_rd_port_status_t port[POE_PORT_TABLE_SIZE];
} poe_rd_port_status_req_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_status_req_t) == 16 + 64 * 28, "status block size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_status_req_t, port) == 16, "status block records");

typedef struct poe_rd_port_state_req {
    poe_rd_ports_t set;
    poe_rd_port_state_t port[POE_PORT_TABLE_SIZE];
} poe_rd_port_state_req_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_state_req_t) == 16 + 64 * 12, "state block size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_state_req_t, port) == 16, "state block records");

typedef struct poe_rd_port_counters_req {
    poe_rd_ports_t set;
    poe_rd_port_counters_t port[POE_PORT_TABLE_SIZE];
} poe_rd_port_counters_req_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_counters_req_t) == 16 + 64 * 24, "counters block size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_counters_req_t, port) == 16, "counters block records");

typedef struct poe_rd_port_l2data_req {
    poe_rd_ports_t set;
    poe_rd_port_l2data_t port[POE_PORT_TABLE_SIZE];
} poe_rd_port_l2data_req_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_l2data_req_t) == 16 + 64 * 52, "l2 block size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_l2data_req_t, port) == 16, "l2 block records");
POE_STATIC_ASSERT(sizeof(poe_rd_port_l2data_req_t) <= POE_READ_SIZE_LIMIT, "largest block fits");

typedef struct poe_rd_port_disconnect_req {
    poe_rd_ports_t set;
    poe_rd_port_disconnect_t port[POE_PORT_TABLE_SIZE];
} poe_rd_port_disconnect_req_t;
POE_STATIC_ASSERT(sizeof(poe_rd_port_disconnect_req_t) == 16 + 64 * 8, "disconnect block size");
POE_STATIC_ASSERT(offsetof(poe_rd_port_disconnect_req_t, port) == 16, "disconnect block records");

/* ---- Controller power, all in mW, from the power read's two exchanges. ---- */

#define POE_RD_POWER_BUDGET 1u    /* budget and guard band were read */
#define POE_RD_POWER_ALLOCATED 2u /* allocated, consumed and available were read */

typedef struct poe_rd_power {
    int32_t result;  /* the operation's status; untouched if no table is registered */
    uint32_t filled; /* POE_RD_POWER_* bits */
    uint32_t budget_mw;
    uint32_t guard_band_mw;
    uint32_t allocated_mw;
    uint32_t available_mw;
    uint32_t consumed_mw;
    uint32_t reserved; /* returned as given */
} poe_rd_power_t;
POE_STATIC_ASSERT(sizeof(poe_rd_power_t) == 32, "poe_rd_power_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_power_t, filled) == 4, "poe_rd_power_t.filled");
POE_STATIC_ASSERT(offsetof(poe_rd_power_t, budget_mw) == 8, "poe_rd_power_t.budget_mw");
POE_STATIC_ASSERT(offsetof(poe_rd_power_t, guard_band_mw) == 12, "poe_rd_power_t.guard_band_mw");
POE_STATIC_ASSERT(offsetof(poe_rd_power_t, allocated_mw) == 16, "poe_rd_power_t.allocated_mw");
POE_STATIC_ASSERT(offsetof(poe_rd_power_t, available_mw) == 20, "poe_rd_power_t.available_mw");
POE_STATIC_ASSERT(offsetof(poe_rd_power_t, consumed_mw) == 24, "poe_rd_power_t.consumed_mw");
POE_STATIC_ASSERT(offsetof(poe_rd_power_t, reserved) == 28, "poe_rd_power_t.reserved");

/* ---- Raw exchange: needs the device opened for writing. ---- */

#define POE_RD_RAW_BYTES 32

/*
 * request_len bytes of request go out as the raw 'R' command sends them: a
 * count above POE_RD_RAW_BYTES is cut to it, and the exchange takes the
 * first 11 (the checksum is stamped by the driver).
 */
typedef struct poe_rd_raw {
    int32_t result; /* the operation's status; untouched if no table is registered */
    uint32_t request_len;
    uint8_t request[POE_RD_RAW_BYTES];
    uint32_t reply_len; /* 12 after an answered exchange, else 0 */
    uint8_t reply[POE_RD_RAW_BYTES];
} poe_rd_raw_t;
POE_STATIC_ASSERT(sizeof(poe_rd_raw_t) == 76, "poe_rd_raw_t size");
POE_STATIC_ASSERT(offsetof(poe_rd_raw_t, request_len) == 4, "poe_rd_raw_t.request_len");
POE_STATIC_ASSERT(offsetof(poe_rd_raw_t, request) == 8, "poe_rd_raw_t.request");
POE_STATIC_ASSERT(offsetof(poe_rd_raw_t, reply_len) == 40, "poe_rd_raw_t.reply_len");
POE_STATIC_ASSERT(offsetof(poe_rd_raw_t, reply) == 44, "poe_rd_raw_t.reply");

/* The command values. */
enum poe_read_cmd {
    POE_RD_IOC_VERSION = POE_READ_CMD(POE_RD_NR_VERSION, sizeof(poe_rd_version_t)),
    POE_RD_IOC_PORT_POWER = POE_READ_CMD(POE_RD_NR_PORT_POWER, sizeof(poe_rd_port_power_req_t)),
    POE_RD_IOC_PORT_STATUS = POE_READ_CMD(POE_RD_NR_PORT_STATUS, sizeof(poe_rd_port_status_req_t)),
    POE_RD_IOC_PORT_STATE = POE_READ_CMD(POE_RD_NR_PORT_STATE, sizeof(poe_rd_port_state_req_t)),
    POE_RD_IOC_PORT_COUNTERS =
        POE_READ_CMD(POE_RD_NR_PORT_COUNTERS, sizeof(poe_rd_port_counters_req_t)),
    POE_RD_IOC_PORT_L2DATA = POE_READ_CMD(POE_RD_NR_PORT_L2DATA, sizeof(poe_rd_port_l2data_req_t)),
    POE_RD_IOC_PORT_DISCONNECT =
        POE_READ_CMD(POE_RD_NR_PORT_DISCONNECT, sizeof(poe_rd_port_disconnect_req_t)),
    POE_RD_IOC_POWER = POE_READ_CMD(POE_RD_NR_POWER, sizeof(poe_rd_power_t)),
    POE_RD_IOC_RAW = POE_READ_CMD(POE_RD_NR_RAW, sizeof(poe_rd_raw_t))
};

#endif /* POE_READ_H */
