#pragma once

#include <string>

namespace launcher::downloader {

// The status code followed by its standard reason phrase ("404 Not Found"); the code alone
// when the code has no registered phrase.
std::string status_text(long code);

}  // namespace launcher::downloader
