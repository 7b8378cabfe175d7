// Round trips on the virtual bus: an expedited SDO upload and download against a minimal
// responder, next to a raw frame exchange over the same path (caller -> bus -> responder thread
// -> bus -> network receive thread -> caller), so the ratio shows what the SDO client adds.

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "bench.h"

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/sdo_protocol.h"

namespace bench {

namespace {

constexpr int kRounds = 3000;
constexpr int kNode = 5;

/// Answers SDO requests for node 5 at once and echoes raw frames on 0x123 as 0x124.
class Responder {
 public:
  explicit Responder(const std::shared_ptr<can::VirtualBus>& bus) : bus_(bus->attach()) {
    thread_ = std::thread([this] {
      using namespace canopen;
      using namespace can;
      while (const auto f = bus_->receive()) {
        if (f->id == 0x123) {
          CanFrame echo = *f;
          echo.id = 0x124;
          bus_->send(echo);
        } else if (f->id == sdo::kRxBase + kNode) {
          const std::uint8_t cs = sdo::commandSpecifier(*f);
          const std::uint8_t value[4] = {0x37, 0x06, 0, 0};
          if (cs == sdo::kCcsInitiateUpload) {
            bus_->send(sdo::makeFrame(sdo::kTxBase + kNode, 0x4B, sdo::frameIndex(*f),
                                      sdo::frameSubIndex(*f), value));
          } else if (cs == sdo::kCcsInitiateDownload) {
            bus_->send(sdo::makeFrame(sdo::kTxBase + kNode, 0x60, sdo::frameIndex(*f),
                                      sdo::frameSubIndex(*f)));
          }
        } else if (f->id > sdo::kRxBase && f->id <= sdo::kRxBase + 127) {
          // probe requests to absent nodes: silence, as on a real bus
        }
      }
    });
  }
  ~Responder() {
    bus_->close();
    thread_.join();
  }

 private:
  std::unique_ptr<can::Bus> bus_;
  std::thread thread_;
};

}  // namespace

int runSdo() {
  using Clock = std::chrono::steady_clock;
  const auto bus = can::VirtualBus::create();
  Responder responder(bus);
  canopen::Network network;
  network.connect(bus->attach());

  std::mutex mutex;
  std::condition_variable echoed;
  int echoes = 0;
  network.addListener([&](const can::CanFrame& f) {
    if (f.id != 0x124) return;
    {
      const std::scoped_lock lock(mutex);
      ++echoes;
    }
    echoed.notify_one();
  });

  std::vector<double> upload, download, raw;
  const std::uint8_t word[2] = {0x2F, 0x00};
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    network.upload(kNode, {0x6041, 0, "StatusWord"});
    upload.push_back(microsecondsSince(start));

    start = Clock::now();
    network.download(kNode, {0x6040, 0, "ControlWord"}, word);
    download.push_back(microsecondsSince(start));

    start = Clock::now();
    network.sendMessage(0x123, word);
    {
      std::unique_lock lock(mutex);
      echoed.wait(lock, [&] { return echoes == i + 1; });
    }
    raw.push_back(microsecondsSince(start));
  }

  const auto up = summarize(upload);
  const auto down = summarize(download);
  const auto rawSummary = summarize(raw);
  print("sdo_upload_median_us", up.median);
  print("sdo_upload_p99_us", up.p99);
  print("sdo_download_median_us", down.median);
  print("sdo_download_p99_us", down.p99);
  print("raw_exchange_median_us", rawSummary.median);
  print("raw_exchange_p99_us", rawSummary.p99);
  print("sdo_upload_vs_raw", up.median / rawSummary.median);
  print("sdo_download_vs_raw", down.median / rawSummary.median);

  std::vector<double> probes;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    network.probe();
    probes.push_back(microsecondsSince(start) / 1000.0);
  }
  print("probe_127_ms", summarize(probes).median);
  network.close();
  return 0;
}

}  // namespace bench
