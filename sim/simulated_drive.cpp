/*
 * Simulates one CANopen drive node: it answers NMT and SDO frames, runs the CiA 402 power states
 * and the profile position and homing modes on an Axis, and sends boot-up, heartbeat and emergency
 * frames. FaultSettings can tell it to misbehave. All mutable state sits in SimulatedDrive::State,
 * which is also the SdoBackend behind its SdoServer, so every object read or write goes through
 * State's lookup, limit and side-effect rules. Every public call runs its work inside serve(),
 * which brings State's time up to the clock, sends due heartbeats and runs the work under mutex_.
 * It then hands out the queued frames and finished transfers after that lock is released.
 * Time-dependent behaviour is worked out from `now` whenever a call comes in.
 */
#include "sim/simulated_drive.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "canopen/cia402.h"
#include "canopen/emcy.h"
#include "canopen/nmt.h"
#include "canopen/protocol_errors.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/cia301.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"
#include "dictionary/value_codec.h"
#include "sim/axis.h"
#include "sim/heartbeat_producer.h"
#include "sim/sdo_server.h"

namespace sim {

using can::CanFrame;
using cia402::PowerState;
using dictionary::ObjectEntry;
namespace ac = canopen::abort_code;

namespace {

using dictionary::cia301::kDeviceType;
using dictionary::cia301::kErrorRegister;
using dictionary::cia301::kProducerHeartbeatTime;
using namespace canopen::cia402::object;
using canopen::cia402::kModeHoming;
using canopen::cia402::kModeNone;
using canopen::cia402::kModeProfilePosition;

// Objects whose value at subindex 0 is worked out from the drive's state on every read instead of
// taken from `values`; currentBytes uses this only for integer types.
bool computed(std::uint16_t index) {
  return index == kStatusword || index == kModesOfOperationDisplay ||
         index == kPositionDemandValue || index == kPositionActualValue ||
         index == kVelocityActualValue || index == kErrorRegister;
}

// The starting bytes of an object: its EDS default, or zeros as wide as its data type (none when
// the width is 0).
std::vector<std::uint8_t> initialBytes(const ObjectEntry& entry) {
  if (!entry.defaultValue.empty()) return entry.defaultValue;
  return std::vector<std::uint8_t>(dictionary::dataTypeSize(entry.dataType), 0);
}

/// The byte pattern of an integer object, wrapped to the object's width: the drive's own values
/// (a position far out, say) never make a read fail.
std::vector<std::uint8_t> wrapped(const ObjectEntry& entry, std::int64_t value) {
  const std::size_t width = dictionary::dataTypeSize(entry.dataType);
  std::vector<std::uint8_t> bytes(width);
  // Two's complement, least significant byte first, cut to the width: -1 in two bytes is FF FF,
  // and 0x12345 in two bytes is 45 23.
  auto raw = static_cast<std::uint64_t>(value);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(raw & 0xFF);
    raw >>= 8;
  }
  return bytes;
}

}  // namespace

// Reads as node, direction and object label, then the abort code as 8 hex digits, or the decoded
// value, or else the byte count.
std::string toString(const Transfer& t) {
  std::string out = std::to_string(t.node) + (t.isUpload() ? " upload " : " download ") +
                    dictionary::objectLabel(t.name, t.index, t.subIndex);
  if (t.abortCode) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", *t.abortCode);
    return out + " aborted " + code;
  }
  if (t.value) return out + " = " + std::to_string(*t.value);
  return out + " (" + std::to_string(t.bytes.size()) + " bytes)";
}

// Everything the drive changes, guarded by SimulatedDrive::mutex_. As an SdoBackend it serves the
// SdoServer it owns, and it queues outgoing frames in the outbox rather than sending them.
struct SimulatedDrive::State : SdoBackend {
  State(const SimulatedDrive& drive, SimDuration now);

  const SimulatedDrive& drive;
  SimDuration now{};  ///< the time of the request being served

  // Current bytes of every dictionary entry, keyed by index and subindex. The two resets together
  // fill every entry, so at() lookups on dictionary entries find a value.
  std::map<std::pair<std::uint16_t, std::uint8_t>, std::vector<std::uint8_t>> values;
  PowerState power = PowerState::SwitchOnDisabled;
  NmtState nmt = NmtState::PreOperational;
  std::uint16_t controlword = 0;
  std::int8_t mode = kModeNone;
  Axis axis;
  // In profile position, statusword bit 12 shows from ackSetAt up to, but not including,
  // ackClearAt; with no ackClearAt it stays on.
  std::optional<SimDuration> ackSetAt;
  std::optional<SimDuration> ackClearAt;
  /// While blocked: the set-point the shaft could not follow, and since when.
  std::optional<std::int64_t> blockedDemand;
  // Set when a set-point could not be followed; followingError() and advance() measure from it.
  std::optional<SimDuration> followingSince;
  SdoServer server;

