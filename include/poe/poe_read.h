/*
 * The read family of the control device poeDev: readings returned in the
 * request block instead of the kernel log, beside the 39 'R' commands of
 * poe_ioctl.h. Each command is _IOWR(POE_READ_TYPE, nr, its block) and runs
 * the same operation, through the same table slot, as its 'R' counterpart,
 * with the same frames and log lines; nothing is printed by a port pass.
 *
 * Type 'Y', numbers 0x01 to 0x1F, is not taken by any other driver.
 *
 * Discovering the interface: a command the driver does not have, and a
 * block whose size is not the one the driver knows, get ENOTTY. A block
 * never changes shape under its number and size: a changed block is a new
 * size and so a new value. Fields named reserved must be 0 (else EINVAL).
 */
#ifndef POE_READ_H
#define POE_READ_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define POE_READ_TYPE 'Y'

/*
 * The version query's interface_version: 1 for every driver with this
 * family, and it stays 1. It names the family, not a revision: what a
 * driver serves is learnt from ENOTTY, command by command.
 */
#define POE_READ_INTERFACE_VERSION 1u

/* The command numbers. */
enum poe_read_nr {
    POE_RD_NR_VERSION = 1,
    POE_RD_NR_PORT_POWER = 2,
    POE_RD_NR_PORT_STATUS = 3,
    POE_RD_NR_PORT_STATE = 4,
    POE_RD_NR_PORT_COUNTERS = 5,
    POE_RD_NR_PORT_L2DATA = 6,
    POE_RD_NR_PORT_DISCONNECT = 7,
    POE_RD_NR_POWER = 8,
    POE_RD_NR_RAW = 9,
    POE_RD_NR_STATUS = 10,
    POE_RD_NR_PORT_SETTINGS = 11,
    POE_RD_NR_EXCHANGE_COUNTS = 12
};
#define POE_RD_NR_LAST 12u

/* ---- Version query: answers before registration and bring-up. ---- */

#define POE_RD_VERSION_TEXT_LEN 32

/* What the exchange talks over after bring-up. */
#define POE_RD_LINK_NONE 0u /* no bring-up has set the product's port count yet */
#define POE_RD_LINK_I2C 1u
#define POE_RD_LINK_UART 2u

typedef struct poe_rd_version {
    __s32 result;                                 /* 0 */
    __u32 interface_version;                      /* POE_READ_INTERFACE_VERSION */
    char driver_version[POE_RD_VERSION_TEXT_LEN]; /* NUL-terminated */
    __u32 product;    /* product identifier of the last bring-up, 0 before */
    __u32 port_count; /* 24 or 48 after bring-up, 0 before */
    __u32 link;       /* POE_RD_LINK_* */
    __u32 device_id;  /* the MCU's I2C device id with POE_RD_LINK_I2C, else 0 */
} poe_rd_version_t;

/* ---- Port readings: one record per port 0 to 63, indexed by port. ---- */

#define POE_RD_PORTS 64

/*
 * The head of every port-reading block. The driver writes result; the caller
 * gives the port set (bit p of ports[p / 32] selects port p). A port past the
 * product is refused by the operation's range test, in result.
 */
typedef struct poe_rd_ports {
    __s32 result;   /* the operation's status */
    __u32 ports[2]; /* ports 0 to 31, 32 to 63 */
    __u32 reserved;
} poe_rd_ports_t;

/* The records, in the layouts of the operations' own (poe_types.h). */
typedef struct poe_rd_measurement {
    __u32 mWatt;
    __u32 mVoltage;
    __u32 mAmpere;
} poe_rd_measurement_t;

/*
 * The class field is "class" for C callers; C++ cannot use that word, so it
 * reads the same field as pdClass.
 */
#ifndef POE_CLASS_FIELD
#ifdef __cplusplus
#define POE_CLASS_FIELD pdClass
#else
#define POE_CLASS_FIELD class
#endif
#endif

typedef struct poe_rd_status_values {
    __s32 POE_CLASS_FIELD; /* class while delivering power, else -1 */
    __u32 operStatus;      /* 0 to 6 */
    __u32 statusCode;      /* 0 to 12 */
    poe_rd_measurement_t power;
} poe_rd_status_values_t;

typedef struct poe_rd_state_values {
    __u32 operStatus;
    __u32 statusCode;
} poe_rd_state_values_t;

typedef struct poe_rd_counter_values {
    __u32 mpsAbsent;
    __u32 overload;
    __u32 shortCurrent;
    __u32 powerDenied;
    __u32 invalidSignature;
} poe_rd_counter_values_t;

typedef struct poe_rd_l2_values {
    __u32 spare0;
    __s32 pdClass; /* class while delivering power, else -1 */
    __u8 spare1[12];
    __u32 pri;
    __u8 spare2;
    __u8 autoClassPD;
    __u16 altAPower;         /* mW */
    __u16 altBPower;         /* mW */
    __u16 autoClassPower;    /* mW */
    __u16 maxAvailablePower; /* mW */
    __u32 powerStatus;       /* 1 or 2 */
    __u32 extendedPair;
    __u32 dualClass;
} poe_rd_l2_values_t;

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
    __u32 filled;
    poe_rd_measurement_t power;
} poe_rd_port_power_t;

