#include "core/error.h"

#include <stdexcept>

namespace orbinet {

void throw_exception_from_error(const Error& e, const boost::source_location& /*loc*/) {
  throw std::runtime_error(e.message);
}

}  // namespace orbinet
