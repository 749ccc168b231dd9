// velmora-cli: the launcher's command handler over standard input and output.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/fatal.hpp"
#include "cli/invoke.hpp"
#include "cli/session.hpp"
#include "cli/stdio_app_handle.hpp"
#include "cli/verbs.hpp"
#include "commands/command_table.hpp"
#include "commands/config/config.hpp"

namespace {

// An empty path selects the built-in document; otherwise the whole file is read and parsed. Call
// it once only, since a second initialisation is fatal.
void load_config(const std::string& path) {
  using launcher::commands::config::init_config;
  using launcher::commands::config::init_config_from;
  if (path.empty()) {
    init_config();
    return;
  }
  // Binary mode hands the parser the bytes as they are in the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) launcher::fatal(fmt::format("Invalid launcher-config.json: cannot read {}", path));
  std::ostringstream text;
  text << in.rdbuf();
  init_config_from(text.str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Velmora Launcher: the launcher's commands from a terminal"};
  // Exactly one subcommand must be given, so one of the parsed() checks further down holds after a
  // successful parse.
  app.require_subcommand(1);
  std::string config_path;
  app.add_option("--config", config_path, "Use FILE instead of the built-in configuration")
      ->option_text("FILE");

  std::string name;
  // Stays as it is when ARGS_JSON is left out, and parse_args then yields an empty object.
  std::string args_json = "{}";
  auto* invoke = app.add_subcommand("invoke", "Run one command; print its events and answer");
  invoke->add_option("NAME", name, "Command name")->required();
  invoke->add_option("ARGS_JSON", args_json, "Arguments as a JSON object (default {})");

  auto* session = app.add_subcommand(
      "session", "Read {\"id\",\"cmd\",\"args\"} requests line by line; answer each under its id");

  auto* sync =
      app.add_subcommand("sync", "Bring the client installation up to date, with progress");
  auto* repair =
      app.add_subcommand("repair", "Delete the client and download it again (HD map kept)");
  std::string label;
  auto* play = app.add_subcommand("play", "Start the game client");
  play->add_option("LABEL", label, "Client label from CLIENTS (default: the first)");

  // The macro returns from main by itself on a bad command line or a help request, so no
  // configuration is loaded in those cases.
  CLI11_PARSE(app, argc, argv);

  // Must come before any command runs, because reading a configuration value before this is fatal.
  load_config(config_path);
  launcher::TaskRunner tasks;
  // These three verbs build their own event handle and handler and print plain sentences, so they
  // return before the JSON line output is set up.
  if (sync->parsed()) return launcher::cli::run_sync(tasks);
  if (repair->parsed()) return launcher::cli::run_repair(tasks);
  if (play->parsed()) return launcher::cli::run_play(tasks, label);

  // Events and answers share this one writer, and so one lock, which keeps their lines apart on
  // standard output.
  launcher::cli::LineWriter out(stdout);
  launcher::cli::StdioAppHandle events(&out);
  launcher::CommandHandler handler(events, tasks, launcher::commands::launcher_commands());
  if (invoke->parsed()) return launcher::cli::run_invoke(handler, tasks, out, name, args_json);
  if (session->parsed()) return launcher::cli::run_session(handler, tasks, std::cin, out);
  return 2;
}
