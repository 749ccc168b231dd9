// velmora-publish: publishes a game client and an HD map set the way the launcher reads them,
// checks a publication, uploads it to S3-compatible storage, and serves a published folder on
// loopback for demos and tests.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/text.hpp"
#include "publish/minisign_signer.hpp"
#include "publish/progress_bar.hpp"
#include "publish/publish_client.hpp"
#include "publish/publish_hdmap.hpp"
#include "publish/s3_credentials.hpp"
#include "publish/s3_upload.hpp"
#include "publish/serve_until_signal.hpp"
#include "publish/signature_comment.hpp"
#include "publish/static_server.hpp"
#include "publish/verify_publication.hpp"

namespace {

namespace fs = std::filesystem;
using launcher::publish::ZipMethod;

// The keys are the words --method takes. They are looked up without regard to case, so ZSTD
// selects Zstandard too.
const std::map<std::string, ZipMethod> METHODS = {
    {"deflate", ZipMethod::Deflate},
    {"zstd", ZipMethod::Zstandard},
    {"bzip2", ZipMethod::Bzip2},
    {"store", ZipMethod::Stored},
};

// Returns the exit status, so a failing step in main can report and leave in one statement.
// Messages go to standard error and keep standard output for results.
int report_error(const std::string& text) {
  std::fprintf(stderr, "velmora-publish: %s\n", text.c_str());
  return 1;
}

// What a channel may be called: what the launcher's configuration accepts.
CLI::Validator channel_name() {
  // A CLI11 validator accepts by returning an empty string; other text is the error shown.
  // "beta-2" passes, while "beta 2" fails on the space and an empty name fails on the first test.
  // The ranges are spelled out, so the locale has no say in what counts as a letter.
  return CLI::Validator(
      [](const std::string& name) -> std::string {
        const bool good = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
        });
        return good ? std::string() : "a channel is letters, digits, \".\", \"_\" and \"-\"";
      },
      "NAME");
}

// Filled in while the command line is parsed. The client and hdmap commands each have their own,
// and an empty key means the documents are not signed.
struct SigningArguments {
  std::string key;
  std::string password_file;
  std::string channel;
};

// The options are bound to the fields of `signing` by reference, so the caller must keep it alive
// until parsing is over. The other two options need --sign: giving --channel without a key is a
// parse error, not a setting silently ignored.
void add_signing_options(CLI::App* command, SigningArguments& signing, const char* document) {
  auto* key = command->add_option(
      "--sign", signing.key,
      fmt::format("Sign {} into {}.minisig with this minisign secret key", document, document));
  key->check(CLI::ExistingFile);
  command
      ->add_option("--password-file", signing.password_file,
                   "Read the key's password from the first line of this file (default: asked "
                   "on the terminal, or read from standard input)")
      ->check(CLI::ExistingFile)
      ->needs(key);
  command
      ->add_option("--channel", signing.channel,
                   "Name this channel in the signature's trusted comment (launchers built for a "
                   "channel take only documents signed for it)")
      ->check(channel_name())
      ->needs(key);
}

// The signer, asked for its password before any work is done.
launcher::Result<std::optional<launcher::publish::MinisignSigner>> load_signer(
    const SigningArguments& arguments) {
  using launcher::publish::MinisignSigner;
  // No key is a success with an empty optional, which keeps "do not sign" apart from a key that
  // failed to load.
  if (arguments.key.empty()) return std::optional<MinisignSigner>();
  auto encrypted = MinisignSigner::is_encrypted(arguments.key);
  if (!encrypted) return launcher::fail(encrypted.error());
  std::string password;
  // Only an encrypted key leads to a password being read; otherwise the key is loaded with the
  // empty one.
  if (*encrypted) {
    const fs::path file = arguments.password_file;
    // A null pointer stands for no --password-file, which selects the terminal or standard input.
    auto typed = launcher::publish::read_key_password(file.empty() ? nullptr : &file);
    if (!typed) return launcher::fail(typed.error());
    password = std::move(*typed);
  }
  auto signer = MinisignSigner::load(arguments.key, password);
  if (!signer) return launcher::fail(signer.error());
  return std::optional<MinisignSigner>(std::move(*signer));
}

// Reads the file whole and returns what minisig_base64 makes of the text. The verify and upload
// commands both get their key this way.
launcher::Result<std::string> read_public_key(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return launcher::fail(fmt::format("cannot read the public key {}", path));
  std::ostringstream text;
  text << in.rdbuf();
  return launcher::publish::minisig_base64(text.str());
}

}  // namespace

