/*
 * Types shared by the poe driver, the kernel modules compiled against it and
 * user space: status codes, the port set, the 12-byte MCU frame and the
 * operation records. Every layout is fixed; the checks beside each record
 * hold in C and C++ on every architecture the driver is built for.
 */
#ifndef POE_TYPES_H
#define POE_TYPES_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define POE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define POE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C before C11: an array of size -1 when the check fails. */
#define POE_STATIC_ASSERT(cond, msg) extern int poe_layout_check[(cond) ? 1 : -1]
#endif

/* Status codes returned by every operation; 0 is success. */
#define POE_MAPPER_OK 0
#define POE_MAPPER_ERR_FAILED 1024       /* refused, port out of range, wrong port in reply */
#define POE_MAPPER_ERR_LINK_INIT 1027    /* I2C registration or UART baud-rate setting failed */
#define POE_MAPPER_ERR_INIT 1028         /* power budget not accepted at initialisation */
#define POE_MAPPER_ERR_NULL_POINTER 1029 /* a required pointer argument is null */
#define POE_MAPPER_ERR_MCU_RESPONSE 1032 /* the exchange with the MCU failed */

/* Highest number of ports a port set can name; word 2 is never read. */
#define POE_PORTMASK_WORDS 3
#define POE_PORT_TABLE_SIZE 64

/* A set of ports: bit (n mod 32) of word (n div 32) selects port n. */
typedef struct poe_portmask {
    uint32_t bits[POE_PORTMASK_WORDS];
} poe_portmask_t;
POE_STATIC_ASSERT(sizeof(poe_portmask_t) == 12, "poe_portmask_t is three words");

/* Length of every request and reply frame exchanged with the MCU. */
#define POE_MCU_FRAME_LEN 12

/*
 * Request and reply frame: byte 0 command, byte 1 sequence byte, bytes 2 to
 * 10 data (unused positions 0xFF), byte 11 the sum of bytes 0 to 10 mod 256.
 */
typedef struct poe_mcu_frame {
    uint8_t data[POE_MCU_FRAME_LEN];
} poe_mcu_frame_t;
POE_STATIC_ASSERT(sizeof(poe_mcu_frame_t) == POE_MCU_FRAME_LEN, "frame is 12 bytes");

/* Link bring-up record. */
typedef struct poe_smi_if {
    uint32_t commMode; /* 1 = I2C, 0 = UART, other = no driver started */
    uint32_t devId;    /* I2C device id of the MCU */
} poe_smi_if_t;
POE_STATIC_ASSERT(sizeof(poe_smi_if_t) == 8, "poe_smi_if_t size");
POE_STATIC_ASSERT(offsetof(poe_smi_if_t, devId) == 4, "poe_smi_if_t.devId");

/* Controller power, all in mW. */
typedef struct poe_power {
    uint32_t spare;
    uint32_t power;     /* power budget */
    uint32_t allocated; /* power allocated to ports */
    uint32_t consumed;  /* consumed power */
} poe_power_t;
POE_STATIC_ASSERT(sizeof(poe_power_t) == 16, "poe_power_t size");
POE_STATIC_ASSERT(offsetof(poe_power_t, power) == 4, "poe_power_t.power");
POE_STATIC_ASSERT(offsetof(poe_power_t, allocated) == 8, "poe_power_t.allocated");
POE_STATIC_ASSERT(offsetof(poe_power_t, consumed) == 12, "poe_power_t.consumed");

typedef struct poe_fwVersion {
    uint16_t major;
    uint16_t minor;
    uint8_t ext[2];
} poe_fwVersion_t;
POE_STATIC_ASSERT(sizeof(poe_fwVersion_t) == 6, "poe_fwVersion_t size");
POE_STATIC_ASSERT(offsetof(poe_fwVersion_t, minor) == 2, "poe_fwVersion_t.minor");
POE_STATIC_ASSERT(offsetof(poe_fwVersion_t, ext) == 4, "poe_fwVersion_t.ext");

/* Controller status. */
typedef struct poe_status {
    poe_fwVersion_t fwVersion;
    uint32_t operStatus; /* 0 answered, 1 running from boot ROM, 2 no valid answer */
    uint8_t mcuType;
    uint8_t reserved;
    uint16_t infoBitmap;
} poe_status_t;
POE_STATIC_ASSERT(sizeof(poe_status_t) == 16, "poe_status_t size");
POE_STATIC_ASSERT(offsetof(poe_status_t, operStatus) == 8, "poe_status_t.operStatus");
POE_STATIC_ASSERT(offsetof(poe_status_t, mcuType) == 12, "poe_status_t.mcuType");
POE_STATIC_ASSERT(offsetof(poe_status_t, reserved) == 13, "poe_status_t.reserved");
POE_STATIC_ASSERT(offsetof(poe_status_t, infoBitmap) == 14, "poe_status_t.infoBitmap");

/* One port's measurement. */
typedef struct poe_portPower {
    uint32_t mWatt;
    uint32_t mVoltage;
    uint32_t mAmpere;
} poe_portPower_t;
POE_STATIC_ASSERT(sizeof(poe_portPower_t) == 12, "poe_portPower_t size");
POE_STATIC_ASSERT(offsetof(poe_portPower_t, mVoltage) == 4, "poe_portPower_t.mVoltage");
POE_STATIC_ASSERT(offsetof(poe_portPower_t, mAmpere) == 8, "poe_portPower_t.mAmpere");

/*
 * The class field is named "class" for C callers; C++ cannot use that word,
 * so the core sees the same field as pdClass.
 */
#ifdef __cplusplus
#define POE_CLASS_FIELD pdClass
#else
#define POE_CLASS_FIELD class
#endif