  HeartbeatProducer heartbeat;
  /// setHeartbeatTime(): what 0x1017 is after every reset, instead of the EDS default.
  std::optional<std::int64_t> heartbeatSetting;

  FaultSettings faults;
  // Transfers still allowed before power is cut, counted down by record().
  std::optional<int> transfersLeft;
  DriveTiming timing;
  // Switching this off stops only `records`; `served`, and so the listener, still get every
  // transfer.
  bool recording = true;
  std::vector<Transfer> records;
  std::function<void(const Transfer&)> listener;

  // Frames and transfers produced while the lock is held, handed out after it is released.
  std::vector<std::pair<CanFrame, SimDuration>> outbox;
  std::vector<Transfer> served;

  const ObjectEntry* entry(std::uint16_t index, std::uint8_t subIndex) const {
    return drive.dictionary_.find(index, subIndex);
  }
  // Tells a missing subindex from a missing object, for the abort code.
  bool hasIndex(std::uint16_t index) const {
    return std::ranges::any_of(drive.dictionary_.entries(),
                               [&](const ObjectEntry& e) { return e.index == index; });
  }
  std::int64_t stored(std::uint16_t index, std::int64_t fallback) const;
  void store(std::uint16_t index, std::int64_t value);

  void powerOn();
  void resetApplication();
  void resetCommunication();
  void bootUp();
  std::chrono::milliseconds heartbeatTime() const;
  /// The heartbeats that fell due by `now`, in the outbox.
  void sendHeartbeats();
  /// Follows a new producer time, or the loss of power.
  void followHeartbeatTime();
  void nmtCommand(std::uint8_t command);
  /// Brings what depends on time alone (a blocked shaft's fault) up to `now`.
  void advance();
  bool followingError() const;
  void raiseFault(std::uint16_t code);
  void emergency(std::uint16_t code, std::uint8_t errorRegister);

  std::uint16_t statusword();
  bool bit12();
  std::int64_t currentInteger(const ObjectEntry& e);
  std::vector<std::uint8_t> currentBytes(const ObjectEntry& e);

  void applyControlword(std::uint16_t value);
  void applyMode(std::int8_t value);
  void leaveMotion();
  void applyWrite(const ObjectEntry& e, std::span<const std::uint8_t> data);

  std::uint32_t lookup(std::uint16_t index, std::uint8_t subIndex, const ObjectEntry*& e) const;
  std::uint32_t knobAbort(const ObjectEntry& e) const;

  // SdoBackend
  std::uint32_t read(std::uint16_t index, std::uint8_t subIndex,
                     std::vector<std::uint8_t>& out) override;
  std::uint32_t checkWrite(std::uint16_t index, std::uint8_t subIndex,
                           std::optional<std::size_t> size) override;
  std::uint32_t write(std::uint16_t index, std::uint8_t subIndex,
                      std::span<const std::uint8_t> data) override;
  std::size_t expeditedSize(std::uint16_t index, std::uint8_t subIndex) override;

  void serveSdo(const CanFrame& request);
  void record(const SdoServer::Finished& finished);
};

// The shaft starts at the EDS value of position actual value, if that object exists. powerOn then
// resets the objects and queues the boot-up frame, which the SimulatedDrive constructor sends.
SimulatedDrive::State::State(const SimulatedDrive& d, SimDuration start)
    : drive(d), now(start), server(d.node_) {
  if (const ObjectEntry* e = entry(kPositionActualValue, 0))
    axis.moveTo(now, dictionary::decodeInteger(*e, initialBytes(*e)));
  powerOn();
}

std::int64_t SimulatedDrive::State::stored(std::uint16_t index, std::int64_t fallback) const {
  const ObjectEntry* e = entry(index, 0);
  // Returns the fallback when the object is missing or not an integer, so callers work with any
  // EDS.
  if (!e || !dictionary::isIntegerType(e->dataType)) return fallback;
  return dictionary::decodeInteger(*e, values.at({index, 0}));
}

void SimulatedDrive::State::store(std::uint16_t index, std::int64_t value) {
  // Does nothing for an object the EDS lacks.
  if (const ObjectEntry* e = entry(index, 0)) values[{index, 0}] = wrapped(*e, value);
}

void SimulatedDrive::State::powerOn() {
  faults.powerLost = false;
  // Power-on is both resets in order; the communication reset queues the boot-up message.
  resetApplication();
  resetCommunication();
}