// Binds every option to a local variable, parses once, then runs the branch of the command that
// was given. Each branch returns its own exit status: 0 for success, 1 for a reported error or a
// publication with problems.
int main(int argc, char** argv) {
  CLI::App app{
      "Publish a Velmora client or HD map set, check a publication, upload it to S3-compatible "
      "storage, or serve a published folder"};
  // Exactly one command must be given. The serve code at the end relies on this, as it runs
  // without a test of its own.
  app.require_subcommand(1);

  // Some variables are bound by several commands: src and out by client and hdmap, dir by verify,
  // upload and serve. They cannot clash, since one run parses a single command.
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
  // 0 stands for "not given": the range check refuses it when typed, so it reaches the publisher
  // only as the default.
  unsigned jobs = 0;
  client
      ->add_option("--jobs", jobs,
                   "Threads that read, digest and compress (default: one per core); the "
                   "archive is the same whatever the number")
      ->check(CLI::Range(1U, 1024U));
  std::uint64_t chunk_threshold = launcher::publish::DEFAULT_CHUNK_THRESHOLD;
  // With false, K and KB count as 1024 just as KiB does, so 8M becomes 8388608 bytes.
  client
      ->add_option("--chunk-threshold", chunk_threshold,
                   "Deflate files larger than this many bytes (K, M, G: binary units) go in "
                   "pieces that launchers fetch one by one (default 8M; 0: none)")
      ->transform(CLI::AsSizeValue(false));
  // Stays empty when the option is left out, and is then not passed on to the publisher.
  std::string previous;
  client
      ->add_option("--previous", previous,
                   "An earlier publication whose unchanged entries are copied instead of "
                   "compressed again (default: OUT, when it is one); the archive is the same "
                   "as without it")
      ->check(CLI::ExistingDirectory);
  bool no_cache = false;
  client->add_flag("--no-cache", no_cache,
                   "Digest every file, trusting nothing from the digest cache kept beside OUT "
                   "(.OUT.digests.json; rewritten either way)");
  // Separate from the hdmap command's arguments, because the two are bound to different options
  // and their help names different documents.
  SigningArguments client_signing;
  add_signing_options(client, client_signing, "manifest.json");

  std::string rev;
  auto* hdmap = app.add_subcommand("hdmap", "Write latest.json and the folder REV into OUT");
  hdmap->add_option("SRC", src, "The folder of HD map files")
      ->required()
      ->check(CLI::ExistingDirectory);
  hdmap->add_option("OUT", out, "The folder to publish into (replaced as a whole)")->required();
  hdmap->add_option("--rev", rev, "The revision, also the name of its folder")->required();
  SigningArguments hdmap_signing;
  add_signing_options(hdmap, hdmap_signing, "latest.json");

  std::string public_key;
  auto* verify = app.add_subcommand(
      "verify",
      "Check a publication in DIR as a launcher reads it: one line per problem, exit status 1 "
      "when there is any");
  std::string dir;
  verify->add_option("DIR", dir, "The publication (the OUT of client or hdmap)")
      ->required()
      ->check(CLI::ExistingDirectory);
  // Kept so that --channel below can require it: the channel is read from a signature's comment,
  // and signatures are checked only with a key.
  auto* verify_key =
      verify
          ->add_option("--public-key", public_key,
                       "Also check the documents' signatures against this minisign public key file")
          ->check(CLI::ExistingFile);
  std::string verify_channel;
  verify
      ->add_option("--channel", verify_channel,
                   "The channel the signatures' trusted comments must name")
      ->check(channel_name())
      ->needs(verify_key);

  std::string dest;
  launcher::publish::S3Settings s3;
  launcher::publish::UploadOptions upload_options;
  // Held in MiB, the unit of the option, and turned into bytes once parsing is done.
  std::uint64_t part_mib = launcher::publish::DEFAULT_PART_SIZE >> 20;
  auto* upload = app.add_subcommand(
      "upload",
      "Verify the publication in OUT, then upload it to DEST in the safe order: archive or "
      "revision files, documents, signatures");
  upload->add_option("OUT", dir, "The publication (the OUT of client or hdmap)")
      ->required()
      ->check(CLI::ExistingDirectory);
  upload->add_option("DEST", dest, "s3://BUCKET[/PREFIX]")->required();
  upload->add_option("--endpoint", s3.endpoint,
                     "The service's address, https://HOST[:PORT] (default: AWS_ENDPOINT_URL_S3, "
                     "AWS_ENDPOINT_URL, else Amazon's for the region)");
  upload->add_option("--region", s3.region,
                     "The region the requests are signed for (default: AWS_REGION, "
                     "AWS_DEFAULT_REGION, else us-east-1)");
  upload->add_flag("--path-style", s3.path_style,
                   "Address the bucket in the path, not the host name (also: "
                   "AWS_S3_FORCE_PATH_STYLE=true; always for a numeric or loopback host)");
  upload
      ->add_option(
          "--jobs", upload_options.jobs,
          fmt::format("Requests at once (default {})", launcher::publish::DEFAULT_UPLOAD_JOBS))
      ->check(CLI::Range(1U, 64U));
  // S3 takes multipart parts of 5 MiB to 5 GiB (only the last may be smaller), hence 5 to 5120.
  upload
      ->add_option("--part-size", part_mib,
                   fmt::format("Objects larger than this many MiB go in parts of this size, "
                               "several at once (default {})",
                               launcher::publish::DEFAULT_PART_SIZE >> 20))
      ->check(CLI::Range(std::uint64_t{5}, std::uint64_t{5120}));
  upload->add_flag("--dry-run", upload_options.dry_run,
                   "Print what would be written, and in what order, and write nothing");
  upload->add_flag("--prune", upload_options.prune,
                   "Once the new documents are in place, delete the older archives (client) or "
                   "the revision the replaced document named (HD map)");
  // The variable is shared with verify, but the option belongs to this command, so --channel here
  // must require this one.
  auto* upload_key =
      upload
          ->add_option("--public-key", public_key,
                       "Also check the documents' signatures against this minisign public key "
                       "file before uploading")
          ->check(CLI::ExistingFile);
  upload
      ->add_option("--channel", upload_options.channel,
                   "The channel the signatures' trusted comments must name")
      ->check(channel_name())
      ->needs(upload_key);

  int port = 8000;
  auto* serve = app.add_subcommand(
      "serve", "Serve DIR over HTTP on 127.0.0.1 until interrupted, ranges included");
  serve->add_option("DIR", dir, "The folder to serve")->required()->check(CLI::ExistingDirectory);
  serve->add_option("--port", port, "Port on 127.0.0.1; 0 picks a free one (default 8000)")
      ->check(CLI::Range(0, 65535));

  // The macro returns from main on a parse error or a help request, so the code below sees only
  // arguments that passed their checks.
  CLI11_PARSE(app, argc, argv);
  // hardware_concurrency() may return 0 when the count is unknown; the maximum turns that into one
  // thread.
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());

  // Both publishing commands share the signer, the signing time and the progress bar set up here.
  // Loading the signer first means a bad key or password ends the run before the publisher is
  // called.
  if (client->parsed() || hdmap->parsed()) {
    auto signer = load_signer(client->parsed() ? client_signing : hdmap_signing);
    if (!signer) return report_error(signer.error());
    const auto& key = *signer;
    const SigningArguments& arguments = client->parsed() ? client_signing : hdmap_signing;
    // Holds a plain pointer into `signer`, so that must outlive the publish calls; null means
    // unsigned. The time is read once, so every signature made with this value is given the same
    // one.
    const launcher::publish::DocumentSigning signing{
        key ? &*key : nullptr, static_cast<std::int64_t>(std::time(nullptr)), arguments.channel};
    launcher::publish::ProgressBar bar(stderr);
    launcher::publish::ProgressSink progress;
    // The sink stays empty when the bar is not active. Otherwise it refers to the local bar, which
    // lives until this block ends.
    if (bar.active()) progress = [&bar](const auto& done) { bar.update(done); };

    if (client->parsed()) {
      launcher::publish::ClientPublishOptions options;
      options.version = version;
      options.method = method;
      options.jobs = jobs;
      options.chunk_threshold = chunk_threshold;
      options.progress = progress;
      options.use_cache = !no_cache;
      options.signing = signing;
      // Set only when given, so that leaving it out keeps the publisher's default choice of an
      // earlier publication.
      if (!previous.empty()) options.previous = previous;
      auto published = launcher::publish::publish_client(src, out, options);
      // The bar is ended before either outcome is printed, so an error or the summary does not
      // land in the middle of it.
      bar.finish();
      if (!published) return report_error(published.error());
      const auto& manifest = published->publication.manifest;
      // The casts match %llu whatever integer type the size has, since printf does not convert its
      // arguments.
      std::printf("Published %zu files as %s (%llu bytes), version %u\n", manifest.files.size(),
                  (fs::path(out) / manifest.archive.name).c_str(),
                  static_cast<unsigned long long>(manifest.archive.size), manifest.version);
      if (published->reused > 0) {
        std::printf("Copied %zu unchanged files from the previous publication\n",
                    published->reused);
      }
      return 0;
    }
    // Only hdmap can reach this point, because the client branch above returns on every path.
    auto published = launcher::publish::publish_hdmap(src, out, rev, progress, signing);
    bar.finish();
    if (!published) return report_error(published.error());
    std::printf("Published %zu HD map files as revision %s in %s\n",
                published->manifest.files.size(), published->manifest.rev.c_str(), out.c_str());
    return 0;
  }

  if (verify->parsed()) {
    // Without a public key the optional stays empty. The channel can be set only together with a
    // key, as the parser has enforced.
    launcher::publish::VerifyOptions options{cores, std::nullopt, verify_channel};
    if (!public_key.empty()) {
      auto key = read_public_key(public_key);
      if (!key) return report_error(key.error());
      options.public_key = std::move(*key);
    }
    // Problems come back as a list of lines, not as an error, so one run shows all that were
    // found. They are the command's result and go to standard output; an empty list is the success
    // case.
    const auto problems = launcher::publish::verify_publication(dir, options);
    for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
    if (!problems.empty()) return 1;
    std::printf("%s is sound\n", dir.c_str());
    return 0;
  }

  if (upload->parsed()) {
    // getenv is handed over as the lookup for settings that the command line left out, such as the
    // region or endpoint. Location, credentials and client are each checked before the upload
    // starts.
    auto location = launcher::publish::parse_s3_location(dest, s3, std::getenv);
    if (!location) return report_error(location.error());
    auto credentials = launcher::publish::load_s3_credentials(std::getenv);
    if (!credentials) return report_error(credentials.error());
    // getenv returns null for an unset variable, so the call below replaces that with an empty
    // string instead of passing the null pointer on.
    const char* ca_bundle = std::getenv("AWS_CA_BUNDLE");
    // The location and credentials are moved into the client, so later code asks `storage` for the
    // location.
    auto storage = launcher::publish::S3Client::create(
        std::move(*location), std::move(*credentials), ca_bundle != nullptr ? ca_bundle : "");
    if (!storage) return report_error(storage.error());
    if (!public_key.empty()) {
      auto key = read_public_key(public_key);
      if (!key) return report_error(key.error());
      upload_options.public_key = std::move(*key);
    }
    // From MiB to bytes: 16 becomes 16777216. The range check keeps the result between 5242880 and
    // 5368709120.
    upload_options.part_size = part_mib << 20;
    upload_options.say = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    launcher::publish::ProgressBar bar(stderr);
    // A dry run writes nothing whose progress could be shown; its output is the lines printed
    // through `say`.
    if (bar.active() && !upload_options.dry_run) {
      upload_options.progress = [&bar](const auto& done) { bar.update(done); };
    }
    auto uploaded = launcher::publish::upload_publication(dir, *storage, upload_options);
    bar.finish();
    if (!uploaded) return report_error(uploaded.error());
    // The plan has been printed by now, and the summary below would wrongly speak of uploaded
    // objects.
    if (upload_options.dry_run) return 0;
    const std::string where = storage->location().shown("");
    std::printf("Uploaded %zu objects (%s) to %s; %zu unchanged\n", uploaded->written,
                launcher::human_bytes(static_cast<double>(uploaded->bytes_written)).c_str(),
                where.c_str(), uploaded->unchanged);
    // Lists what was removed from the storage; the loop prints nothing when no object was deleted.
    for (const std::string& key : uploaded->deleted) {
      std::printf("Deleted %s\n", storage->location().shown(key).c_str());
    }
    return 0;
  }

  // Neither publishing, verify nor upload was parsed, so the command is serve.
  launcher::publish::StaticServer server(dir);
  // Binding comes first, so a port that cannot be had is reported before anything claims to be
  // serving, and the line below can show the port really bound.
  auto bound = server.bind(port);
  if (!bound) return report_error(bound.error());
  // Scripts wait for this line; it carries the port when 0 was asked for.
  std::printf("Serving %s at http://127.0.0.1:%d\n", dir.c_str(), *bound);
  // Standard output is buffered in blocks when it goes to a pipe or file. Without the flush the
  // line would sit in the buffer while the next call blocks, and a waiting script would never see
  // it.
  std::fflush(stdout);
  // Returns once a signal ends the serving, so an interrupted server exits with status 0.
  launcher::publish::serve_until_signal(server);
  return 0;
}