/* One port's status. */
typedef struct poe_portStatus {
    int32_t POE_CLASS_FIELD; /* class while delivering power, else -1 */
    uint32_t operStatus;     /* 0 to 6 */
    uint32_t statusCode;     /* 0 to 12 */
    poe_portPower_t power;
} poe_portStatus_t;
POE_STATIC_ASSERT(sizeof(poe_portStatus_t) == 24, "poe_portStatus_t size");
POE_STATIC_ASSERT(offsetof(poe_portStatus_t, operStatus) == 4, "poe_portStatus_t.operStatus");
POE_STATIC_ASSERT(offsetof(poe_portStatus_t, statusCode) == 8, "poe_portStatus_t.statusCode");
POE_STATIC_ASSERT(offsetof(poe_portStatus_t, power) == 12, "poe_portStatus_t.power");

/* One port's event counters. */
typedef struct poe_portStats {
    uint32_t mpsAbsent;
    uint32_t overload;
    uint32_t shortCurrent;
    uint32_t powerDenied;
    uint32_t invalidSignature;
} poe_portStats_t;
POE_STATIC_ASSERT(sizeof(poe_portStats_t) == 20, "poe_portStats_t size");
POE_STATIC_ASSERT(offsetof(poe_portStats_t, overload) == 4, "poe_portStats_t.overload");
POE_STATIC_ASSERT(offsetof(poe_portStats_t, shortCurrent) == 8, "poe_portStats_t.shortCurrent");
POE_STATIC_ASSERT(offsetof(poe_portStats_t, powerDenied) == 12, "poe_portStats_t.powerDenied");
POE_STATIC_ASSERT(offsetof(poe_portStats_t, invalidSignature) == 16,
                  "poe_portStats_t.invalidSignature");

/* One port's compact status. */
typedef struct poe_portStatusState {
    uint32_t operStatus;
    uint32_t statusCode;
} poe_portStatusState_t;
POE_STATIC_ASSERT(sizeof(poe_portStatusState_t) == 8, "poe_portStatusState_t size");
POE_STATIC_ASSERT(offsetof(poe_portStatusState_t, statusCode) == 4,
                  "poe_portStatusState_t.statusCode");

/* One port's link-layer power data. */
typedef struct poe_portL2Data {
    uint32_t spare0;
    int32_t pdClass; /* class while delivering power, else -1 */
    uint8_t spare1[12];
    uint32_t pri;
    uint8_t spare2;
    uint8_t autoClassPD;
    uint16_t altAPower;         /* mW */
    uint16_t altBPower;         /* mW */
    uint16_t autoClassPower;    /* mW */
    uint16_t maxAvailablePower; /* mW */
    uint32_t powerStatus;       /* 1 or 2 */
    uint32_t extendedPair;
    uint32_t dualClass;
} poe_portL2Data_t;
POE_STATIC_ASSERT(sizeof(poe_portL2Data_t) == 48, "poe_portL2Data_t size");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, pdClass) == 4, "poe_portL2Data_t.pdClass");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, spare1) == 8, "poe_portL2Data_t.spare1");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, pri) == 20, "poe_portL2Data_t.pri");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, spare2) == 24, "poe_portL2Data_t.spare2");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, autoClassPD) == 25, "poe_portL2Data_t.autoClassPD");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, altAPower) == 26, "poe_portL2Data_t.altAPower");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, altBPower) == 28, "poe_portL2Data_t.altBPower");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, autoClassPower) == 30,
                  "poe_portL2Data_t.autoClassPower");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, maxAvailablePower) == 32,
                  "poe_portL2Data_t.maxAvailablePower");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, powerStatus) == 36, "poe_portL2Data_t.powerStatus");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, extendedPair) == 40, "poe_portL2Data_t.extendedPair");
POE_STATIC_ASSERT(offsetof(poe_portL2Data_t, dualClass) == 44, "poe_portL2Data_t.dualClass");

/*
 * One port's settings, from its port configuration and port settings
 * queries (the read family's port-settings reading). Codes as the setters
 * take them; the power limit in mW.
 */
typedef struct poe_portSettings {
    uint32_t enable;         /* 1 enabled, 0 disabled */
    uint32_t detectMode;     /* the MCU's detection mode code */
    uint32_t disconnectType; /* 0 DC, 1 DC DELAYED */
    uint32_t priority;       /* the MCU's priority code */
    uint32_t limitMode;      /* the MCU's limit mode code */
    uint32_t powerLimit;     /* mW */
    uint32_t powerUpMode;    /* 0 to 6 */
} poe_portSettings_t;
POE_STATIC_ASSERT(sizeof(poe_portSettings_t) == 28, "poe_portSettings_t size");
POE_STATIC_ASSERT(offsetof(poe_portSettings_t, detectMode) == 4, "poe_portSettings_t.detectMode");
POE_STATIC_ASSERT(offsetof(poe_portSettings_t, disconnectType) == 8,
                  "poe_portSettings_t.disconnectType");
POE_STATIC_ASSERT(offsetof(poe_portSettings_t, priority) == 12, "poe_portSettings_t.priority");
POE_STATIC_ASSERT(offsetof(poe_portSettings_t, limitMode) == 16, "poe_portSettings_t.limitMode");
POE_STATIC_ASSERT(offsetof(poe_portSettings_t, powerLimit) == 20, "poe_portSettings_t.powerLimit");
POE_STATIC_ASSERT(offsetof(poe_portSettings_t, powerUpMode) == 24,
                  "poe_portSettings_t.powerUpMode");

#endif /* POE_TYPES_H */
