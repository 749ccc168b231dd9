/*
 * Indent -1 selects the single-line form; non-ASCII characters stay unescaped.
 */
#include "base/json.hpp"

namespace launcher {

std::string to_wire(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace launcher
