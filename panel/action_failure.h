#pragma once

#include <exception>
#include <string>

/// What became of an action that failed, as the panel decides on it: a kind, never the message.
namespace panel {

struct ActionFailure {
  enum class Kind {
    NoAnswer,  ///< an SDO transfer went unanswered
    SetPointNotAcknowledged,
    HomingNotAttained,
    Refused,  ///< by the panel's gate or by the drive (an SDO abort)
    BusDown,
    Error,
  };
  Kind kind = Kind::Error;
  /// The node that did not answer is known: the drive itself fell silent.
  bool nodeKnown = false;
  /// The message, for people only (tooltip, standard error).
  std::string text;

  /// The drive fell silent, as against a wait that it answered but that never ended.
  bool silent() const { return kind == Kind::NoAnswer && nodeKnown; }
  /// A time-out of a drive, which may have cut a move short.
  bool timedOut() const {
    return silent() || kind == Kind::SetPointNotAcknowledged || kind == Kind::HomingNotAttained;
  }
};

/// The failure an action met, by the error's type and its failure's kind.
ActionFailure actionFailureOf(const std::exception& error);

/// The state field's word; it holds about twelve characters, the tooltip the rest.
const char* actionFailureWord(ActionFailure::Kind kind);

}  // namespace panel
