/*
 * Counts the living InstallationMark objects in one atomic, so overlapping marks on several
 * threads keep installation_running() true.
 */
#include "updater/installation_state.hpp"

#include <atomic>

namespace launcher::updater {
namespace {

std::atomic<int> running{0};

}  // namespace

bool installation_running() { return running.load() > 0; }

InstallationMark::InstallationMark() { running.fetch_add(1); }

InstallationMark::~InstallationMark() { running.fetch_sub(1); }

}  // namespace launcher::updater
