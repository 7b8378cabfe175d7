#pragma once

#include "can/can_errors.h"

namespace dictionary {

/// An EDS file or object dictionary look-up failed, or a value does not fit an object's type.
class DictionaryError : public can::Error {
 public:
  using can::Error::Error;
};

}  // namespace dictionary
