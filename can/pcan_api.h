#pragma once

// The part of PEAK's PCAN-Basic C API that the PCAN bus uses, declared from the public API
// documentation. The library is loaded at run time, so these prototypes only give the types of
// the function pointers; nothing links against them.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#define VORNFADER_PCAN_CALL __stdcall
#else
#define VORNFADER_PCAN_CALL
#endif

namespace can::pcan {

using TPCANHandle = std::uint16_t;
using TPCANStatus = std::uint32_t;
using TPCANParameter = std::uint8_t;
using TPCANBaudrate = std::uint16_t;
using TPCANType = std::uint8_t;
using TPCANMessageType = std::uint8_t;

struct TPCANMsg {
  std::uint32_t ID;
  TPCANMessageType MSGTYPE;
  std::uint8_t LEN;
  std::uint8_t DATA[8];
};
static_assert(sizeof(TPCANMsg) == 16);

struct TPCANTimestamp {
  std::uint32_t millis;
  std::uint16_t millis_overflow;
  std::uint16_t micros;
};

/// The handle that names no channel: library-wide parameters such as PCAN_API_VERSION.
inline constexpr TPCANHandle PCAN_NONEBUS = 0x00;
// Channel handles of PCAN-USB: 1 to 8 are 0x51..0x58, 9 to 16 are 0x509..0x510.
inline constexpr TPCANHandle PCAN_USBBUS1 = 0x51;
inline constexpr TPCANHandle PCAN_USBBUS9 = 0x509;

// BTR0/BTR1 codes of the standard bit rates.
inline constexpr TPCANBaudrate PCAN_BAUD_1M = 0x0014;
inline constexpr TPCANBaudrate PCAN_BAUD_800K = 0x0016;
inline constexpr TPCANBaudrate PCAN_BAUD_500K = 0x001C;
inline constexpr TPCANBaudrate PCAN_BAUD_250K = 0x011C;
inline constexpr TPCANBaudrate PCAN_BAUD_125K = 0x031C;
inline constexpr TPCANBaudrate PCAN_BAUD_100K = 0x432F;
inline constexpr TPCANBaudrate PCAN_BAUD_50K = 0x472F;
inline constexpr TPCANBaudrate PCAN_BAUD_20K = 0x532F;
inline constexpr TPCANBaudrate PCAN_BAUD_10K = 0x672F;

inline constexpr TPCANMessageType PCAN_MESSAGE_STANDARD = 0x00;
inline constexpr TPCANMessageType PCAN_MESSAGE_RTR = 0x01;
inline constexpr TPCANMessageType PCAN_MESSAGE_EXTENDED = 0x02;
inline constexpr TPCANMessageType PCAN_MESSAGE_FD = 0x04;
inline constexpr TPCANMessageType PCAN_MESSAGE_ERRFRAME = 0x40;
inline constexpr TPCANMessageType PCAN_MESSAGE_STATUS = 0x80;

using TPCANMode = std::uint8_t;
inline constexpr TPCANMode PCAN_MODE_STANDARD = PCAN_MESSAGE_STANDARD;
inline constexpr TPCANMode PCAN_MODE_EXTENDED = PCAN_MESSAGE_EXTENDED;

// Parameters of CAN_GetValue and CAN_SetValue.
inline constexpr TPCANParameter PCAN_DEVICE_ID = 0x01;
/// Linux and macOS: CAN_GetValue gives a file descriptor that is readable while frames wait, and
/// CAN_SetValue with 0 gives it up. Windows: CAN_SetValue takes an event HANDLE (4 bytes in 32-bit
/// programs, 8 in 64-bit ones) that the driver sets when frames arrive, and nullptr takes it back.
inline constexpr TPCANParameter PCAN_RECEIVE_EVENT = 0x03;
inline constexpr TPCANParameter PCAN_MESSAGE_FILTER = 0x04;
/// On PCAN_NONEBUS: the library's version, as text.
inline constexpr TPCANParameter PCAN_API_VERSION = 0x05;
inline constexpr TPCANParameter PCAN_LISTEN_ONLY = 0x08;
inline constexpr TPCANParameter PCAN_CHANNEL_CONDITION = 0x0D;
inline constexpr TPCANParameter PCAN_ALLOW_STATUS_FRAMES = 0x1E;
inline constexpr TPCANParameter PCAN_ALLOW_RTR_FRAMES = 0x1F;
inline constexpr TPCANParameter PCAN_ALLOW_ERROR_FRAMES = 0x20;

inline constexpr std::uint32_t PCAN_PARAMETER_OFF = 0x00;
inline constexpr std::uint32_t PCAN_PARAMETER_ON = 0x01;
inline constexpr std::uint32_t PCAN_FILTER_CLOSE = 0x00;
inline constexpr std::uint32_t PCAN_FILTER_OPEN = 0x01;
inline constexpr std::uint32_t PCAN_FILTER_CUSTOM = 0x02;
inline constexpr std::uint32_t PCAN_CHANNEL_UNAVAILABLE = 0x00;
inline constexpr std::uint32_t PCAN_CHANNEL_AVAILABLE = 0x01;
inline constexpr std::uint32_t PCAN_CHANNEL_OCCUPIED = 0x02;

/// Version texts are at most this long, terminator included.
inline constexpr std::size_t kVersionTextSize = 256;

// An error frame (PCAN_MESSAGE_ERRFRAME) tells the kind of error in ID, the direction in DATA[0]
// (0: while sending), the controller's error code in DATA[1] and the receive and transmit error
// counters in DATA[2] and DATA[3]. A status message (PCAN_MESSAGE_STATUS) holds a status code in
// DATA[0..3], most significant byte first.
inline constexpr std::uint32_t kErrorFrameBit = 0x1;
inline constexpr std::uint32_t kErrorFrameForm = 0x2;
inline constexpr std::uint32_t kErrorFrameStuff = 0x4;
inline constexpr std::uint32_t kErrorFrameOther = 0x8;

// Status codes. Most are flags that may come together; the bus-state ones (PCAN_ERROR_ANYBUSERR)
// only tell the bus state and may come with any other. The handle errors are not flags but values
// under the mask PCAN_ERROR_ILLHANDLE: PCAN_ERROR_HWINUSE and PCAN_ERROR_NETINUSE, whose bits lie
// under it too, are conditions of their own.
inline constexpr TPCANStatus PCAN_ERROR_OK = 0x00000;
inline constexpr TPCANStatus PCAN_ERROR_XMTFULL = 0x00001;
inline constexpr TPCANStatus PCAN_ERROR_OVERRUN = 0x00002;
inline constexpr TPCANStatus PCAN_ERROR_BUSLIGHT = 0x00004;
inline constexpr TPCANStatus PCAN_ERROR_BUSHEAVY = 0x00008;
inline constexpr TPCANStatus PCAN_ERROR_BUSOFF = 0x00010;
inline constexpr TPCANStatus PCAN_ERROR_QRCVEMPTY = 0x00020;
inline constexpr TPCANStatus PCAN_ERROR_QOVERRUN = 0x00040;
inline constexpr TPCANStatus PCAN_ERROR_QXMTFULL = 0x00080;
inline constexpr TPCANStatus PCAN_ERROR_REGTEST = 0x00100;
inline constexpr TPCANStatus PCAN_ERROR_NODRIVER = 0x00200;
inline constexpr TPCANStatus PCAN_ERROR_HWINUSE = 0x00400;
inline constexpr TPCANStatus PCAN_ERROR_NETINUSE = 0x00800;
inline constexpr TPCANStatus PCAN_ERROR_ILLHW = 0x01400;
inline constexpr TPCANStatus PCAN_ERROR_ILLNET = 0x01800;
inline constexpr TPCANStatus PCAN_ERROR_ILLCLIENT = 0x01C00;
inline constexpr TPCANStatus PCAN_ERROR_RESOURCE = 0x02000;
inline constexpr TPCANStatus PCAN_ERROR_ILLPARAMTYPE = 0x04000;
inline constexpr TPCANStatus PCAN_ERROR_ILLPARAMVAL = 0x08000;
inline constexpr TPCANStatus PCAN_ERROR_UNKNOWN = 0x10000;
inline constexpr TPCANStatus PCAN_ERROR_ILLDATA = 0x20000;
inline constexpr TPCANStatus PCAN_ERROR_BUSPASSIVE = 0x40000;
inline constexpr TPCANStatus PCAN_ERROR_ILLMODE = 0x80000;
inline constexpr TPCANStatus PCAN_ERROR_CAUTION = 0x2000000;
inline constexpr TPCANStatus PCAN_ERROR_INITIALIZE = 0x4000000;
inline constexpr TPCANStatus PCAN_ERROR_ILLOPERATION = 0x8000000;
inline constexpr TPCANStatus PCAN_ERROR_BUSWARNING = PCAN_ERROR_BUSHEAVY;
inline constexpr TPCANStatus PCAN_ERROR_ANYBUSERR = PCAN_ERROR_BUSWARNING | PCAN_ERROR_BUSLIGHT |
                                                    PCAN_ERROR_BUSHEAVY | PCAN_ERROR_BUSOFF |
                                                    PCAN_ERROR_BUSPASSIVE;
inline constexpr TPCANStatus PCAN_ERROR_ILLHANDLE = 0x01C00;

/// CAN_GetErrorText writes at most this many characters, terminator included.
inline constexpr std::size_t kErrorTextSize = 256;
/// Language 0: the system's.
inline constexpr std::uint16_t kNeutralLanguage = 0x00;

}  // namespace can::pcan

