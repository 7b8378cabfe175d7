#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_frame.h"
#include "canopen/nmt.h"
#include "dictionary/object_dictionary.h"
#include "sim/clock.h"
#include "sim/power_state_machine.h"

namespace sim {

/// One SDO transfer as the drive served it: completed, or aborted by either side.
struct Transfer {
  enum class Direction { Upload, Download };

  std::uint8_t node = 0;
  std::string name;  ///< ParameterName; empty when the dictionary has no such object
  std::uint16_t index = 0;
  std::uint8_t subIndex = 0;
  Direction direction = Direction::Upload;
  std::optional<std::int64_t> value;       ///< integer objects: the value sent or received
  std::vector<std::uint8_t> bytes;         ///< the data sent or received; empty when aborted
  std::optional<std::uint32_t> abortCode;  ///< set when the transfer was aborted
  SimDuration time{};                      ///< drive clock when its first request arrived

  bool isUpload() const { return direction == Direction::Upload; }
  bool isDownload() const { return direction == Direction::Download; }
};

/// "5 download ControlWord (0x6040:00) = 63", "5 upload StatusWord (0x6041:00) aborted 06020000"
std::string toString(const Transfer& transfer);

/// Bit 12 of the statusword (set-point acknowledge, or homing attained in homing mode).
enum class Bit12Fault { None, StuckSet, NeverSet };

/// Misbehaviour on demand, for tests and `vornctl simulate`. Plain settings: take them with
/// faults(), change fields, hand them back with setFaults().
struct FaultSettings {
  /// No answers at all, to SDO or NMT. Clearing it again powers the drive on (power-on state,
  /// boot-up message).
  bool powerLost = false;
  /// Every SDO answer leaves this long (on the drive's clock) after its request arrived.
  SimDuration answerDelay{0};
  /// The answer to an upload of 0x1000:00 (what the master's probe reads) leaves this long after
  /// its request, instead of answerDelay.
  SimDuration probeAnswerDelay{0};
  /// Every transfer of the named object (ParameterName) is aborted with the code.
  std::map<std::string, std::uint32_t, std::less<>> abortOn;
  Bit12Fault bit12 = Bit12Fault::None;
  /// The drive serves this many more transfers after the setting was made, then loses power.
  std::optional<int> powerLossAfterTransfers;
  /// The shaft is blocked: set-points are taken but the shaft does not move, so the following
  /// error grows: StatusWord bit 13 after kFollowingErrorTime, then Fault (0x603F 0x8611 and an
  /// EMCY) after kFollowingErrorFaultTime.
  bool blocked = false;
};

inline constexpr SimDuration kFollowingErrorTime = std::chrono::milliseconds(50);
inline constexpr SimDuration kFollowingErrorFaultTime = std::chrono::milliseconds(300);
/// How hard a quick stop brakes, in counts/s²: 390000 counts/s stop within 0.1 s.
inline constexpr double kQuickStopDeceleration = 4'000'000;
/// The error code of a following error (CiA 402).
inline constexpr std::uint16_t kFollowingErrorCode = 0x8611;

/// Drive timing, on the drive's clock.
struct DriveTiming {
  /// From the rising edge of bit 4 (new set-point) to the set-point acknowledge (bit 12).
  SimDuration setPointAckDelay{0};
  /// From the falling edge of bit 4 to bit 12 clearing.
  SimDuration setPointAckClearDelay{0};
  /// From homing operation start to homing attained (position then 0).
  SimDuration homingTime{std::chrono::milliseconds(1500)};
};

using canopen::NmtState;

/// A simulated CiA 402 drive: SDO server (expedited and segmented, both directions), NMT slave,
/// the power state machine, profile position mode (1) and homing mode (6); mode 0 holds still;
/// heartbeats (0x700 + node, its NMT state) every producer heartbeat time (0x1017) while that is
/// not 0.
/// The dictionary and its defaults come from the EDS. Positions are in counts, ProfileVelocity in
/// counts per second.
///
/// The drive has no thread: the state is brought up to the clock whenever a frame arrives or a
/// test looks at it. Thread-safe: the host's receive thread hands it frames while tests read and
/// set values and knobs.
class SimulatedDrive {
 public:
  /// Called for every frame the drive sends, `delay` after now on the drive's clock. Runs without
  /// the drive's lock held.
  using Output = std::function<void(const can::CanFrame& frame, SimDuration delay)>;
  /// Called when the next heartbeat falls due earlier than before (nextHeartbeat()), without the
  /// drive's state lock held: whoever waits to call sendDueHeartbeats() waits less.
  using HeartbeatWake = std::function<void()>;

