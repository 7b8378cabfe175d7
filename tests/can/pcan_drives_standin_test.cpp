// The PCAN bus end to end against the stand-in library with simulated drives, the fixture that
// the Windows programs run on under Wine: the same probe order, transfers and close as on a bus.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "can/bus.h"
#include "can/errors.h"
#include "can/pcan_api.h"
#include "canopen/network.h"
#include "documented_client.h"

namespace {

using namespace std::chrono_literals;

class PcanDrivesStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VORNFADER_PCAN_LIBRARY", PCAN_DRIVES_STANDIN, 1);
    ::setenv("VORNFADER_STANDIN_DRIVES", "--nodes 12,5,9", 1);
  }
  void TearDown() override {
    ::unsetenv("VORNFADER_PCAN_LIBRARY");
    ::unsetenv("VORNFADER_STANDIN_DRIVES");
  }

  static std::vector<int> answersWithin(canopen::Network& network, std::size_t count,
                                        std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (network.answeringNodes()->size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return network.answeringNodes()->snapshot();
  }
};

TEST_F(PcanDrivesStandin, DrivesAnswerTheProbeInTheirOrderAndServeTransfers) {
  canopen::Network network;
  network.connect("pcan", "PCAN_USBBUS1", 1'000'000);
  network.probe();
  EXPECT_EQ(answersWithin(network, 3, 2s), (std::vector<int>{12, 5, 9}));

  const std::uint8_t target[4] = {0x10, 0x27, 0, 0};
  network.download(5, {0x607A, 0, "TargetPosition"}, target);
  const std::vector<std::uint8_t> back = network.upload(5, {0x607A, 0, "TargetPosition"});
  EXPECT_EQ(back, (std::vector<std::uint8_t>{0x10, 0x27, 0, 0}));

  // Nothing answers for an absent node; close ends the receive wait at once.
  network.setSdoTimeout(100ms);
  EXPECT_THROW(network.upload(7, {0x6041, 0, "StatusWord"}), canopen::Error);
  const auto start = std::chrono::steady_clock::now();
  network.close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(PcanDrivesStandin, OnlyChannelOneHasAnAdapterAndItOpensOnce) {
  canopen::Network first;
  EXPECT_THROW(first.connect("pcan", "PCAN_USBBUS2", 1'000'000), canopen::BusError);
  first.connect("pcan", "PCAN_USBBUS1", 1'000'000);
  canopen::Network second;
  EXPECT_THROW(second.connect("pcan", "PCAN_USBBUS1", 1'000'000), canopen::BusError);
  first.close();
  // Closed channels open again, with the drives powered on afresh.
  second.connect("pcan", "PCAN_USBBUS1", 1'000'000);
  second.probe();
  EXPECT_EQ(answersWithin(second, 3, 2s).size(), 3u);
}

TEST_F(PcanDrivesStandin, TellsBusStatesStatusMessagesAndErrorFramesOnDemand) {
  using namespace canopen::pcan;
  void* const library = dlopen(PCAN_DRIVES_STANDIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto setBusState =
      reinterpret_cast<bool (*)(TPCANStatus)>(dlsym(library, "pcanStandinSetBusState"));
  const auto inject =
      reinterpret_cast<bool (*)(const TPCANMsg*)>(dlsym(library, "pcanStandinInject"));
  const auto uninitialize =
      reinterpret_cast<TPCANStatus (*)(TPCANHandle)>(dlsym(library, "CAN_Uninitialize"));
  ASSERT_TRUE(setBusState && inject && uninitialize);
  EXPECT_FALSE(setBusState(PCAN_ERROR_BUSPASSIVE)) << "no channel open yet";
  {
    const auto bus = canopen::openPcanBus("PCAN_USBBUS1", 1'000'000);
    // Error frames only: the drives' own traffic would come between.
    bus->setReceiveFilter(canopen::ReceiveFilter{{}, true});
    ASSERT_TRUE(setBusState(PCAN_ERROR_BUSPASSIVE));
    EXPECT_EQ(bus->receive(), canopen::makeErrorFrame(
                                  canopen::kErrorClassController,
                                  canopen::kControllerRxPassive | canopen::kControllerTxPassive));
    const TPCANMsg error{kErrorFrameForm, PCAN_MESSAGE_ERRFRAME, 4, {1, 0, 0x80, 0x10}};
    ASSERT_TRUE(inject(&error));
    const auto told = bus->receive();
    ASSERT_TRUE(told && told->error);
    EXPECT_EQ(told->data[2], 0x02) << "a form error, while receiving";
    ASSERT_TRUE(setBusState(PCAN_ERROR_OK));
    EXPECT_EQ(bus->receive(),
              canopen::makeErrorFrame(canopen::kErrorClassController, canopen::kControllerActive));

    // PCAN_NONEBUS releases the open channel, as the library does for every channel.
    EXPECT_EQ(uninitialize(PCAN_NONEBUS), PCAN_ERROR_OK);
    EXPECT_FALSE(setBusState(PCAN_ERROR_BUSLIGHT));
  }
  dlclose(library);
}

TEST_F(PcanDrivesStandin, AnswersADocumentedClientFromItsFirstCallToItsLast) {
  void* const library = dlopen(PCAN_DRIVES_STANDIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  {
    const canopen::pcan::DocumentedClient client(library);
    // An upload of the device type from node 5, answered by its simulated drive.
    client.run({0x605, canopen::pcan::PCAN_MESSAGE_STANDARD, 8, {0x40, 0x00, 0x10, 0x00}}, 0x585);
  }
  dlclose(library);
}

}  // namespace
