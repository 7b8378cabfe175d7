#pragma once

#include "can/errors.h"

namespace canopen {

/// An EDS file or object dictionary look-up failed, or a value does not fit an object's type.
class DictionaryError : public Error {
 public:
  using Error::Error;
};

}  // namespace canopen
