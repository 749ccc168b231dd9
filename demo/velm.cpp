// The demo game client: started by the launcher from the install directory with no arguments.
// It shows that it runs, checks its own data files, and stays up like a game would until it is
// closed (Ctrl+C, SIGTERM) or VELM_DEMO_SECONDS pass (60 by default).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t closing = 0;

void on_signal(int) { closing = 1; }

// Every demo data file starts with this line, so a damaged installation shows up here.
constexpr const char* DATA_HEADER = "VELMORA-DEMO-DATA";

}  // namespace

int main() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("Velmora demo client running (pid %d) in %s\n", static_cast<int>(getpid()),
              fs::current_path().c_str());

  int checked = 0;
  int damaged = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("data", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".dat") continue;
    std::ifstream in(it->path());
    std::string header;
    std::getline(in, header);
    ++checked;
    if (header != DATA_HEADER) {
      ++damaged;
      std::printf("  damaged: %s\n", it->path().c_str());
    }
  }
  std::size_t atlases = 0;
  for (fs::directory_iterator it("data/hdmap", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".atlas") ++atlases;
  }
  std::printf("  %d data file(s) checked, %d damaged; %zu HD map atlas file(s)\n", checked, damaged,
              atlases);
  std::fflush(stdout);

  const char* seconds_text = std::getenv("VELM_DEMO_SECONDS");
  const int seconds = seconds_text != nullptr ? std::atoi(seconds_text) : 60;
  for (int i = 0; i < seconds && closing == 0; ++i) sleep(1);
  std::printf("Velmora demo client closing\n");
  return damaged == 0 ? 0 : 1;
}