typedef struct poe_rd_port_status {
    __u32 filled;
    poe_rd_status_values_t status;
} poe_rd_port_status_t;

typedef struct poe_rd_port_state {
    __u32 filled;
    poe_rd_state_values_t state;
} poe_rd_port_state_t;

typedef struct poe_rd_port_counters {
    __u32 filled;
    poe_rd_counter_values_t counters;
} poe_rd_port_counters_t;

typedef struct poe_rd_port_l2data {
    __u32 filled;
    poe_rd_l2_values_t l2;
} poe_rd_port_l2data_t;

/* The disconnect type: 0 DC, 1 DC DELAYED. */
typedef struct poe_rd_port_disconnect {
    __u32 filled;
    __s32 type;
} poe_rd_port_disconnect_t;

/*
 * A port's settings from two exchanges, its port configuration query and
 * its port settings query; filled is 1 when both were answered for the
 * port. No operation reads them so: each setting's operation makes its own
 * exchanges. The power limit is converted with the power-up mode of the
 * same reply.
 */
typedef struct poe_rd_settings_values {
    __u32 enable;          /* 1 enabled, 0 disabled */
    __u32 detect_mode;     /* the MCU's detection mode code */
    __u32 disconnect_type; /* 0 DC, 1 DC DELAYED */
    __u32 priority;        /* the MCU's priority code */
    __u32 limit_mode;      /* the MCU's limit mode code */
    __u32 power_limit_mw;
    __u32 power_up_mode; /* 0 to 3 802.3af/at, 4 to 6 802.3bt */
} poe_rd_settings_values_t;

typedef struct poe_rd_port_settings {
    __u32 filled;
    poe_rd_settings_values_t settings;
} poe_rd_port_settings_t;

typedef struct poe_rd_port_power_req {
    poe_rd_ports_t set;
    poe_rd_port_power_t port[POE_RD_PORTS];
} poe_rd_port_power_req_t;

typedef struct poe_rd_port_status_req {
    poe_rd_ports_t set;
    poe_rd_port_status_t port[POE_RD_PORTS];
} poe_rd_port_status_req_t;

typedef struct poe_rd_port_state_req {
    poe_rd_ports_t set;
    poe_rd_port_state_t port[POE_RD_PORTS];
} poe_rd_port_state_req_t;

typedef struct poe_rd_port_counters_req {
    poe_rd_ports_t set;
    poe_rd_port_counters_t port[POE_RD_PORTS];
} poe_rd_port_counters_req_t;

typedef struct poe_rd_port_l2data_req {
    poe_rd_ports_t set;
    poe_rd_port_l2data_t port[POE_RD_PORTS];
} poe_rd_port_l2data_req_t;

typedef struct poe_rd_port_disconnect_req {
    poe_rd_ports_t set;
    poe_rd_port_disconnect_t port[POE_RD_PORTS];
} poe_rd_port_disconnect_req_t;

typedef struct poe_rd_port_settings_req {
    poe_rd_ports_t set;
    poe_rd_port_settings_t port[POE_RD_PORTS];
} poe_rd_port_settings_req_t;

/* ---- Controller power, all in mW, from the power read's two exchanges. ---- */

#define POE_RD_POWER_BUDGET 1u    /* budget and guard band were read */
#define POE_RD_POWER_ALLOCATED 2u /* allocated, consumed and available were read */

typedef struct poe_rd_power {
    __s32 result; /* the operation's status */
    __u32 filled; /* POE_RD_POWER_* bits */
    __u32 budget_mw;
    __u32 guard_band_mw;
    __u32 allocated_mw;
    __u32 available_mw;
    __u32 consumed_mw;
    __u32 reserved;
} poe_rd_power_t;

/* ---- Raw exchange: needs the device opened for writing. ---- */

#define POE_RD_RAW_BYTES 32
/* The request bytes one exchange sends: command, byte 1 and 9 data bytes. */
#define POE_RD_RAW_REQUEST_MAX 11

/*
 * request_len (1 to POE_RD_RAW_REQUEST_MAX, else EINVAL) bytes of request go
 * out as the raw 'R' command sends them; the driver stamps the checksum.
 */
typedef struct poe_rd_raw {
    __s32 result; /* the operation's status */
    __u32 request_len;
    __u8 request[POE_RD_RAW_BYTES];
    __u32 reply_len; /* 12 after an answered exchange, else 0 */
    __u8 reply[POE_RD_RAW_BYTES];
} poe_rd_raw_t;

/* ---- Controller status, from one status query. ---- */

