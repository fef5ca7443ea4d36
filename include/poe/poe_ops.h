/*
 * The operations table and the exported operations of the poe driver.
 * The slot order of poe_mapper_ops_t is shared with every module compiled
 * against it and never changes.
 */
#ifndef POE_OPS_H
#define POE_OPS_H

#include "poe_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives callers two ways to the same driver operations: by exported name, or through a table of
   function pointers filled by poe_mapper_register. Operations on the whole device take plain
   values or a single result pointer. Most port operations take a port mask and an array indexed by
   port number, not by position among the selected ports: port 37 is bit 5 of mask word 1 and uses
   entry 37. Status comes back as the return value and results through the pointers. Bring-up fills
   the table, then calls smi_init, then init. */
typedef struct poe_mapper_ops {
    /* 0 */ int32_t (*smi_init)(uint32_t productId, poe_smi_if_t *smi_if);
    /* 1 */ int32_t (*init)(uint32_t productId);
    /* 2 */ int32_t (*limitMode_set)(uint32_t poePM);
    /* 3 */ int32_t (*limitMode_get)(uint32_t *poePM);
    /* 4 */ int32_t (*legacyEnable_set)(uint32_t legacyEnable);
    /* 5 */ int32_t (*legacyEnable_get)(uint32_t *legacyEnable);
    /* 6 */ int32_t (*extParamEnable_set)(uint32_t poeExtParm, uint32_t poeExtParamEnable);
    /* 7 */ int32_t (*extParamEnable_get)(uint32_t poeExtParm, uint32_t *poeExtParamEnable);
    /* 8 */ int32_t (*power_get)(poe_power_t *poePower);
    /* 9 */ int32_t (*power_set)(uint32_t power, uint32_t guardBand);
    /* 10 */ int32_t (*status_get)(poe_status_t *poeStatus);
    /* 11 */ int32_t (*ledModeSet)(uint32_t poeLedEnableFlag);
    /* 12 */ int32_t (*portEnable_set)(poe_portmask_t ports, int32_t *enable);
    /* 13 */ int32_t (*portEnable_get)(poe_portmask_t ports, int32_t *enable);
    /* 14 */ int32_t (*portDetectMode_set)(poe_portmask_t ports, int32_t *poeDectMode);
    /* 15 */ int32_t (*portDetectMode_get)(poe_portmask_t ports, int32_t *poeDectMode);
    /* 16 */ int32_t (*portPriority_set)(poe_portmask_t ports, int32_t *poePri);
    /* 17 */ int32_t (*portPriority_get)(poe_portmask_t ports, int32_t *poePri);
    /* 18 */ int32_t (*portLimitMode_set)(poe_portmask_t ports, int32_t *portLimitMode);
    /* 19 */ int32_t (*portLimitMode_get)(poe_portmask_t ports, int32_t *portLimitMode);
    /* 20 */ int32_t (*portPowerLimit_set)(poe_portmask_t ports, int32_t *portMaxPowerValue);
    /* 21 */ int32_t (*portPowerLimit_get)(poe_portmask_t ports, int32_t *portMaxPowerValue);
    /* 22 */ int32_t (*portPowerMode_set)(poe_portmask_t ports, int32_t *poePowerMode);
    /* 23 */ int32_t (*portPowerMode_get)(poe_portmask_t ports, int32_t *poePowerMode);
    /* 24 */ int32_t (*portL2Data_get)(poe_portmask_t ports, poe_portL2Data_t *poePortL2Data);
    /* 25 */ int32_t (*portReset_set)(poe_portmask_t ports);
    /* 26 */ int32_t (*portPower_get)(poe_portmask_t ports, poe_portPower_t *poePortPower);
    /* 27 */ int32_t (*portStatus_get)(poe_portmask_t ports, poe_portStatus_t *poePortStatus);
    /* 28 */ int32_t (*portStatusState_get)(poe_portmask_t ports,
                                            poe_portStatusState_t *poePortStatusState);
    /* 29 */ int32_t (*portStats_get)(poe_portmask_t ports, poe_portStats_t *poePortStats);
    /* 30 */ int32_t (*portLedEnable_set)(uint32_t poeLedEnable);
    /* 31 */ int32_t (*portDisconnectType_set)(poe_portmask_t ports, int32_t *disconnectType);
    /* 32 */ int32_t (*portDisconnectType_get)(poe_portmask_t ports, int32_t *disconnectType);
    /* 33 */ int32_t (*kelo_systemLedAction_set)(uint32_t poeLedAction);
    /* 34 */ int32_t (*kelo_portLedMode_set)(poe_portmask_t ports, uint32_t poeLedAction);
    /* 35: never written by poe_mapper_register; keeps the caller's value */
    /* 35 */ int32_t (*reserved35)(void);
    /* 36 */ int32_t (*dbg_raw_set)(uint8_t *reqData, uint32_t *reqLen, uint8_t *respData,
                                    uint32_t *respLen);
} poe_mapper_ops_t;

