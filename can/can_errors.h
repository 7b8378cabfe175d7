#pragma once

#include <stdexcept>

namespace can {

/// Root of every error the master raises, from the bus up to the protocol. Messages name the
/// node, the object and the cause in words a technician understands.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The bus could not be opened, a frame could not be sent, or the bus is closed.
class BusError : public Error {
 public:
  using Error::Error;
};

/// The interface is down or gone (a loose cable, bus-off, an adapter unplugged). Raised at once,
/// without waiting for a time-out; the bus recovers by itself when the interface is back.
class LinkDownError : public BusError {
 public:
  using BusError::BusError;
};

}  // namespace can