/* filled bits: what the reply gave. */
#define POE_RD_STATUS_VERSION 1u /* firmware version and MCU type */
#define POE_RD_STATUS_SYSTEM 2u  /* system mode, port count, device id and status bits */

/* oper_status */
#define POE_RD_OPER_ANSWERED 0u  /* the firmware answered */
#define POE_RD_OPER_BOOT_ROM 1u  /* the MCU runs from its boot ROM */
#define POE_RD_OPER_NO_ANSWER 2u /* no valid answer came */

/* system_mode: bit 1 clear is the semiautomatic mode. */
#define POE_RD_MODE_AUTOMATIC 0x02u

/* status_bits, as the controller sent them (other bits too). */
#define POE_RD_STATUS_CONFIG_DIRTY 0x01u /* the configuration is not saved in the MCU's flash */
#define POE_RD_STATUS_RESET 0x02u        /* reset since the previous status query */
#define POE_RD_STATUS_DISABLE_PIN 0x04u  /* global disable pin asserted or a port map present */

/*
 * The status record of the 'R' command 12 (which returns only operStatus)
 * and the reply fields its operation only logs. Fields whose filled bit is
 * clear are 0.
 */
typedef struct poe_rd_status {
    __s32 result;      /* the operation's status */
    __u32 filled;      /* POE_RD_STATUS_VERSION, POE_RD_STATUS_SYSTEM */
    __u32 oper_status; /* POE_RD_OPER_* */
    __u32 fw_major;
    __u32 fw_minor;
    __u32 fw_release;   /* extended version: release number */
    __u32 fw_build;     /* extended version: build number */
    __u32 mcu_type;     /* the MCU type code */
    __u32 mcu_reserved; /* the byte the record keeps in its reserved field */
    __u32 system_mode;  /* POE_RD_MODE_AUTOMATIC */
    __u32 max_ports;    /* the port count the MCU reports */
    __u32 device_id;    /* the device id the MCU reports */
    __u32 status_bits;  /* POE_RD_STATUS_CONFIG_DIRTY, _RESET, _DISABLE_PIN */
    __u32 reserved;
} poe_rd_status_t;

/* ---- Exchange counts: what the bus carried, for every caller. ---- */

#define POE_RD_COMMAND_CODES 256

/*
 * The request frames the driver sent whole since it loaded, by command code
 * (the frame's byte 0), each try of an exchange counted: frames of every
 * caller (other programs, other modules, the driver's own start-up), so
 * the difference of two readings is what the bus carried between them.
 * Each count wraps at 2^32. Sends nothing and needs no registration.
 */
typedef struct poe_rd_exchange_counts {
    __s32 result; /* 0 */
    __u32 reserved;
    __u32 count[POE_RD_COMMAND_CODES];
} poe_rd_exchange_counts_t;

/* ---- The command values. ---- */

#define POE_RD_IOC_VERSION _IOWR(POE_READ_TYPE, POE_RD_NR_VERSION, poe_rd_version_t)
#define POE_RD_IOC_PORT_POWER _IOWR(POE_READ_TYPE, POE_RD_NR_PORT_POWER, poe_rd_port_power_req_t)
#define POE_RD_IOC_PORT_STATUS _IOWR(POE_READ_TYPE, POE_RD_NR_PORT_STATUS, poe_rd_port_status_req_t)
#define POE_RD_IOC_PORT_STATE _IOWR(POE_READ_TYPE, POE_RD_NR_PORT_STATE, poe_rd_port_state_req_t)
#define POE_RD_IOC_PORT_COUNTERS                                                                   \
    _IOWR(POE_READ_TYPE, POE_RD_NR_PORT_COUNTERS, poe_rd_port_counters_req_t)
#define POE_RD_IOC_PORT_L2DATA _IOWR(POE_READ_TYPE, POE_RD_NR_PORT_L2DATA, poe_rd_port_l2data_req_t)
#define POE_RD_IOC_PORT_DISCONNECT                                                                 \
    _IOWR(POE_READ_TYPE, POE_RD_NR_PORT_DISCONNECT, poe_rd_port_disconnect_req_t)
#define POE_RD_IOC_POWER _IOWR(POE_READ_TYPE, POE_RD_NR_POWER, poe_rd_power_t)
#define POE_RD_IOC_RAW _IOWR(POE_READ_TYPE, POE_RD_NR_RAW, poe_rd_raw_t)
#define POE_RD_IOC_STATUS _IOWR(POE_READ_TYPE, POE_RD_NR_STATUS, poe_rd_status_t)
#define POE_RD_IOC_PORT_SETTINGS                                                                   \
    _IOWR(POE_READ_TYPE, POE_RD_NR_PORT_SETTINGS, poe_rd_port_settings_req_t)
#define POE_RD_IOC_EXCHANGE_COUNTS                                                                 \
    _IOWR(POE_READ_TYPE, POE_RD_NR_EXCHANGE_COUNTS, poe_rd_exchange_counts_t)

#endif /* POE_READ_H */