void SimulatedDrive::State::resetApplication() {
  // The application reset covers kManufacturerAreaStart and above, leaving the communication
  // objects as they are.
  for (const ObjectEntry& e : drive.dictionary_.entries())
    if (e.index >= dictionary::cia301::kManufacturerAreaStart)
      values[{e.index, e.subIndex}] = initialBytes(e);
  power = PowerState::SwitchOnDisabled;
  // Controlword and mode are reread from their reset values, so a non-zero EDS default takes
  // effect without a write; missing objects give 0 and kModeNone.
  controlword = static_cast<std::uint16_t>(stored(kControlword, 0));
  mode = static_cast<std::int8_t>(stored(kModesOfOperation, kModeNone));
  axis.stop(now);  // the shaft stays where it is: the encoder keeps counting through a reset
  ackSetAt.reset();
  ackClearAt.reset();
}

void SimulatedDrive::State::resetCommunication() {
  // Everything below kManufacturerAreaStart, including 0x1017, which the setHeartbeatTime()
  // setting then overrides.
  for (const ObjectEntry& e : drive.dictionary_.entries())
    if (e.index < dictionary::cia301::kManufacturerAreaStart)
      values[{e.index, e.subIndex}] = initialBytes(e);
  if (heartbeatSetting) store(kProducerHeartbeatTime, *heartbeatSetting);
  server.reset();
  nmt = NmtState::PreOperational;
  bootUp();
}

void SimulatedDrive::State::bootUp() {
  // Boot-up goes out with no delay, then the heartbeat starts anew from now with the time just
  // reset.
  outbox.emplace_back(CanFrame::make(canopen::kHeartbeatBase + drive.node_,
                                     {static_cast<std::uint8_t>(NmtState::BootUp)}),
                      SimDuration{0});
  heartbeat.restart(now, heartbeatTime());
}

std::chrono::milliseconds SimulatedDrive::State::heartbeatTime() const {
  return std::chrono::milliseconds(stored(kProducerHeartbeatTime, 0));
}

void SimulatedDrive::State::sendHeartbeats() {
  // takeDue may count more than one heartbeat when the clock jumped; each one goes out with the
  // current NMT state.
  for (int due = heartbeat.takeDue(now); due > 0; --due)
    outbox.emplace_back(
        CanFrame::make(canopen::kHeartbeatBase + drive.node_, {static_cast<std::uint8_t>(nmt)}),
        SimDuration{0});
}

void SimulatedDrive::State::followHeartbeatTime() {
  // Run after the work of every serve() call, so a write to 0x1017 or a power loss shows in the
  // heartbeat timer at once.
  if (faults.powerLost)
    heartbeat.stop();
  else
    heartbeat.setPeriod(now, heartbeatTime());
}

void SimulatedDrive::State::nmtCommand(std::uint8_t command) {
  using canopen::NmtCommand;
  switch (static_cast<NmtCommand>(command)) {
    case NmtCommand::Start:
      nmt = NmtState::Operational;
      break;
    case NmtCommand::Stop:
      nmt = NmtState::Stopped;
      break;
    case NmtCommand::PreOperational:
      nmt = NmtState::PreOperational;
      break;
    case NmtCommand::ResetNode:
      // Reset node resets the application before communication, as at power-on, but leaves
      // powerLost alone.
      resetApplication();
      resetCommunication();
      break;
    case NmtCommand::ResetCommunication:
      resetCommunication();
      break;
    default:
      break;  // not an NMT command: ignored, as CiA 301 asks
  }
}

bool SimulatedDrive::State::bit12() {
  // A bit 12 fault setting overrides both modes.
  switch (faults.bit12) {
    case Bit12Fault::StuckSet:
      return true;
    case Bit12Fault::NeverSet:
      return false;
    case Bit12Fault::None:
      break;
  }
  if (mode == kModeHoming) return axis.homingAttained(now);
  if (mode == kModeProfilePosition)
    return ackSetAt && now >= *ackSetAt && !(ackClearAt && now >= *ackClearAt);
  return false;
}

std::uint16_t SimulatedDrive::State::statusword() {
  std::uint16_t word = cia402::statusBits(power);
  // Target reached means, in homing, that no homing runs; in other modes it means the shaft
  // stands, so a drive idling in no mode reports it too.
  const bool reached = mode == kModeHoming ? !axis.homingRunning(now) : !axis.moving(now);
  if (reached) word |= cia402::kSwTargetReached;
  if (bit12()) word |= cia402::kSwSetPointAcknowledge;
  if (mode == kModeProfilePosition && followingError()) word |= cia402::kSwFollowingError;
  return word;
}

