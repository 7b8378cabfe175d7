// SDO round trips through the PCAN bus and whatever PCAN-Basic library the platform loads: a
// real adapter with a drive as node 5, or the stand-in library with its simulated drives, so
// the figures of one build can be set beside another's (Linux and Windows, say).
#include <iostream>
#include <string>
#include <thread>

#include "bench.h"
#include "can/can_errors.h"
#include "canopen/network.h"

namespace bench {

namespace {

constexpr int kPcanRounds = 1000;
constexpr int kNode = 5;

}  // namespace

int runSdoOnPcan(std::string_view channelName, std::uint32_t bitrate) {
  using Clock = std::chrono::steady_clock;
  const std::string channel(channelName);
  try {
    canopen::Network network;
    network.connect("pcan", channel, bitrate);
    try {
      network.upload(kNode, dictionary::ObjectAddress{0x1000, 0, "Device type"});
    } catch (const can::Error& e) {
      std::cerr << "vornfader-bench: no drive answers as node " << kNode << " on pcan:" << channel
                << " (" << e.what() << ")" << std::endl;
      return 1;
    }

    std::vector<double> upload, download, probes;
    // Mode 0 holds the drive still whatever the target; 0x607A is TargetPosition.
    const std::uint8_t target[4] = {0, 0, 0, 0};
    for (int i = 0; i < kPcanRounds; ++i) {
      auto start = Clock::now();
      network.upload(kNode, dictionary::ObjectAddress{0x6041, 0, "StatusWord"});
      upload.push_back(microsecondsSince(start));

      start = Clock::now();
      network.download(kNode, dictionary::ObjectAddress{0x607A, 0, "TargetPosition"}, target);
      download.push_back(microsecondsSince(start));
    }
    for (int i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      network.probe();
      probes.push_back(microsecondsSince(start) / 1000.0);
      // The answers of the drives come in before the next probe.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    network.close();

    const auto up = summarize(upload);
    const auto down = summarize(download);
    print("pcan_sdo_upload_median_us", up.median);
    print("pcan_sdo_upload_p99_us", up.p99);
    print("pcan_sdo_download_median_us", down.median);
    print("pcan_sdo_download_p99_us", down.p99);
    print("pcan_probe_127_ms", summarize(probes).median);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vornfader-bench: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace bench
