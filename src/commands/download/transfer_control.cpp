/*
 * Shares one transfer control across the process, so a pause, resume or speed limit set by a
 * command acts on the same object the synchronisations point to.
 */
#include "commands/download/transfer_control.hpp"

namespace launcher::commands::download {

downloader::TransferControl& transfer_control() {
  static downloader::TransferControl TRANSFER_CONTROL;
  return TRANSFER_CONTROL;
}

void pause_download() { transfer_control().pause(); }

void resume_download() { transfer_control().resume(); }

void set_download_speed_limit(std::uint64_t bytes_per_second) {
  transfer_control().set_speed_limit(bytes_per_second);
}

}  // namespace launcher::commands::download
