// Controller status: firmware version, MCU type and status bits from one
// status query, with the decoded system status written out in words.
#include "driver/globals.h"
#include "driver/log.h"
#include "mcu/commands.h"
#include "mcu/exchange.h"
#include "poe/poe_ops.h"
#include "system/codes.h"
#include "system/status_read.h"
#include "driver/core.h"

namespace poe::sys {
namespace {

// operStatus values.
constexpr uint32_t kStatusAnswered = 0;
constexpr uint32_t kStatusBootRom = 1;
constexpr uint32_t kStatusNoAnswer = 2;
// fwVersion.ext[1] is not reported by the controller.
constexpr uint8_t kExtVersionTail = 6;

// System mode bit, byte 2: clear = semiautomatic.
constexpr uint8_t kModeAutomatic = 0x02;
// System status bits, byte 9.
constexpr uint8_t kConfigDirty = 0x01;
constexpr uint8_t kResetSinceQuery = 0x02;
constexpr uint8_t kDisablePinOrPortMap = 0x04; // the one bit kept in infoBitmap

struct McuTypeRow {
    uint8_t code;
    const char *name;
};
constexpr McuTypeRow kMcuTypes[] = {
    {0, "ST Micro ST32F100"},
    {1, "Nuvoton M0516"},
    {5, "Nuvoton M0518"},
    {6, "Nuvoton NUC029ZPoE"},
};

int high_nibble(uint8_t b)
{
    return b >> 4;
}
int low_nibble(uint8_t b)
{
    return b & 0x0F;
}

void fill_version(poe_status_t &st, const poe_mcu_frame_t &reply)
{
    st.fwVersion.major = static_cast<uint16_t>(high_nibble(byte_at(reply, 7)));
    st.fwVersion.minor = static_cast<uint16_t>(low_nibble(byte_at(reply, 7)));
    st.fwVersion.ext[0] = byte_at(reply, 10);
    st.fwVersion.ext[1] = kExtVersionTail;
    st.mcuType = byte_at(reply, 8);
}

// The decoded status in words: detail lines, written only with dumps on.
void log_system_status(const poe_mcu_frame_t &reply)
{
    const uint8_t mode = byte_at(reply, 2);
    const uint8_t version = byte_at(reply, 7);
    const uint8_t bits = byte_at(reply, 9);
    const uint8_t ext = byte_at(reply, 10);
    if ((mode & kModeAutomatic) == 0) {
        POE_DBG(POE_GATE_DETAIL, "System Mode: Semiautomatic");
    }
    POE_DBG(POE_GATE_DETAIL,
            "Max Ports: %d, Device Id 0x%x, Sw Ver Major Num: %d, Minor Num: %d, \r\n",
            static_cast<int>(byte_at(reply, 3)), static_cast<unsigned>(be16(reply, 5)),
            high_nibble(version), low_nibble(version));
    for (const McuTypeRow &row : kMcuTypes) {
        if (row.code == byte_at(reply, 8)) {
            POE_DBG(POE_GATE_DETAIL, "Mcu Type: %s Microcontroller \r\n", row.name);
        }
    }
    if ((bits & kConfigDirty) != 0) {
        POE_DBG(POE_GATE_DETAIL, "system status: Configuration is dirty, ");
    } else {
        POE_DBG(POE_GATE_DETAIL, "system status:  Configuration is saved, ");
    }
    if ((bits & kResetSinceQuery) == 0) {
        POE_DBG(POE_GATE_DETAIL, "No system reset from the previous system query command, ");
    }
    if ((bits & kDisablePinOrPortMap) == 0) {
        POE_DBG(POE_GATE_DETAIL, "Global Disable Pin is deasserted, ");
        POE_DBG(POE_GATE_DETAIL,
                "Port map is not present (no port mapping in the MCU data flash).\r\n");
    }
    POE_DBG(POE_GATE_DETAIL, "extended version information Release Num:%d, Build Num: %d\r\n",
            high_nibble(ext), low_nibble(ext));
}

// The first result line of either answer, in that answer's wording: the
// operStatus and the version.
void log_version(const char *tagged_line, const poe_status_t &st)
{
    poe_log_gated(POE_GATE_RESULT, tagged_line, static_cast<int>(st.operStatus), st.fwVersion.major,
                  st.fwVersion.minor, st.fwVersion.ext[0], st.fwVersion.ext[1]);
}

void decode_answer(poe_status_t &st, const poe_mcu_frame_t &reply, poe::StatusExtras &seen)
{
    seen.version_read = true;
    seen.system_read = true;
    seen.system_mode = byte_at(reply, 2);
    seen.max_ports = byte_at(reply, 3);
    seen.device_id = be16(reply, 5);
    seen.status_bits = byte_at(reply, 9);
    st.operStatus = kStatusAnswered;
    fill_version(st, reply);
    st.reserved = byte_at(reply, 4);
    st.infoBitmap = static_cast<uint16_t>(byte_at(reply, 9) & kDisablePinOrPortMap);
    if (dumps_on()) {
        log_system_status(reply);
    }
    log_version(
        POE_TAGGED("Customized PoE Stauts Get. poeStatus operStatus = %d, fwVersion.major = "
                   "%d, fwVersion.minor = %d, fwVersion.ext[0] = %d, fwVersion.ext[1] = "
                   "%d\r\n"),
        st);
    POE_DBG(POE_GATE_RESULT,
            "Customized PoE Stauts Get. poeStatus mcuType = %d, poeStatus->reserved =%d, "
            "infoBitmap = %d\r\n",
            st.mcuType, st.reserved, st.infoBitmap);
}

// The boot ROM's answer has the version and MCU type where the firmware has
// them, and its reserved byte in byte 9; it carries no status bits.
void decode_boot_rom_answer(poe_status_t &st, const poe_mcu_frame_t &reply, poe::StatusExtras &seen)
{
    seen.version_read = true;
    st.operStatus = kStatusBootRom;
    fill_version(st, reply);
    st.reserved = byte_at(reply, 9);
    log_version(POE_TAGGED("Customized PoE Stauts Get. Running from BOOTROM operStatus = %d, "
                           "fwVersion.major = %d, fwVersion.minor = %d, fwVersion.ext[0] = %d, "
                           "fwVersion.ext[1] = %d\r\n"),
                st);
    POE_DBG(POE_GATE_RESULT,
            "Customized PoE Stauts Get. Running from BOOTROM mcuType = %d, "
            "poeStatus->reserved =%d\r\n",
            st.mcuType, st.reserved);
}

} // namespace
} // namespace poe::sys

using namespace poe::sys;

int32_t poe::read_controller_status(poe_status_t *poeStatus, StatusExtras *extras)
{
    StatusExtras seen = {};
    if (poe::refuse_null(poeStatus,
                         POE_TAGGED("Customized PoE status get, poeStatus is NULL \r\n"))) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    poe_mcu_frame_t reply = {};
    const int32_t rc = poe::mcu_status_exchange(&reply, g_powerMgtSeqNum);
    if (rc != 0) {
        // Only operStatus tells of the failure; the rest keeps its content.
        poeStatus->operStatus = kStatusNoAnswer;
    } else if (poe::byte_at(reply, 0) == poe::kBootRomReply) {
        decode_boot_rom_answer(*poeStatus, reply, seen);
    } else {
        decode_answer(*poeStatus, reply, seen);
    }
    POE_DBG(POE_GATE_RESULT, "Customized PoE Stauts Get. ret = %d\r\n", rc);
    if (extras != nullptr) {
        *extras = seen;
    }
    return rc;
}

extern "C" int32_t custom_poe_status_get(poe_status_t *poeStatus)
{
    return poe::read_controller_status(poeStatus, nullptr);
}
