// velmora-publish: publishes a game client and an HD map set the way the launcher reads them,
// and serves a published folder on loopback for demos and tests.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <string>

#include "publish/publish_client.hpp"
#include "publish/publish_hdmap.hpp"
#include "publish/serve_until_signal.hpp"
#include "publish/static_server.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::publish::ZipMethod;

const std::map<std::string, ZipMethod> METHODS = {
    {"deflate", ZipMethod::Deflate},
    {"zstd", ZipMethod::Zstandard},
    {"bzip2", ZipMethod::Bzip2},
    {"store", ZipMethod::Stored},
};

int report_error(const std::string& text) {
  std::fprintf(stderr, "velmora-publish: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Publish a Velmora client or HD map set, or serve a published folder"};
  app.require_subcommand(1);

  std::string src;
  std::string out;
  std::uint32_t version = 1;
  ZipMethod method = ZipMethod::Deflate;
  auto* client =
      app.add_subcommand("client", "Write manifest.json and the client archive into OUT");
  client->add_option("SRC", src, "The client folder")->required()->check(CLI::ExistingDirectory);
  client->add_option("OUT", out, "The folder to publish into (replaced as a whole)")->required();
  client->add_option("--version", version, "Version number in the manifest (default 1)");
  client->add_option("--method", method, "Compression of the archive's files (default deflate)")
      ->transform(CLI::CheckedTransformer(METHODS, CLI::ignore_case));

  std::string rev;
  auto* hdmap = app.add_subcommand("hdmap", "Write latest.json and the folder REV into OUT");
  hdmap->add_option("SRC", src, "The folder of HD map files")
      ->required()
      ->check(CLI::ExistingDirectory);
  hdmap->add_option("OUT", out, "The folder to publish into (replaced as a whole)")->required();
  hdmap->add_option("--rev", rev, "The revision, also the name of its folder")->required();

  std::string dir;
  int port = 8000;
  auto* serve = app.add_subcommand("serve", "Serve DIR over HTTP on 127.0.0.1 until interrupted");
  serve->add_option("DIR", dir, "The folder to serve")->required()->check(CLI::ExistingDirectory);
  serve->add_option("--port", port, "Port on 127.0.0.1; 0 picks a free one (default 8000)")
      ->check(CLI::Range(0, 65535));

  CLI11_PARSE(app, argc, argv);

  if (client->parsed()) {
    auto manifest = launcher::publish::publish_client(src, out, {version, method});
    if (!manifest) return report_error(manifest.error());
    std::printf("Published %zu files as %s (%llu bytes), version %u\n", manifest->files.size(),
                (fs::path(out) / manifest->archive.name).c_str(),
                static_cast<unsigned long long>(manifest->archive.size), manifest->version);
    return 0;
  }
  if (hdmap->parsed()) {
    auto manifest = launcher::publish::publish_hdmap(src, out, rev);
    if (!manifest) return report_error(manifest.error());
    std::printf("Published %zu HD map files as revision %s in %s\n", manifest->files.size(),
                manifest->rev.c_str(), out.c_str());
    return 0;
  }

  launcher::publish::StaticServer server(dir);
  auto bound = server.bind(port);
  if (!bound) return report_error(bound.error());
  // Scripts wait for this line; it carries the port when 0 was asked for.
  std::printf("Serving %s at http://127.0.0.1:%d\n", dir.c_str(), *bound);
  std::fflush(stdout);
  launcher::publish::serve_until_signal(server);
  return 0;
}