/* Counts the reserved slot too. The exchange limits in fuzz/limits.h are an array of this length,
   so a slot added here without a limit there gets 0, and the fuzzer traps on the first frame it
   sends. */
#define POE_MAPPER_OPS_SLOTS 37
/* Measured in function pointers because the byte size depends on the ABI: 37 slots are 296 bytes
   with 8-byte pointers and 148 with 4-byte ones. */
POE_STATIC_ASSERT(sizeof(poe_mapper_ops_t) == POE_MAPPER_OPS_SLOTS * sizeof(void (*)(void)),
                  "poe_mapper_ops_t is 37 pointers");
/* Slots 11 and 24 fence in the value-table operations 12 to 23. The exchange fuzzer finds those by
   slot number and calls them through one shared signature, so a shift would call the wrong type. */
POE_STATIC_ASSERT(offsetof(poe_mapper_ops_t, ledModeSet) == 11 * sizeof(void (*)(void)), "slot 11");
POE_STATIC_ASSERT(offsetof(poe_mapper_ops_t, portL2Data_get) == 24 * sizeof(void (*)(void)),
                  "slot 24");
/* Slot 35 has to keep its place even though it holds no operation, or dbg_raw_set would move down
   to 35. */
POE_STATIC_ASSERT(offsetof(poe_mapper_ops_t, reserved35) == 35 * sizeof(void (*)(void)), "slot 35");
POE_STATIC_ASSERT(offsetof(poe_mapper_ops_t, dbg_raw_set) == 36 * sizeof(void (*)(void)),
                  "slot 36");

/* Fills slots 0 to 34 and 36 of ops with the driver's operations; returns 0, or
 * POE_MAPPER_ERR_NULL_POINTER for a null table. */
int32_t poe_mapper_register(poe_mapper_ops_t *ops);

/* Log threshold: a line of gate N is written when debugSeverity >= N. */
extern uint32_t debugSeverity;

/* Makes no MCU exchange itself. It comes before custom_poe_init, which does talk to the MCU and so
   needs the link chosen. */
int32_t custom_poe_smi_init(uint32_t productId, poe_smi_if_t *smi_if);
int32_t custom_poe_init(uint32_t productId);
int32_t custom_poe_limitMode_set(uint32_t poePM);
int32_t custom_poe_limitMode_get(uint32_t *poePM);
/* Takes no port mask: the one value goes to the ports four per request, up to 12 exchanges for 48
   ports. */
