#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace can {

/// What went wrong, as the callers that decide on a failure see it: they look at the kind, never
/// at the message, which is for the technician.
enum class FailureKind : std::uint8_t {
  Other,     ///< no kind of its own: a name the dictionary lacks, a value an object cannot hold
  BusDown,   ///< the bus could not be opened, a frame could not be sent, or the bus is closed
  LinkDown,  ///< the interface is down or gone
  NoAnswer,  ///< the peer did not answer in time
  Aborted,   ///< the peer refused the transfer with an SDO abort (abortCode)
  CutShort,  ///< the client ended the transfer itself, for a more urgent one
  Protocol,  ///< the peer sent something the protocol does not allow
};

/// A failure as data: its kind, and the transfer it ended, where it ended one.
struct Failure {
  FailureKind kind = FailureKind::Other;
  /// The node of the failed transfer or look-up, 1 to 127; 0 for none (a bus that would not
  /// open, a wait of the drive layer that ran out with every read answered).
  std::uint8_t node = 0;
  /// The object of the failed transfer; 0 for none.
  std::uint16_t index = 0;
  std::uint8_t subIndex = 0;
  /// The server's CiA 301 abort code, for Aborted; else 0.
  std::uint32_t abortCode = 0;

  /// The same place with another kind.
  Failure as(FailureKind other) const {
    Failure f = *this;
    f.kind = other;
    return f;
  }
};

/// Root of every error the master raises, from the bus up to the protocol. Messages name the
/// node, the object and the cause in words a technician understands; failure() says the same
/// as data.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, const Failure& failure = {})
      : std::runtime_error(message), failure_(failure) {}

  const Failure& failure() const noexcept { return failure_; }
  FailureKind kind() const noexcept { return failure_.kind; }

 private:
  Failure failure_;
};

/// The bus could not be opened, a frame could not be sent, or the bus is closed.
class BusError : public Error {
 public:
  explicit BusError(const std::string& message, const Failure& at = {})
      : Error(message, at.as(FailureKind::BusDown)) {}

 protected:
  BusError(const std::string& message, const Failure& at, FailureKind kind)
      : Error(message, at.as(kind)) {}
};

/// The interface is down or gone (a loose cable, bus-off, an adapter unplugged). Raised at once,
/// without waiting for a time-out; the bus recovers by itself when the interface is back.
class LinkDownError : public BusError {
 public:
  explicit LinkDownError(const std::string& message, const Failure& at = {})
      : BusError(message, at, FailureKind::LinkDown) {}
};

/// The failure of any exception: the master's own carry theirs, every other one is of kind Other.
inline Failure failureOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->failure();
  return {};
}

}  // namespace can
