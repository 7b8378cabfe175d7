#pragma once

#include "dictionary/object_dictionary.h"

namespace drive {

/// Checks the seven drive objects of the panel in a dictionary before a drive is bound to it, so
/// that a file the drive cannot work with fails at once and not at the first move: each must be
/// present by its name, of an integer type and with the access the panel needs (ControlWord,
/// TargetPosition and RatedTorque read and written, StatusWord and PositionFeedback read,
/// SetModeOfOperation and ProfileVelocity written), and ProfileVelocity at least 32 bits wide for
/// its 390000. Throws dictionary::DictionaryError naming the file and every object at fault, in one
/// line.
void checkDriveObjects(const dictionary::ObjectDictionary& dictionary);

}  // namespace drive
