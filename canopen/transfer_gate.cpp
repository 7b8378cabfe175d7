/*
 * Chains each thread's gates through a thread-local pointer to the innermost; destruction restores
 * the covered gate, and pass calls every check, walking outward.
 */
#include "canopen/transfer_gate.h"

#include <utility>

namespace canopen {

namespace {

thread_local TransferGate* innermost = nullptr;

}  // namespace

TransferGate::TransferGate(Check check) : check_(std::move(check)), outer_(innermost) {
  innermost = this;
}

TransferGate::~TransferGate() {
  innermost = outer_;
}

void TransferGate::pass(std::uint8_t node, const ObjectAddress& object, bool upload) {
  for (const TransferGate* gate = innermost; gate != nullptr; gate = gate->outer_)
    gate->check_(node, object, upload);
}

}  // namespace canopen