extern "C" {
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_Initialize(can::pcan::TPCANHandle Channel,
                                                          can::pcan::TPCANBaudrate Btr0Btr1,
                                                          can::pcan::TPCANType HwType,
                                                          std::uint32_t IOPort,
                                                          std::uint16_t Interrupt);
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_Uninitialize(can::pcan::TPCANHandle Channel);
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_Read(can::pcan::TPCANHandle Channel,
                                                    can::pcan::TPCANMsg* MessageBuffer,
                                                    can::pcan::TPCANTimestamp* TimestampBuffer);
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_Write(can::pcan::TPCANHandle Channel,
                                                     can::pcan::TPCANMsg* MessageBuffer);
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_GetValue(can::pcan::TPCANHandle Channel,
                                                        can::pcan::TPCANParameter Parameter,
                                                        void* Buffer, std::uint32_t BufferLength);
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_SetValue(can::pcan::TPCANHandle Channel,
                                                        can::pcan::TPCANParameter Parameter,
                                                        void* Buffer, std::uint32_t BufferLength);
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_GetErrorText(can::pcan::TPCANStatus Error,
                                                            std::uint16_t Language, char* Buffer);

// Functions the bus does not call; declared so that the stand-ins define them with the same types.
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_GetStatus(can::pcan::TPCANHandle Channel);
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_Reset(can::pcan::TPCANHandle Channel);
can::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_FilterMessages(can::pcan::TPCANHandle Channel,
                                                              std::uint32_t FromID,
                                                              std::uint32_t ToID,
                                                              can::pcan::TPCANMode Mode);
}

/// Every function the bus resolves, in one list: X(name) for each.
#define VORNFADER_PCAN_FUNCTIONS(X) \
  X(CAN_Initialize)                 \
  X(CAN_Uninitialize)               \
  X(CAN_Read)                       \
  X(CAN_Write)                      \
  X(CAN_GetValue)                   \
  X(CAN_SetValue)                   \
  X(CAN_GetErrorText)