std::int64_t SimulatedDrive::State::currentInteger(const ObjectEntry& e) {
  if (e.subIndex == 0) {
    switch (e.index) {
      case kStatusword:
        return statusword();
      case kModesOfOperationDisplay:
        return mode;
      case kPositionActualValue:
        return axis.position(now);
      case kPositionDemandValue:
        return axis.demand();
      case kVelocityActualValue:
        // Velocity actual is the profile velocity while a profile position move runs, and 0
        // otherwise.
        return axis.moving(now) && mode == kModeProfilePosition ? stored(kProfileVelocity, 0) : 0;
      case kErrorRegister:
        // The error register shows only the generic error bit, and only in Fault.
        return power == PowerState::Fault ? dictionary::cia301::kGenericError : 0;
      default:
        break;
    }
  }
  // Every other object, and every subindex above 0, comes from stored bytes.
  return dictionary::decodeInteger(e, values.at({e.index, e.subIndex}));
}

std::vector<std::uint8_t> SimulatedDrive::State::currentBytes(const ObjectEntry& e) {
  // Non-integer objects under a computed index still read their stored bytes.
  if (computed(e.index) && e.subIndex == 0 && dictionary::isIntegerType(e.dataType))
    return wrapped(e, currentInteger(e));
  return values.at({e.index, e.subIndex});
}

void SimulatedDrive::State::leaveMotion() {
  axis.stop(now);
  ackSetAt.reset();
  ackClearAt.reset();
  blockedDemand.reset();
  followingSince.reset();
}

bool SimulatedDrive::State::followingError() const {
  // The following error bit shows after kFollowingErrorTime; advance() raises the fault later, at
  // kFollowingErrorFaultTime.
  return followingSince && now >= *followingSince + kFollowingErrorTime;
}

void SimulatedDrive::State::advance() {
  // Fires once, since raiseFault clears followingSince. Outside operation enabled the timer runs
  // on without a fault.
  if (followingSince && power == PowerState::OperationEnabled &&
      now >= *followingSince + kFollowingErrorFaultTime)
    raiseFault(kFollowingErrorCode);
}

void SimulatedDrive::State::emergency(std::uint16_t code, std::uint8_t errorRegister) {
  // EMCY frame: the error code low byte first, then the error register, then five zero bytes.
  outbox.emplace_back(
      CanFrame::make(dictionary::cia301::kSyncId + drive.node_,
                     {static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8),
                      errorRegister, 0, 0, 0, 0, 0}),
      SimDuration{0});
}

void SimulatedDrive::State::raiseFault(std::uint16_t code) {
  // Only operation enabled has motion to end here; in any other state the axis is left as it is, a
  // quick-stop ramp included.
  if (power == PowerState::OperationEnabled) leaveMotion();
  blockedDemand.reset();
  followingSince.reset();
  power = PowerState::Fault;
  // Fault is entered from any state, without passing fault reaction active; the code goes to the
  // error code object and into an EMCY.
  store(kErrorCode, code);
  emergency(code, dictionary::cia301::kGenericError);
}

void SimulatedDrive::State::applyControlword(std::uint16_t value) {
  const std::uint16_t previous = controlword;
  controlword = value;
  store(kControlword, value);
  const PowerState before = power;
  // The new power state depends on both the old and the new controlword, because of the
  // fault-reset edge.
  power = cia402::nextPowerState(power, previous, value);
  if (before == PowerState::OperationEnabled && power == PowerState::QuickStopActive) {
    // Brakes on the quick stop ramp, then holds (quick stop option code 6).
    ackSetAt.reset();
    ackClearAt.reset();
    blockedDemand.reset();
    followingSince.reset();
    axis.quickStop(now, kQuickStopDeceleration);
  } else if (before == PowerState::OperationEnabled && power != PowerState::OperationEnabled) {
    leaveMotion();
  }
  // Leaving Fault clears the error code object and sends an EMCY with code 0.
  if (before == PowerState::Fault && power != PowerState::Fault) {
    store(kErrorCode, 0);
    emergency(0, 0);  // error reset
  }

  // Edges of the new set-point bit. They act on the power state after this write, so a controlword
  // that enables operation and raises the bit in the same write starts a move.
  const bool rising = (value & cia402::kCwNewSetPoint) && !(previous & cia402::kCwNewSetPoint);
  const bool falling = !(value & cia402::kCwNewSetPoint) && (previous & cia402::kCwNewSetPoint);
  if (mode == kModeProfilePosition) {
    if (rising && power == PowerState::OperationEnabled) {
      std::int64_t target = stored(kTargetPosition, 0);
      // Relative targets add to the last demand, not to the actual position: a demand of 1000 and
      // a target of 250 give 1250.
      if (value & cia402::kCwRelative) target += axis.demand();
      const auto velocity = static_cast<std::uint32_t>(stored(kProfileVelocity, 0));
      // A blocked shaft keeps still: the target becomes the unfollowed demand, and the following
      // timer starts once per blockage, not once per set-point. A target equal to the position
      // leaves both unset.
      if (faults.blocked) {
        if (target != axis.position(now)) {
          blockedDemand = target;
          if (!followingSince) followingSince = now;
        }
      } else {
        axis.newSetPoint(now, target, velocity, (value & cia402::kCwChangeSetImmediately) != 0);
      }
      // The set-point is acknowledged even when blocked, and a new rising edge cancels any pending
      // clear.
      ackSetAt = now + timing.setPointAckDelay;
      ackClearAt.reset();
    } else if (falling && ackSetAt) {
      // Clearing never comes before setting. If bit 4 drops before the acknowledge would show, the
      // window is empty: set at 10 and cleared at max(10, earlier) = 10, so bit 12 never shows.
      ackClearAt = std::max(*ackSetAt, now + timing.setPointAckClearDelay);
    }
  } else if (mode == kModeHoming) {
    // Homing starts only on a rising edge in operation enabled; dropping bit 4 stops a homing that
    // is still running.
    if (rising && power == PowerState::OperationEnabled)
      axis.startHoming(now, timing.homingTime);
    else if (falling && axis.homingRunning(now))
      axis.stop(now);  // homing interrupted
  }
}

