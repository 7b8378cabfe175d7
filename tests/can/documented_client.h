/*
 * The constructor looks up each entry point by name in a dlopen handle and stores it as a pointer
 * typed after the PCAN-Basic declaration. run() then takes PCAN_USBBUS1 through a full session in
 * a fixed order, checking every return code with gtest. A failed lookup records a fatal failure
 * and leaves that one pointer null, so run() belongs only after a constructor that reported none.
 * The channel must be free when run() starts, and it is free again when run() ends.
 */
#pragma once

// A PCAN-Basic client that follows PEAK's documentation from its first call to its last, for
// checking that a stand-in answers as the library does: the version, the channel's condition,
// initialisation, error frames, the settings, the filter, the receive event, remote and 29-bit
// frames, a request and its answer with timestamps, the error text, the reset, and the close.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "can/pcan_api.h"

namespace can::pcan {

struct DocumentedClient {
  explicit DocumentedClient(void* library) {
    resolve(library, initialize, "CAN_Initialize");
    resolve(library, uninitialize, "CAN_Uninitialize");
    resolve(library, read, "CAN_Read");
    resolve(library, write, "CAN_Write");
    resolve(library, getValue, "CAN_GetValue");
    resolve(library, setValue, "CAN_SetValue");
    resolve(library, getErrorText, "CAN_GetErrorText");
    resolve(library, getStatus, "CAN_GetStatus");
    resolve(library, reset, "CAN_Reset");
    resolve(library, filterMessages, "CAN_FilterMessages");
  }

  // ASSERT_NE returns from resolve alone, not from the constructor, so the later names are still
  // looked up after one is missing.
  template <typename Function>
  static void resolve(void* library, Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    ASSERT_NE(function, nullptr) << name;
  }

  // 0xFFFFFFFF is preloaded, so a call that fails without writing shows that value rather than a
  // chance match with 0; the unary + prints the parameter as a number.
  std::uint32_t number(TPCANHandle channel, TPCANParameter parameter) const {
    std::uint32_t value = 0xFFFFFFFF;
    EXPECT_EQ(getValue(channel, parameter, &value, sizeof value), PCAN_ERROR_OK) << +parameter;
    return value;
  }

