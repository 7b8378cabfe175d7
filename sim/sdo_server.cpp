/*
 * Runs the server side of SDO transfers for one node: handle() sorts each client request by its
 * command specifier and passes it to the initiate or segment handler for its direction. The object
 * data comes from and goes to an SdoBackend, and any nonzero code it returns becomes an abort
 * frame. Between frames only transfer_ is kept, the one segmented transfer in progress. Each Step
 * carries the reply frame, if any, and a Finished record once a transfer completes or aborts,
 * stamped with the time its initiate request arrived.
 */
#include "sim/sdo_server.h"

#include <algorithm>

#include "canopen/protocol_errors.h"
#include "canopen/sdo_protocol.h"

namespace sim {

using can::CanFrame;
namespace sdo = canopen::sdo;
namespace ac = canopen::abort_code;

std::uint16_t SdoServer::txId() const {
  return static_cast<std::uint16_t>(sdo::kTxBase + node_);
}

// Every server-side abort ends the transfer in progress and reports it as Finished, with no data
// and the abort code. Callers therefore see a refused initiate and a broken segmented transfer in
// the same way.
SdoServer::Step SdoServer::abort(std::uint16_t index, std::uint8_t subIndex, bool upload,
                                 std::uint32_t code, SimDuration started) {
  transfer_.reset();
  return {sdo::makeAbort(txId(), index, subIndex, code),
          Finished{index, subIndex, upload, {}, code, started}};
}

SdoServer::Step SdoServer::handle(const CanFrame& request, SimDuration now, SdoBackend& backend) {
  switch (sdo::commandSpecifier(request)) {
    case sdo::kCcsInitiateUpload:
      transfer_.reset();  // a new initiate ends a transfer the client gave up on
      return initiateUpload(request, now, backend);
    case sdo::kCcsInitiateDownload:
      transfer_.reset();
      return initiateDownload(request, now, backend);
    case sdo::kCcsUploadSegment:
      return uploadSegment(request);
    case sdo::kCcsDownloadSegment:
      return downloadSegment(request, backend);
    // A client abort gets no answer. With no transfer in progress it is dropped without a record;
    // otherwise the transfer is reported as finished with the client's code.
    case sdo::kCsAbort: {
      if (!transfer_) return {};
      const Segmented t = *transfer_;
      transfer_.reset();
      return {std::nullopt,
              Finished{t.index, t.subIndex, t.upload, {}, sdo::frameAbortCode(request), t.started}};
    }
    default: {  // block transfers and undefined specifiers
      // With no transfer in progress the refused request counts as an upload; the abort also ends
      // any transfer in progress.
      const bool upload = transfer_ ? transfer_->upload : true;
      return abort(sdo::frameIndex(request), sdo::frameSubIndex(request), upload,
                   ac::kUnknownCommand, now);
    }
  }
}

SdoServer::Step SdoServer::initiateUpload(const CanFrame& request, SimDuration now,
                                          SdoBackend& backend) {
  const std::uint16_t index = sdo::frameIndex(request);
  const std::uint8_t subIndex = sdo::frameSubIndex(request);
  std::vector<std::uint8_t> data;
  if (const std::uint32_t code = backend.read(index, subIndex, data))
    return abort(index, subIndex, true, code, now);
  // Objects of up to kExpeditedBytes, an empty one included, go back in the initiate response
  // itself and finish at once.
  if (data.size() <= sdo::kExpeditedBytes) {
    const std::uint8_t command = sdo::expeditedCommand(sdo::kScsInitiateUpload, data.size());
    return {sdo::makeFrame(txId(), command, index, subIndex, data),
            Finished{index, subIndex, true, std::move(data), 0, now}};
  }
  // Larger objects are kept whole in transfer_ and sent out by uploadSegment; the initiate answer
  // states only the size, as 4 little-endian bytes.
  const auto size = static_cast<std::uint32_t>(data.size());
  transfer_ = Segmented{true, index, subIndex, std::move(data), size, 0, false, now};
  return {sdo::makeFrame(txId(), sdo::command(sdo::kScsInitiateUpload, sdo::kSizeIndicatedBit),
                         index, subIndex, sdo::le32Bytes(size)),
          std::nullopt};
}

SdoServer::Step SdoServer::uploadSegment(const CanFrame& request) {
  // A segment request with no upload in progress is refused; with nothing in progress at all, the
  // abort names object 0:0.
  if (!transfer_ || !transfer_->upload)
    return abort(transfer_ ? transfer_->index : 0, transfer_ ? transfer_->subIndex : 0, true,
                 ac::kUnknownCommand, transfer_ ? transfer_->started : SimDuration{});
  Segmented& t = *transfer_;
  const bool toggle = (request.data[0] & sdo::kToggleBit) != 0;
  // The first segment request must have the toggle bit clear, and each later one the opposite of
  // the one before; the answer echoes it.
  if (toggle != t.toggle)
    return abort(t.index, t.subIndex, true, ac::kToggleNotAlternated, t.started);

  // Each segment takes what remains, up to kSegmentBytes: with 7-byte segments a 10-byte object
  // goes out as 7 then 3 bytes, the second marked last.
  const std::size_t count = std::min(sdo::kSegmentBytes, t.data.size() - t.offset);
  const bool last = t.offset + count == t.data.size();
  CanFrame response;
  response.id = txId();
  response.length = 8;
  response.data[0] =
      sdo::segmentCommand(sdo::kScsUploadSegment, toggle ? sdo::kToggleBit : 0, count, last);
  std::copy_n(t.data.begin() + static_cast<std::ptrdiff_t>(t.offset), count,
              response.data.begin() + 1);
  t.offset += count;
  t.toggle = !t.toggle;
  if (!last) return {response, std::nullopt};
  // The record keeps the time of the initiate, not of the last segment.
  Finished done{t.index, t.subIndex, true, std::move(t.data), 0, t.started};
  transfer_.reset();
  return {response, std::move(done)};
}

SdoServer::Step SdoServer::initiateDownload(const CanFrame& request, SimDuration now,
                                            SdoBackend& backend) {
  const std::uint16_t index = sdo::frameIndex(request);
  const std::uint8_t subIndex = sdo::frameSubIndex(request);
  const std::uint8_t command = request.data[0];
  const bool expedited = (command & sdo::kExpeditedBit) != 0;
  const bool sizeIndicated = (command & sdo::kSizeIndicatedBit) != 0;
  const CanFrame ok =
      sdo::makeFrame(txId(), sdo::command(sdo::kScsInitiateDownload), index, subIndex);

  if (expedited) {
    // When the size bit is set, the byte count comes from the command; otherwise the object's own
    // width is taken, but no more than kExpeditedBytes. The data starts at byte 4 of the request.
    const std::size_t size =
        sizeIndicated ? sdo::expeditedSize(command)
                      : std::min(sdo::kExpeditedBytes, backend.expeditedSize(index, subIndex));
    // Expedited data is checked with its size and written at once, so nothing is kept between
    // frames.
    if (const std::uint32_t code = backend.checkWrite(index, subIndex, size))
      return abort(index, subIndex, false, code, now);
    std::vector<std::uint8_t> data(request.data.begin() + 4, request.data.begin() + 4 + size);
    if (const std::uint32_t code = backend.write(index, subIndex, data))
      return abort(index, subIndex, false, code, now);
    return {ok, Finished{index, subIndex, false, std::move(data), 0, now}};
  }

  // A segmented download checks only what it can before any data arrives: existence, rights and an
  // indicated size. The data is checked again at the end.
  std::optional<std::size_t> indicated;
  if (sizeIndicated) indicated = sdo::frameValue(request);
  if (const std::uint32_t code = backend.checkWrite(index, subIndex, indicated))
    return abort(index, subIndex, false, code, now);
  transfer_ = Segmented{false, index, subIndex, {}, indicated, 0, false, now};
  return {ok, std::nullopt};
}

SdoServer::Step SdoServer::downloadSegment(const CanFrame& request, SdoBackend& backend) {
  if (!transfer_ || transfer_->upload)
    return abort(transfer_ ? transfer_->index : 0, transfer_ ? transfer_->subIndex : 0, false,
                 ac::kUnknownCommand, transfer_ ? transfer_->started : SimDuration{});
  Segmented& t = *transfer_;
  const std::uint8_t command = request.data[0];
  const bool toggle = (command & sdo::kToggleBit) != 0;
  if (toggle != t.toggle)
    return abort(t.index, t.subIndex, false, ac::kToggleNotAlternated, t.started);
  const std::size_t count = sdo::segmentSize(command);
  const bool last = (command & sdo::kLastSegmentBit) != 0;
  t.data.insert(t.data.end(), request.data.begin() + 1, request.data.begin() + 1 + count);
  // Collected data past the indicated size aborts at the segment that overruns, before that
  // segment is acknowledged.
  if (t.indicated && t.data.size() > *t.indicated)
    return abort(t.index, t.subIndex, false, ac::kLengthTooHigh, t.started);
  t.toggle = !t.toggle;

  CanFrame response;
  response.id = txId();
  response.length = 8;
  response.data[0] = sdo::command(sdo::kScsDownloadSegment, toggle ? sdo::kToggleBit : 0);
  if (!last) return {response, std::nullopt};

  // Only the last segment can show too little data. checkWrite is asked again with the real size,
  // which matters when no size was indicated, and only then does the backend get the write.
  if (t.indicated && t.data.size() < *t.indicated)
    return abort(t.index, t.subIndex, false, ac::kLengthTooLow, t.started);
  if (const std::uint32_t code = backend.checkWrite(t.index, t.subIndex, t.data.size()))
    return abort(t.index, t.subIndex, false, code, t.started);
  if (const std::uint32_t code = backend.write(t.index, t.subIndex, t.data))
    return abort(t.index, t.subIndex, false, code, t.started);
  Finished done{t.index, t.subIndex, false, std::move(t.data), 0, t.started};
  transfer_.reset();
  return {response, std::move(done)};
}

}  // namespace sim