void SimulatedDrive::State::applyMode(std::int8_t value) {
  // The requested mode is stored even when unchanged; only a change stops motion and clears
  // pending acknowledges.
  store(kModesOfOperation, value);
  if (value == mode) return;
  leaveMotion();
  mode = value;
}

void SimulatedDrive::State::applyWrite(const ObjectEntry& e, std::span<const std::uint8_t> data) {
  // Controlword and mode writes drive the state machine; every other write just replaces the
  // stored bytes, with no side effect.
  if (e.subIndex == 0 && e.index == kControlword && dictionary::isIntegerType(e.dataType)) {
    applyControlword(static_cast<std::uint16_t>(dictionary::decodeInteger(e, data)));
  } else if (e.subIndex == 0 && e.index == kModesOfOperation &&
             dictionary::isIntegerType(e.dataType)) {
    applyMode(static_cast<std::int8_t>(dictionary::decodeInteger(e, data)));
  } else {
    values[{e.index, e.subIndex}].assign(data.begin(), data.end());
  }
}

std::uint32_t SimulatedDrive::State::lookup(std::uint16_t index, std::uint8_t subIndex,
                                            const ObjectEntry*& e) const {
  e = entry(index, subIndex);
  if (e) return 0;
  return hasIndex(index) ? ac::kNoSubIndex : ac::kNoObject;
}

std::uint32_t SimulatedDrive::State::knobAbort(const ObjectEntry& e) const {
  // FaultSettings::abortOn maps object names to the abort code that every read or write of them
  // gets. It is checked after the existence check and before access rights.
  const auto it = faults.abortOn.find(e.name);
  return it == faults.abortOn.end() ? 0 : it->second;
}

std::uint32_t SimulatedDrive::State::read(std::uint16_t index, std::uint8_t subIndex,
                                          std::vector<std::uint8_t>& out) {
  const ObjectEntry* e = nullptr;
  if (const std::uint32_t code = lookup(index, subIndex, e)) return code;
  if (const std::uint32_t code = knobAbort(*e)) return code;
  if (!e->readable()) return ac::kWriteOnly;
  out = currentBytes(*e);
  return 0;
}

std::uint32_t SimulatedDrive::State::checkWrite(std::uint16_t index, std::uint8_t subIndex,
                                                std::optional<std::size_t> size) {
  const ObjectEntry* e = nullptr;
  if (const std::uint32_t code = lookup(index, subIndex, e)) return code;
  if (const std::uint32_t code = knobAbort(*e)) return code;
  if (!e->writable()) return ac::kReadOnly;
  const std::size_t width = dictionary::dataTypeSize(e->dataType);
  // The size goes unchecked when none is known or the type's width is 0; otherwise it must match
  // exactly, so 4 bytes for a 2-byte object give length too high.
  if (size && width != 0) {
    if (*size > width) return ac::kLengthTooHigh;
    if (*size < width) return ac::kLengthTooLow;
  }
  return 0;
}

std::uint32_t SimulatedDrive::State::write(std::uint16_t index, std::uint8_t subIndex,
                                           std::span<const std::uint8_t> data) {
  // Looked up without a check: SdoServer calls write only after checkWrite has accepted the same
  // object.
  const ObjectEntry* e = entry(index, subIndex);
  if (dictionary::isIntegerType(e->dataType)) {
    // Integers are checked against the EDS limits after decoding; a Boolean byte above 1 is out of
    // range.
    if (e->dataType == dictionary::DataType::Boolean && !data.empty() && data[0] > 1)
      return ac::kValueRange;
    const std::int64_t v = dictionary::decodeInteger(*e, data);
    if (e->highLimit && v > *e->highLimit) return ac::kValueTooHigh;
    if (e->lowLimit && v < *e->lowLimit) return ac::kValueTooLow;
    if (index == kModesOfOperation && subIndex == 0 && v != kModeNone &&
        v != kModeProfilePosition && v != kModeHoming)
      return ac::kValueRange;  // modes this drive does not have
  }
  applyWrite(*e, data);
  return 0;
}