  /// Sends `request` and reads until a message with `answerId` comes.
  void run(const TPCANMsg& request, std::uint32_t answerId) const {
    const TPCANHandle channel = PCAN_USBBUS1;
    char version[kVersionTextSize] = {};
    // The API version is asked of PCAN_NONEBUS, since it belongs to the library and not to a
    // channel; it must come back as a non-empty string.
    ASSERT_EQ(getValue(PCAN_NONEBUS, PCAN_API_VERSION, version, sizeof version), PCAN_ERROR_OK);
    EXPECT_GT(std::strlen(version), 0u);
    // The condition must go from available to occupied across CAN_Initialize, and back to
    // available after CAN_Uninitialize at the end.
    EXPECT_EQ(number(channel, PCAN_CHANNEL_CONDITION), PCAN_CHANNEL_AVAILABLE);

    ASSERT_EQ(initialize(channel, PCAN_BAUD_1M, 0, 0, 0), PCAN_ERROR_OK);
    EXPECT_EQ(number(channel, PCAN_CHANNEL_CONDITION), PCAN_CHANNEL_OCCUPIED);
    std::uint32_t on = PCAN_PARAMETER_ON;
    std::uint32_t off = PCAN_PARAMETER_OFF;
    EXPECT_EQ(setValue(channel, PCAN_ALLOW_ERROR_FRAMES, &on, sizeof on), PCAN_ERROR_OK);
    EXPECT_EQ(number(channel, PCAN_ALLOW_ERROR_FRAMES), PCAN_PARAMETER_ON);
    EXPECT_EQ(setValue(channel, PCAN_LISTEN_ONLY, &off, sizeof off), PCAN_ERROR_OK);
    EXPECT_EQ(number(channel, PCAN_LISTEN_ONLY), PCAN_PARAMETER_OFF);
    number(channel, PCAN_DEVICE_ID);
    std::uint32_t unused = 0;
    // A parameter number the client never uses must be refused with PCAN_ERROR_ILLPARAMTYPE, not
    // answered.
    EXPECT_EQ(getValue(channel, 0x7E, &unused, sizeof unused), PCAN_ERROR_ILLPARAMTYPE);
    EXPECT_EQ(filterMessages(channel, 0x000, 0x7FF, PCAN_MODE_STANDARD), PCAN_ERROR_OK);
    EXPECT_EQ(number(channel, PCAN_MESSAGE_FILTER), PCAN_FILTER_CUSTOM);
    // The receive event comes back as a file descriptor, which the read loop below polls while the
    // queue is empty.
    int event = -1;
    ASSERT_EQ(getValue(channel, PCAN_RECEIVE_EVENT, &event, sizeof event), PCAN_ERROR_OK);
    EXPECT_EQ(getStatus(channel), PCAN_ERROR_OK);

    // A remote frame and a 29-bit frame must be taken for sending, and a length of 9 refused,
    // before the real request goes out.
    TPCANMsg remote{0x705, PCAN_MESSAGE_RTR, 0, {}};
    EXPECT_EQ(write(channel, &remote), PCAN_ERROR_OK);
    TPCANMsg extended{0x18FF0001, PCAN_MESSAGE_EXTENDED, 2, {1, 2}};
    EXPECT_EQ(write(channel, &extended), PCAN_ERROR_OK);
    TPCANMsg tooLong{0x123, PCAN_MESSAGE_STANDARD, 9, {}};
    EXPECT_EQ(write(channel, &tooLong), PCAN_ERROR_ILLPARAMVAL);
    TPCANMsg sent = request;
    ASSERT_EQ(write(channel, &sent), PCAN_ERROR_OK);

    TPCANMsg answer{};
    TPCANTimestamp stamp{};
    // Reads until the answer's identifier turns up. Each empty read costs one poll of up to 10 ms
    // on the event, and at most 200 such waits (about 2 s) are allowed. Messages with other
    // identifiers are read and passed over without counting as waits, and any status other than OK
    // or an empty queue fails at once.
    for (int waits = 0; answer.ID != answerId && waits < 200;) {
      const TPCANStatus status = read(channel, &answer, &stamp);
      if ((status & PCAN_ERROR_QRCVEMPTY) != 0) {
        pollfd fd{event, POLLIN, 0};
        ::poll(&fd, 1, 10);
        ++waits;
      } else {
        ASSERT_EQ(status, PCAN_ERROR_OK);
      }
    }
    ASSERT_EQ(answer.ID, answerId);
    // The answer's timestamp must have some part that is not zero.
    EXPECT_NE(stamp.millis + stamp.micros + stamp.millis_overflow, 0u) << "a real timestamp";

    char text[kErrorTextSize] = {};
    // The error text for an empty receive queue must come back non-empty.
    EXPECT_EQ(getErrorText(PCAN_ERROR_QRCVEMPTY, 0x09, text), PCAN_ERROR_OK);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_EQ(reset(channel), PCAN_ERROR_OK);
    TPCANMsg none{};
    // After CAN_Reset the receive queue must be empty, so the next read reports
    // PCAN_ERROR_QRCVEMPTY.
    EXPECT_NE(read(channel, &none, &stamp) & PCAN_ERROR_QRCVEMPTY, 0u) << "emptied by the reset";
    int released = 0;
    // Setting the receive event to 0 gives it up before CAN_Uninitialize; after that CAN_GetStatus
    // must report the channel uninitialised.
    EXPECT_EQ(setValue(channel, PCAN_RECEIVE_EVENT, &released, sizeof released), PCAN_ERROR_OK);
    EXPECT_EQ(uninitialize(channel), PCAN_ERROR_OK);
    EXPECT_EQ(getStatus(channel), PCAN_ERROR_INITIALIZE);
    EXPECT_EQ(number(channel, PCAN_CHANNEL_CONDITION), PCAN_CHANNEL_AVAILABLE);
  }

  decltype(&::CAN_Initialize) initialize = nullptr;
  decltype(&::CAN_Uninitialize) uninitialize = nullptr;
  decltype(&::CAN_Read) read = nullptr;
  decltype(&::CAN_Write) write = nullptr;
  decltype(&::CAN_GetValue) getValue = nullptr;
  decltype(&::CAN_SetValue) setValue = nullptr;
  decltype(&::CAN_GetErrorText) getErrorText = nullptr;
  decltype(&::CAN_GetStatus) getStatus = nullptr;
  decltype(&::CAN_Reset) reset = nullptr;
  decltype(&::CAN_FilterMessages) filterMessages = nullptr;
};

}  // namespace can::pcan