int32_t custom_poe_legacyEnable_set(uint32_t legacyEnable);
int32_t custom_poe_legacyEnable_get(uint32_t *legacyEnable);
int32_t custom_poe_extParamEnable_set(uint32_t poeExtParm, uint32_t poeExtParamEnable);
int32_t custom_poe_extParamEnable_get(uint32_t poeExtParm, uint32_t *poeExtParamEnable);
/* Budget and allocated power come from two separate exchanges, in that order. */
int32_t custom_poe_power_get(poe_power_t *poePower);
int32_t custom_poe_power_set(uint32_t power, uint32_t guardBand);
int32_t custom_poe_status_get(poe_status_t *poeStatus);
int32_t custom_poe_ledModeSet(uint32_t poeLedEnableFlag);
/* Reads the entries and must leave the caller's array unchanged, although the pointer is not
   const. */
int32_t custom_poe_portEnable_set(poe_portmask_t ports, int32_t *enable);
/* Asks port by port, up to 48 exchanges, and must leave the entries of unselected ports as they
   were. */
int32_t custom_poe_portEnable_get(poe_portmask_t ports, int32_t *enable);
int32_t custom_poe_portDetectMode_set(poe_portmask_t ports, int32_t *poeDectMode);
int32_t custom_poe_portDetectMode_get(poe_portmask_t ports, int32_t *poeDectMode);
int32_t custom_poe_portPriority_set(poe_portmask_t ports, int32_t *poePri);
int32_t custom_poe_portPriority_get(poe_portmask_t ports, int32_t *poePri);
int32_t custom_poe_portLimitMode_set(poe_portmask_t ports, int32_t *portLimitMode);
int32_t custom_poe_portLimitMode_get(poe_portmask_t ports, int32_t *portLimitMode);
/* Costs up to five exchanges per group of four ports, four unit queries and then one write: 12
   groups make 60. */
int32_t custom_poe_portPowerLimit_set(poe_portmask_t ports, int32_t *portMaxPowerValue);
int32_t custom_poe_portPowerLimit_get(poe_portmask_t ports, int32_t *portMaxPowerValue);
int32_t custom_poe_portPowerMode_set(poe_portmask_t ports, int32_t *poePowerMode);
int32_t custom_poe_portPowerMode_get(poe_portmask_t ports, int32_t *poePowerMode);
/* The longest operation: three queries per port make 144 exchanges on 48 ports, or 2304 frames if
   each takes all 16 tries. */
int32_t custom_poe_portL2Data_get(poe_portmask_t ports, poe_portL2Data_t *poePortL2Data);
/* Has no slot in poe_mapper_ops_t, unlike its getter, so the table does not offer it. */
int32_t custom_poe_portL2Data_set(poe_portmask_t ports, poe_portL2Data_t *poePortL2Data);
int32_t custom_poe_portReset_set(poe_portmask_t ports);
int32_t custom_poe_portPower_get(poe_portmask_t ports, poe_portPower_t *poePortPower);
int32_t custom_poe_portStatus_get(poe_portmask_t ports, poe_portStatus_t *poePortStatus);
/* Polls every group of four, so entries of unselected ports below g_maxPoePort may change too. */
int32_t custom_poe_portStatusState_get(poe_portmask_t ports,
                                       poe_portStatusState_t *poePortStatusState);
int32_t custom_poe_portStats_get(poe_portmask_t ports, poe_portStats_t *poePortStats);
/* Reads the current setting before writing, hence up to two exchanges. */
int32_t custom_poe_portLedEnable_set(uint32_t poeLedEnable);
int32_t custom_poe_portDisconnectType_set(poe_portmask_t ports, int32_t *disconnectType);
int32_t custom_poe_portDisconnectType_get(poe_portmask_t ports, int32_t *disconnectType);
int32_t custom_poe_kelo_systemLedAction_set(uint32_t poeLedAction);
int32_t custom_poe_kelo_portLedMode_set(poe_portmask_t ports, uint32_t poeLedAction);
/* respData needs room for a whole frame of POE_MCU_FRAME_LEN bytes; respLen must not come back
   larger than that. */
int32_t custom_poe_dbg_raw_set(uint8_t *reqData, uint32_t *reqLen, uint8_t *respData,
                               uint32_t *respLen);

#ifdef __cplusplus
}
#endif

#endif /* POE_OPS_H */
