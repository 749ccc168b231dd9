#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace launcher::testing {

enum class SignatureForm {
  Prehashed,  // minisign's default ("ED")
  Legacy,     // minisign -l ("Ed")
};

// A minisign key pair made with the minisign tool (no password), in its own folder.
class MinisignKey {
 public:
  MinisignKey();

  // The public key file as base64 text, as the manifest carries it.
  std::string pubkey_base64() const;
  // The key files themselves, as the publisher and the minisign tool take them.
  std::filesystem::path secret_key_file() const { return dir_ / "key.sec"; }
  std::filesystem::path public_key_file() const { return dir_ / "key.pub"; }
  // The .minisig of `file` as base64 text, as the update feed carries it.
  std::string sign(const std::filesystem::path& file, SignatureForm form = SignatureForm::Prehashed,
                   const std::string& trusted_comment = "velmora test package") const;

 private:
  TempDir dir_;
};

// Two key pairs made once per test program (making one takes a moment).
const MinisignKey& first_key();
const MinisignKey& second_key();

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace launcher::testing