std::size_t SimulatedDrive::State::expeditedSize(std::uint16_t index, std::uint8_t subIndex) {
  const ObjectEntry* e = entry(index, subIndex);
  const std::size_t width = e ? dictionary::dataTypeSize(e->dataType) : 0;
  // 4, a full expedited frame, when the object is unknown or has no fixed width.
  return width == 0 ? 4 : width;
}

void SimulatedDrive::State::serveSdo(const CanFrame& request) {
  if (nmt == NmtState::Stopped) return;  // no SDO in the stopped state (CiA 301, 7.3.2.2)
  // An upload of the device type at subindex 0 counts as a probe and is answered after
  // probeAnswerDelay instead of answerDelay.
  const bool probe = canopen::sdo::commandSpecifier(request) == canopen::sdo::kCcsInitiateUpload &&
                     canopen::sdo::frameIndex(request) == kDeviceType &&
                     canopen::sdo::frameSubIndex(request) == 0;
  SdoServer::Step step;
  try {
    step = server.handle(request, now, *this);
  } catch (const std::exception&) {
    // A value the drive cannot make sense of must not end the host's receive thread.
    server.reset();
    const auto index = canopen::sdo::frameIndex(request);
    const auto subIndex = canopen::sdo::frameSubIndex(request);
    step.response =
        canopen::sdo::makeAbort(static_cast<std::uint16_t>(canopen::sdo::kTxBase + drive.node_),
                                index, subIndex, ac::kGeneral);
  }
  if (step.response)
    outbox.emplace_back(*step.response, probe ? faults.probeAnswerDelay : faults.answerDelay);
  if (step.finished) record(*step.finished);
}

void SimulatedDrive::State::record(const SdoServer::Finished& f) {
  Transfer t;
  t.node = drive.node_;
  t.index = f.index;
  t.subIndex = f.subIndex;
  t.direction = f.upload ? Transfer::Direction::Upload : Transfer::Direction::Download;
  t.time = f.started;
  if (f.abortCode != 0) t.abortCode = f.abortCode;
  t.bytes = f.data;
  if (const ObjectEntry* e = entry(f.index, f.subIndex)) {
    t.name = e->name;
    // A value is set only for a successful transfer whose data matches the type's width.
    if (!t.abortCode && dictionary::isIntegerType(e->dataType) &&
        f.data.size() == dictionary::dataTypeSize(e->dataType))
      t.value = dictionary::decodeInteger(*e, f.data);
  }
  if (recording) records.push_back(t);
  served.push_back(std::move(t));
  // The transfer that uses up the count already has its answer in the outbox, so that answer still
  // goes out. The power loss starts after it, and serve's followHeartbeatTime then stops the
  // heartbeat.
  if (transfersLeft && --*transfersLeft <= 0) {
    transfersLeft.reset();
    faults.powerLossAfterTransfers.reset();
    faults.powerLost = true;
    server.reset();
  }
}

// ---------------------------------------------------------------------------------------------

SimulatedDrive::SimulatedDrive(std::uint8_t node, dictionary::ObjectDictionary dictionary,
                               std::shared_ptr<const Clock> clock, Output output,
                               HeartbeatWake wake)
    : node_(node),
      dictionary_(std::move(dictionary)),
      clock_(std::move(clock)),
      output_(std::move(output)),
      wake_(std::move(wake)) {
  // Node IDs outside kMinNodeId to kMaxNodeId are refused before any state exists.
  if (node < dictionary::cia301::kMinNodeId || node > dictionary::cia301::kMaxNodeId)
    throw std::invalid_argument("simulated drive: node ID " + std::to_string(node) +
                                " is outside 1 to 127");
  state_ = std::make_unique<State>(*this, clock_->now());
  // The first due heartbeat is published for nextHeartbeat(), which reads it without a lock.
  if (const auto next = state_->heartbeat.next()) nextHeartbeat_ = next->count();
  // The boot-up frame queued by the State constructor goes out directly, not through serve().
  auto boot = std::move(state_->outbox);
  state_->outbox.clear();
  if (output_)
    for (const auto& [frame, delay] : boot) output_(frame, delay);
}

SimulatedDrive::~SimulatedDrive() = default;

