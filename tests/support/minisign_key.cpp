/*
 * Makes key pairs and signatures by running the minisign tool on files in the key's own folder,
 * and hands the results out as base64 text. The base64 helpers use libsodium's standard variant,
 * with padding.
 */
#include "support/minisign_key.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "support/child_process.hpp"

namespace launcher::testing {
namespace {

void run_minisign(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VELMORA_MINISIGN_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = run_child(argv);
  if (result.exit_status != 0) throw std::runtime_error("minisign failed: " + result.err);
}

}  // namespace

MinisignKey::MinisignKey() {
  run_minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
}

std::string MinisignKey::pubkey_base64() const {
  return base64_encode(read_file(dir_ / "key.pub"));
}

// Each call writes the same last.minisig before reading it back, so calls on one key must not
// overlap.
std::string MinisignKey::sign(const std::filesystem::path& file, SignatureForm form,
                              const std::string& trusted_comment) const {
  const auto sig = dir_ / "last.minisig";
  std::vector<std::string> args = {"-S",         "-s",          (dir_ / "key.sec").string(),
                                   "-m",         file.string(), "-x",
                                   sig.string(), "-t",          trusted_comment};
  if (form == SignatureForm::Legacy) args.emplace_back("-l");
  run_minisign(args);
  return base64_encode(read_file(sig));
}

// Made on the first call, and only once even when threads race for it. If the tool fails, the
// exception reaches the caller and the next call tries again.
const MinisignKey& first_key() {
  static const MinisignKey KEY;
  return KEY;
}

const MinisignKey& second_key() {
  static const MinisignKey KEY;
  return KEY;
}

std::string base64_encode(std::string_view bytes) {
  // The length includes a terminating zero: 3 bytes need 5 characters here, and 4 remain after the
  // resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string base64_decode(std::string_view text) {
  // Decoded bytes never outnumber the characters, so this is room enough.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // No characters are set to be ignored and no end pointer is given, so a line break or other
  // trailing text makes the whole input fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not base64");
  }
  out.resize(length);
  return out;
}

}  // namespace launcher::testing
