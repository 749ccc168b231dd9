#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace launcher::shell {

// Forwards what the page writes to its console (console.log, info, warn, error, debug) to the
// launcher's standard error, one line each after "page: ". A script in the page's world passes
// each call on to a handler that exists, like the bridge's, only in the bridge's world of the top
// frame.
void attach_page_console(WebKitUserContentManager* manager);

// "page: " and `text` as one line: line breaks and other control characters written as escapes.
std::string console_line(std::string_view text);

}  // namespace launcher::shell