template <typename F>
void SimulatedDrive::serve(F&& work) const {
  std::vector<std::pair<CanFrame, SimDuration>> frames;
  std::vector<Transfer> served;
  std::function<void(const Transfer&)> listener;
  bool earlierHeartbeat = false;
  // Whoever sees a transfer on record also sees its answer handed out: a test that moves the
  // clock once the transfer shows must not get there before the answer's delay is counted.
  std::unique_lock emitting(emitMutex_);
  {
    const std::lock_guard lock(mutex_);
    // State's time never goes back, even if the clock does.
    state_->now = std::max(state_->now, clock_->now());
    // A drive without power neither raises timed faults nor sends heartbeats.
    if (!state_->faults.powerLost) {
      state_->advance();
      state_->sendHeartbeats();  // those due before whatever `work` brings
    }
    work();
    state_->followHeartbeatTime();
    const auto next = state_->heartbeat.next();
    const SimDuration::rep due = next ? next->count() : kNoHeartbeat;
    // Publishes the new due time, or kNoHeartbeat when none is due, and notes whether it is
    // earlier than the one published before.
    earlierHeartbeat = due < nextHeartbeat_.exchange(due);
    frames.swap(state_->outbox);
    served.swap(state_->served);
    // The listener is copied under mutex_ and called after mutex_ is released, while emitMutex_ is
    // still held.
    if (!served.empty()) listener = state_->listener;
  }
  // Listeners hear of a transfer before its answer leaves, so whoever waits for the answer (a
  // process that exits right after it, say) never outruns the listener's record.
  if (listener)
    for (const Transfer& t : served) listener(t);
  if (output_)
    for (const auto& [frame, delay] : frames) output_(frame, delay);
  // A heartbeat whose due time became later or stayed the same wakes nobody.
  if (earlierHeartbeat && wake_) wake_();
  emitting.unlock();
}

void SimulatedDrive::handleFrame(const CanFrame& frame) {
  serve([&] {
    // A drive without power ignores every frame, NMT included.
    if (state_->faults.powerLost) return;
    if (frame.id == canopen::kNmtCobId) {
      // NMT needs both bytes; node 0 addresses all nodes.
      if (frame.length >= 2 && (frame.data[1] == 0 || frame.data[1] == node_))
        state_->nmtCommand(frame.data[0]);
    } else if (frame.id == canopen::sdo::kRxBase + node_ && frame.length >= 1) {
      state_->serveSdo(frame);
    }
  });
}

const ObjectEntry& SimulatedDrive::integerEntry(std::string_view name) const {
  const ObjectEntry& e = dictionary_.find(name);
  if (!dictionary::isIntegerType(e.dataType))
    throw dictionary::DictionaryError("simulated drive " + std::to_string(node_) + ": " +
                                      dictionary::objectLabel(e.name, e.index, e.subIndex) +
                                      " is " + std::string(dictionary::dataTypeName(e.dataType)) +
                                      ", not an integer");
  return e;
}

std::int64_t SimulatedDrive::value(std::string_view name) const {
  const ObjectEntry& e = integerEntry(name);
  std::int64_t v = 0;
  serve([&] { v = state_->currentInteger(e); });
  return v;
}

std::vector<std::uint8_t> SimulatedDrive::bytes(std::uint16_t index, std::uint8_t subIndex) const {
  const ObjectEntry* e = dictionary_.find(index, subIndex);
  if (!e)
    throw dictionary::DictionaryError("simulated drive " + std::to_string(node_) + ": no object " +
                                      dictionary::objectLabel({}, index, subIndex));
  std::vector<std::uint8_t> out;
  serve([&] { out = state_->currentBytes(*e); });
  return out;
}

void SimulatedDrive::setValue(std::string_view name, std::int64_t v) {
  const ObjectEntry& e = integerEntry(name);
  // Computed objects other than position actual value cannot be set.
  if (e.subIndex == 0 && (e.index == kStatusword || e.index == kModesOfOperationDisplay ||
                          e.index == kPositionDemandValue || e.index == kVelocityActualValue ||
                          e.index == kErrorRegister))
    throw std::invalid_argument("simulated drive " + std::to_string(node_) + ": " +
                                dictionary::objectLabel(e.name, e.index, e.subIndex) +
                                " is worked out by the drive itself; use the fault settings");
  const std::vector<std::uint8_t> data = dictionary::encodeInteger(e, v);
  serve([&] {
    // Setting position actual value moves the shaft there. Other objects go through applyWrite, so
    // controlword and mode act as they do over SDO, but EDS limits and access rights are not
    // checked.
    if (e.subIndex == 0 && e.index == kPositionActualValue)
      state_->axis.moveTo(state_->now, v);
    else
      state_->applyWrite(e, data);
  });
}

PowerState SimulatedDrive::powerState() const {
  PowerState s{};
  serve([&] { s = state_->power; });
  return s;
}

void SimulatedDrive::forceState(PowerState s) {
  serve([&] {
    // Forcing skips the state machine: it sends no EMCY and sets no error code, and fault reaction
    // active is taken as Fault.
    if (state_->power == PowerState::OperationEnabled && s != PowerState::OperationEnabled)
      state_->leaveMotion();
    state_->power = s == PowerState::FaultReactionActive ? PowerState::Fault : s;
  });
}

