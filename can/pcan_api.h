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

namespace canopen::pcan {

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

/// Linux and macOS: CAN_GetValue gives a file descriptor that is readable while frames wait.
/// Windows: CAN_SetValue takes an event HANDLE that the driver sets when frames arrive.
inline constexpr TPCANParameter PCAN_RECEIVE_EVENT = 0x03;

// Status codes; the bus-state ones are flags that may come together.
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

/// CAN_GetErrorText writes at most this many characters, terminator included.
inline constexpr std::size_t kErrorTextSize = 256;
/// Language 0: the system's.
inline constexpr std::uint16_t kNeutralLanguage = 0x00;

}  // namespace canopen::pcan

extern "C" {
canopen::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_Initialize(canopen::pcan::TPCANHandle Channel,
                                                              canopen::pcan::TPCANBaudrate Btr0Btr1,
                                                              canopen::pcan::TPCANType HwType,
                                                              std::uint32_t IOPort,
                                                              std::uint16_t Interrupt);
canopen::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_Uninitialize(canopen::pcan::TPCANHandle Channel);
canopen::pcan::TPCANStatus VORNFADER_PCAN_CALL
CAN_Read(canopen::pcan::TPCANHandle Channel, canopen::pcan::TPCANMsg* MessageBuffer,
         canopen::pcan::TPCANTimestamp* TimestampBuffer);
canopen::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_Write(canopen::pcan::TPCANHandle Channel,
                                                         canopen::pcan::TPCANMsg* MessageBuffer);
canopen::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_GetValue(canopen::pcan::TPCANHandle Channel,
                                                            canopen::pcan::TPCANParameter Parameter,
                                                            void* Buffer,
                                                            std::uint32_t BufferLength);
canopen::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_SetValue(canopen::pcan::TPCANHandle Channel,
                                                            canopen::pcan::TPCANParameter Parameter,
                                                            void* Buffer,
                                                            std::uint32_t BufferLength);
canopen::pcan::TPCANStatus VORNFADER_PCAN_CALL CAN_GetErrorText(canopen::pcan::TPCANStatus Error,
                                                                std::uint16_t Language,
                                                                char* Buffer);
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
