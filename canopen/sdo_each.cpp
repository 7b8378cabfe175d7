// A command for several nodes at once, where one dead node must not hold up the others: the
// blocking client serves one node at a time, so the answers are collected here instead.
#include "canopen/sdo_each.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "canopen/protocol_errors.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/object_address.h"
#include "dictionary/value_codec.h"

namespace canopen {

namespace {

struct Answers {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<int, std::optional<std::uint32_t>> abortOf;  ///< answered nodes; abort code if any
};

struct Request {
  RemoteNode* node;
  std::vector<std::uint8_t> bytes;
};

/// The receive thread's part: each node's confirmation or abort of its own object. It only reads
/// `pending`, which is complete before it can see an answer.
std::function<void(const can::CanFrame&)> answerCollector(
    std::shared_ptr<Answers> answers, const std::map<int, dictionary::ObjectAddress>& pending) {
  return [answers = std::move(answers), &pending](const can::CanFrame& frame) {
    if (frame.length != 8) return;
    const int node = frame.id - sdo::kTxBase;
    const auto it = pending.find(node);
    if (it == pending.end()) return;
    if (sdo::frameIndex(frame) != it->second.index ||
        sdo::frameSubIndex(frame) != it->second.subIndex)
      return;
    const std::uint8_t cs = sdo::commandSpecifier(frame);
    if (cs != sdo::kScsInitiateDownload && cs != sdo::kCsAbort) return;
    const std::scoped_lock lock(answers->mutex);
    answers->abortOf.emplace(
        node, cs == sdo::kCsAbort ? std::optional(sdo::frameAbortCode(frame)) : std::nullopt);
    answers->arrived.notify_all();
  };
}

void sendRequests(Network& network, const std::vector<Request>& requests,
                  const std::map<int, dictionary::ObjectAddress>& pending,
                  std::vector<EachResult>& results, Answers& answers) {
  for (const auto& [node, bytes] : requests) {
    const dictionary::ObjectAddress& at = pending.at(node->id());
    const can::CanFrame request =
        sdo::makeFrame(static_cast<std::uint16_t>(sdo::kRxBase + node->id()),
                       sdo::expeditedCommand(sdo::kCcsInitiateDownload, bytes.size()), at.index,
                       at.subIndex, bytes);
    try {
      network.sendMessage(request.id, request.payload());
    } catch (const std::exception& error) {
      for (EachResult& r : results)
        if (r.node == node->id()) r.failure = error.what();
      const std::scoped_lock lock(answers.mutex);
      answers.abortOf.emplace(node->id(), std::nullopt);  // nothing more to wait for
    }
  }
}

/// What each node's answer, or its silence, means; a silent node gets an abort.
void judgeAnswers(Network& network, const std::map<int, dictionary::ObjectAddress>& pending,
                  const std::map<int, std::optional<std::uint32_t>>& abortOf,
                  std::vector<EachResult>& results) {
  for (EachResult& r : results) {
    if (r.failure) continue;
    const auto it = pending.find(r.node);
    if (it == pending.end()) continue;
    const std::string what =
        "node " + std::to_string(r.node) + " " + dictionary::objectLabel(it->second);
    const auto answer = abortOf.find(r.node);
    if (answer == abortOf.end()) {
      r.timedOut = true;
      r.failure =
          what + ": no answer within " + std::to_string(network.sdoTimeout().count()) + " ms";
      const can::CanFrame abort =
          sdo::makeAbort(static_cast<std::uint16_t>(sdo::kRxBase + r.node), it->second.index,
                         it->second.subIndex, abort_code::kTimeout);
      try {
        network.sendMessage(abort.id, abort.payload());
      } catch (const std::exception&) {
      }
    } else if (answer->second) {
      r.failure = what + ": SDO abort " + abortCodeHex(*answer->second) + ": " +
                  std::string(sdoAbortText(*answer->second));
    }
  }
}

}  // namespace

std::vector<EachResult> downloadToEach(Network& network, std::span<RemoteNode* const> nodes,
                                       std::string_view name, std::int64_t value,
                                       const std::string& purpose) {
  std::vector<EachResult> results;
  std::map<int, dictionary::ObjectAddress> pending;
  std::vector<Request> requests;
  for (RemoteNode* node : nodes) {
    EachResult result{node->id(), std::nullopt, false};
    try {
      const dictionary::ObjectEntry& entry = node->entry(name);
      requests.push_back({node, dictionary::encodeInteger(entry, value)});
      pending.emplace(node->id(), entry.address());
    } catch (const std::exception& error) {
      result.failure = error.what();
    }
    results.push_back(result);
  }
  auto answers = std::make_shared<Answers>();
  const SdoClient::Claim held = network.claimSdo(purpose);
  const auto listener =
      network.addListener(can::ReceiveFilter::only(sdo::kTxBase + 1, sdo::kTxBase + 127),
                          answerCollector(answers, pending));
  sendRequests(network, requests, pending, results, *answers);

  const auto deadline = std::chrono::steady_clock::now() + network.sdoTimeout();
  {
    std::unique_lock lock(answers->mutex);
    answers->arrived.wait_until(lock, deadline,
                                [&] { return answers->abortOf.size() >= requests.size(); });
  }
  network.removeListener(listener);

  // Judged without the lock: the aborts it sends take the bus's, which the receive thread holds
  // in the other order while it hands frames to the listeners.
  std::map<int, std::optional<std::uint32_t>> abortOf;
  {
    const std::scoped_lock lock(answers->mutex);
    abortOf = answers->abortOf;
  }
  judgeAnswers(network, pending, abortOf, results);
  return results;
}

}  // namespace canopen
