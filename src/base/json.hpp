#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace launcher {

// Values that cross to the page or the terminal. Insertion-ordered, so records serialise with
// their keys in declaration order; maps that must be sorted are built sorted.
using Json = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 inside strings (file names from disk, OS messages) is
// replaced rather than throwing, so an answer can always be written.
std::string to_wire(const Json& value);

}  // namespace launcher