void SimulatedDrive::raiseFault(std::uint16_t code) {
  serve([&] {
    if (!state_->faults.powerLost) state_->raiseFault(code);
  });
}

NmtState SimulatedDrive::nmtState() const {
  NmtState s{};
  serve([&] { s = state_->nmt; });
  return s;
}

bool SimulatedDrive::moving() const {
  bool m = false;
  serve([&] { m = state_->axis.moving(state_->now); });
  return m;
}

FaultSettings SimulatedDrive::faults() const {
  FaultSettings f;
  serve([&] { f = state_->faults; });
  return f;
}

void SimulatedDrive::setFaults(FaultSettings f) {
  // Names are checked against the dictionary before the lock, so a bad name changes nothing.
  for (const auto& knob : f.abortOn) {
    const std::string& name = knob.first;  // clang 14 cannot capture a structured binding
    const bool known = std::ranges::any_of(dictionary_.entries(),
                                           [&](const ObjectEntry& e) { return e.name == name; });
    if (!known)
      throw dictionary::DictionaryError("simulated drive " + std::to_string(node_) +
                                        ": no object named '" + name + "' to abort");
  }
  serve([&] {
    const bool wasLost = state_->faults.powerLost;
    state_->transfersLeft = f.powerLossAfterTransfers;
    // A count of 0 or less cuts power at once rather than after a transfer.
    if (f.powerLossAfterTransfers && *f.powerLossAfterTransfers <= 0) {
      f.powerLossAfterTransfers.reset();
      state_->transfersLeft.reset();
      f.powerLost = true;
    }
    state_->faults = std::move(f);
    // Restoring power is a full power-on with boot-up; losing it drops the SDO transfer in
    // progress and stops the shaft.
    if (wasLost && !state_->faults.powerLost) {
      state_->powerOn();
    } else if (!wasLost && state_->faults.powerLost) {
      state_->server.reset();
      state_->leaveMotion();
    }
    if (state_->faults.blocked && state_->axis.moving(state_->now)) {
      // The shaft stops where it is; the set-point it was following becomes its error.
      const std::int64_t demand = state_->axis.demand();
      state_->axis.stop(state_->now);
      if (demand != state_->axis.position(state_->now)) {
        state_->blockedDemand = demand;
        state_->followingSince = state_->now;
      }
    } else if (!state_->faults.blocked) {
      state_->blockedDemand.reset();
      state_->followingSince.reset();
    }
  });
}

void SimulatedDrive::setHeartbeatTime(std::chrono::milliseconds period) {
  // 0x1017 holds 0 to 65535 ms.
  if (period < std::chrono::milliseconds::zero() || period > std::chrono::milliseconds(0xFFFF))
    throw std::invalid_argument("simulated drive " + std::to_string(node_) +
                                ": a heartbeat every " + std::to_string(period.count()) +
                                " ms does not fit 0x1017 (0 to 65535 ms)");
  if (!dictionary_.find(kProducerHeartbeatTime, 0))
    throw dictionary::DictionaryError("simulated drive " + std::to_string(node_) +
                                      ": its EDS has no producer heartbeat time (0x1017:00)");
  serve([&] {
    // Kept for every later communication reset and stored now; serve's followHeartbeatTime applies
    // it at once.
    state_->heartbeatSetting = period.count();
    state_->store(kProducerHeartbeatTime, period.count());
  });
}

std::optional<SimDuration> SimulatedDrive::nextHeartbeat() const {
  // Read from the atomic copy, so it never waits for mutex_.
  const SimDuration::rep due = nextHeartbeat_.load();
  if (due == kNoHeartbeat) return std::nullopt;
  return SimDuration(due);
}

void SimulatedDrive::sendDueHeartbeats() {
  // The empty work is enough, since serve sends whatever is due.
  serve([] {});
}

DriveTiming SimulatedDrive::timing() const {
  DriveTiming t;
  serve([&] { t = state_->timing; });
  return t;
}

void SimulatedDrive::setTiming(DriveTiming t) {
  serve([&] { state_->timing = t; });
}

std::vector<Transfer> SimulatedDrive::transfers() const {
  std::vector<Transfer> out;
  serve([&] { out = state_->records; });
  return out;
}

void SimulatedDrive::clearTransfers() {
  serve([&] { state_->records.clear(); });
}

void SimulatedDrive::setRecording(bool on) {
  // Affects only the list transfers() returns; the listener still hears every transfer.
  serve([&] { state_->recording = on; });
}

void SimulatedDrive::setTransferListener(std::function<void(const Transfer&)> listener) {
  serve([&] { state_->listener = std::move(listener); });
}

}  // namespace sim
