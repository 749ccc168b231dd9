#pragma once

#include <cstdint>

#include "downloader/http/transfer_control.hpp"

namespace launcher::commands::download {

// TRANSFER_CONTROL: the process's one pause and speed limit, handed to every synchronisation
// ("start_download", "repair_client", "apply_update") and changed by the commands below.
downloader::TransferControl& transfer_control();

// "pause_download": the transfers running now stop at their next piece, keeping their bytes;
// those yet to start wait. Work between transfers (extraction) runs to its end first.
void pause_download();
// "resume_download": the stopped transfers continue from their bytes.
void resume_download();
// "set_download_speed_limit": bytes per second for each transfer from the next one on; 0 lifts
// the limit.
void set_download_speed_limit(std::uint64_t bytes_per_second);

}  // namespace launcher::commands::download
