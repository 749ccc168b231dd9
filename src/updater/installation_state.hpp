#pragma once

namespace launcher::updater {

// True while this process is downloading, checking or installing a launcher update. A restart
// meanwhile would start the old program and abandon the installation with its private folder.
bool installation_running();

// Marks an installation as running for as long as it lives.
class InstallationMark {
 public:
  InstallationMark();
  InstallationMark(const InstallationMark&) = delete;
  InstallationMark& operator=(const InstallationMark&) = delete;
  ~InstallationMark();
};

}  // namespace launcher::updater