  /// The drive is powered on at once (power-on state; the boot-up message goes to `output`).
  SimulatedDrive(std::uint8_t node, dictionary::ObjectDictionary dictionary,
                 std::shared_ptr<const Clock> clock, Output output = {}, HeartbeatWake wake = {});
  SimulatedDrive(const SimulatedDrive&) = delete;
  SimulatedDrive& operator=(const SimulatedDrive&) = delete;
  ~SimulatedDrive();

  std::uint8_t node() const { return node_; }
  const dictionary::ObjectDictionary& dictionary() const { return dictionary_; }

  /// Every frame on the bus; the drive takes NMT (0x000) and its SDO requests (0x600 + node).
  void handleFrame(const can::CanFrame& frame);

  /// The value an SDO upload would return now. Throws DictionaryError for an unknown name and
  /// for a non-integer object.
  std::int64_t value(std::string_view name) const;
  std::vector<std::uint8_t> bytes(std::uint16_t index, std::uint8_t subIndex) const;
  /// Sets a value as a download would, with the same effects (ControlWord drives the state
  /// machine, SetModeOfOperation the mode; PositionFeedback puts the motor there and stops it)
  /// but without access and limit checks and without a record. Throws std::invalid_argument for
  /// objects the drive works out itself (StatusWord, the mode display).
  void setValue(std::string_view name, std::int64_t value);

  cia402::PowerState powerState() const;
  /// Puts the power state machine into a state as if the drive had got there itself (Fault:
  /// as after an internal error).
  void forceState(cia402::PowerState state);
  NmtState nmtState() const;
  /// An internal error: Fault with this code in 0x603F (ErrorCode) and an EMCY, as a drive
  /// that tripped (over-current, say) does. A fault reset clears it and sends EMCY 0x0000.
  void raiseFault(std::uint16_t code);
  /// True while a profile move or a homing is under way.
  bool moving() const;

  FaultSettings faults() const;
  void setFaults(FaultSettings faults);

  /// The producer heartbeat time (0x1017) as a setting the drive keeps: it holds from now on and
  /// again after every power-on and NMT reset, where a download of 0x1017 holds until the next
  /// reset only. 0 sends none. Throws std::invalid_argument beyond 65535 ms, DictionaryError
  /// when the EDS has no 0x1017.
  void setHeartbeatTime(std::chrono::milliseconds period);
  /// When the next heartbeat falls due on the drive's clock; nullopt while the drive sends none
  /// (0x1017 is 0, or it has no power). Lock-free.
  std::optional<SimDuration> nextHeartbeat() const;
  /// Sends the heartbeats that fell due by now, one for each period that passed. Any call that
  /// serves the drive does so too; this one is for the clock's sake alone.
  void sendDueHeartbeats();
  DriveTiming timing() const;
  void setTiming(DriveTiming timing);

  /// Recorded transfers, oldest first. Recording is on from the start.
  std::vector<Transfer> transfers() const;
  void clearTransfers();
  void setRecording(bool on);
  /// Runs for every transfer served, on the thread that served it, before the answer leaves and
  /// without the drive's state lock (it may call the drive).
  void setTransferListener(std::function<void(const Transfer&)> listener);

 private:
  struct State;
  /// Runs `work` under the lock, then sends the frames and reports the transfers it produced
  /// without the lock.
  template <typename F>
  void serve(F&& work) const;
  const dictionary::ObjectEntry& integerEntry(std::string_view name) const;

  const std::uint8_t node_;
  const dictionary::ObjectDictionary dictionary_;
  std::shared_ptr<const Clock> clock_;
  Output output_;
  HeartbeatWake wake_;
  static constexpr SimDuration::rep kNoHeartbeat = SimDuration::max().count();
  mutable std::atomic<SimDuration::rep> nextHeartbeat_{kNoHeartbeat};
  /// Held from serving a frame until its answers are handed out; recursive, so a transfer
  /// listener may still call the drive.
  mutable std::recursive_mutex emitMutex_;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace sim
