// The ASPI interface that Mavrek speaks to its drive library (wnaspi32.so / wnaspi32.dll).
//
// Written from the published field lists: two C entry points and byte-packed request blocks
// whose pointer fields have the platform's width. Any library that speaks this layout can sit
// next to the program: the SG_IO layer, the drive emulator, or a third-party one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aspi {

// Request codes.
inline constexpr std::uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr std::uint8_t SC_GET_DEV_TYPE = 0x01;
inline constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr std::uint8_t SC_ABORT_SRB = 0x03;

// Request statuses.
inline constexpr std::uint8_t SS_PENDING = 0x00;
inline constexpr std::uint8_t SS_COMP = 0x01;
inline constexpr std::uint8_t SS_ABORTED = 0x02;
inline constexpr std::uint8_t SS_ERR = 0x04;
inline constexpr std::uint8_t SS_INVALID_CMD = 0x80;
inline constexpr std::uint8_t SS_INVALID_HA = 0x81;
inline constexpr std::uint8_t SS_NO_DEVICE = 0x82;

// Host adapter statuses (SRB_HaStat).
inline constexpr std::uint8_t HASTAT_OK = 0x00;
inline constexpr std::uint8_t HASTAT_TIMEOUT = 0x09;
inline constexpr std::uint8_t HASTAT_COMMAND_TIMEOUT = 0x0B;
inline constexpr std::uint8_t HASTAT_MESSAGE_REJECT = 0x0D;
inline constexpr std::uint8_t HASTAT_BUS_RESET = 0x0E;
inline constexpr std::uint8_t HASTAT_PARITY_ERROR = 0x0F;
inline constexpr std::uint8_t HASTAT_REQUEST_SENSE_FAILED = 0x10;
inline constexpr std::uint8_t HASTAT_SEL_TO = 0x11;
inline constexpr std::uint8_t HASTAT_DO_DU = 0x12;  // data overrun or underrun
inline constexpr std::uint8_t HASTAT_BUS_FREE = 0x13;
inline constexpr std::uint8_t HASTAT_PHASE_ERR = 0x14;

// Target status (SRB_TargStat) of a command that ended with sense data.
inline constexpr std::uint8_t STATUS_CHKCOND = 0x02;

// Flags of SRB_ExecSCSICmd: how the caller learns of the completion (polling SRB_Status when
// neither notification flag is set), whether SRB_BufLen comes back as the residual count, and
// the data direction.
inline constexpr std::uint8_t SRB_POSTING = 0x01;                // SRB_PostProc is a routine to call
inline constexpr std::uint8_t SRB_ENABLE_RESIDUAL_COUNT = 0x04;  // the adapter inquiry says whether it is offered
inline constexpr std::uint8_t SRB_DIR_IN = 0x08;
inline constexpr std::uint8_t SRB_DIR_OUT = 0x10;
inline constexpr std::uint8_t SRB_EVENT_NOTIFY = 0x40;  // SRB_PostProc is an event to set

// The post routine of a request sent with SRB_POSTING; it gets the request.
using PostRoutine = void (*)(void* request);

// Peripheral device type of a CD/DVD device.
inline constexpr std::uint8_t DTYPE_CDROM = 0x05;

inline constexpr std::size_t kSenseAreaSize = 20;  // 18 requested + 2 spare bytes
inline constexpr std::size_t kCdbSize = 16;

#pragma pack(push, 1)

struct SRB_Header {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t HA_Count;
    std::uint8_t HA_SCSI_ID;
    std::uint8_t HA_ManagerId[16];
    std::uint8_t HA_Identifier[16];
    std::uint8_t HA_Unique[16];  // byte 3: the number of targets the adapter reports
    std::uint16_t HA_Rsvd1;
};

struct SRB_GDEVBlock {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint8_t SRB_DeviceType;
    std::uint8_t SRB_Rsvd1;
};

struct SRB_ExecSCSICmd {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint16_t SRB_Rsvd1;
    std::uint32_t SRB_BufLen;
    std::uint8_t* SRB_BufPointer;
    std::uint8_t SRB_SenseLen;
    std::uint8_t SRB_CDBLen;
    std::uint8_t SRB_HaStat;
    std::uint8_t SRB_TargStat;
    void* SRB_PostProc;
    void* SRB_Rsvd2;
    std::uint8_t SRB_Rsvd3[16];
    std::uint8_t CDBByte[kCdbSize];
    std::uint8_t SenseArea[kSenseAreaSize];
};

struct SRB_Abort {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    void* SRB_ToAbort;
};

#pragma pack(pop)

// The library's two entry points.
using GetASPI32SupportInfoFn = std::uint32_t (*)();
using SendASPI32CommandFn = std::uint32_t (*)(void* request);

inline constexpr const char* kSupportInfoName = "GetASPI32SupportInfo";
inline constexpr const char* kSendCommandName = "SendASPI32Command";

// GetASPI32SupportInfo packs the adapter count in bits 0-7 and the status in bits 8-15.
constexpr std::uint32_t PackSupportInfo(std::uint8_t adapterCount, std::uint8_t status) {
    return static_cast<std::uint32_t>(status) << 8 | adapterCount;
}

// Reads the status byte of a request that another thread may complete.
inline std::uint8_t LoadStatus(const void* request) {
    return __atomic_load_n(static_cast<const std::uint8_t*>(request) + 1, __ATOMIC_ACQUIRE);
}

// Writes the status byte last, after the data and sense bytes, so that a poller sees them.
inline void StoreStatus(void* request, std::uint8_t status) {
    __atomic_store_n(static_cast<std::uint8_t*>(request) + 1, status, __ATOMIC_RELEASE);
}

// The layout checks: field order and sizes as published, pointers at the platform's width.
static_assert(sizeof(SRB_Header) == 8);
static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8);
static_assert(offsetof(SRB_HAInquiry, HA_Unique) == 42);
static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 16 + sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 20 + sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Rsvd3) == 20 + 3 * sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 36 + 3 * sizeof(void*));
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 52 + 3 * sizeof(void*));
static_assert(sizeof(SRB_ExecSCSICmd) == 72 + 3 * sizeof(void*));
static_assert(sizeof(void*) != 8 || sizeof(SRB_ExecSCSICmd) == 96);
static_assert(offsetof(SRB_Abort, SRB_ToAbort) == 8);

}  // namespace aspi
