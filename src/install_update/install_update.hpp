#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "install_update/exit_status.hpp"

namespace launcher::install_update {

struct Settings {
  // A folder of root's alone in which each run makes a folder of its own for the copy.
  std::filesystem::path work_root;
  // The updater's minisign public key file, which the package installed: a file of root's.
  std::filesystem::path key_file;
  // The only package installed: the launcher's own.
  std::string package_name;
  // Installs a package file, its path appended.
  std::vector<std::string> installer;
  // Reads Package and Version off the copy; tells the installed version; orders versions.
  std::string dpkg_deb = "/usr/bin/dpkg-deb";
  std::string dpkg_query = "/usr/bin/dpkg-query";
  std::string dpkg = "/usr/bin/dpkg";
  // Refuse to run with any other effective user than root.
  bool require_root = true;
};

// `install-update PACKAGE SIGNATURE VERSION`: copies PACKAGE into a folder of root's and
// installs the copy, never the file the caller still controls, but only when the copy's
// minisign signature (SIGNATURE: the base64 text of a .minisig file, as the update feed carries
// it) verifies with the key file of root's, and the copy's own control data name the launcher's
// package at exactly VERSION, newer than the installed version. Nothing the caller says is taken
// on trust but which file to look at. Writes one message line to standard error for every
// refusal or failure. Returns an Exit status.
int run(std::span<const std::string> args, const Settings& settings);

}  // namespace launcher::install_update
