#pragma once

#include <cstdint>
#include <functional>

#include "dictionary/object_address.h"

namespace canopen {

/// A check that every SDO transfer of one thread passes before it sends anything, made once the
/// client serves that transfer and no other thread can start one. A check made by the caller
/// just before the transfer could be overtaken there: a claim (SdoClient::claim) could take the
/// client between the check and the first frame. A check that throws ends the transfer with its
/// exception, nothing sent.
///
/// Installed on the constructing thread for the gate's lifetime; gates nest, and every gate of
/// the thread is asked, the innermost first.
class TransferGate {
 public:
  using Check = std::function<void(std::uint8_t node, const ObjectAddress& object, bool upload)>;

  explicit TransferGate(Check check);
  ~TransferGate();
  TransferGate(const TransferGate&) = delete;
  TransferGate& operator=(const TransferGate&) = delete;

  /// Asks the calling thread's gates; the SDO client calls it.
  static void pass(std::uint8_t node, const ObjectAddress& object, bool upload);

 private:
  Check check_;
  TransferGate* outer_;
};

}  // namespace canopen
