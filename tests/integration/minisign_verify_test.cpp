/*
 * Checks the verification of a file against a minisign signature and public key, both passed as
 * base64 text. The fixture writes a package of 200,003 bytes, and the tests sign it with one of
 * two keys, then verify it either as signed or with one input altered. Each refusal is expected to
 * give the same message, whichever input was wrong.
 */
#include <gtest/gtest.h>

#include <string>

#include "downloader/signature/minisign.hpp"
#include "support/minisign_key.hpp"
#include "support/temp_dir.hpp"

namespace launcher::signature {
namespace {

using testing::base64_decode;
using testing::base64_encode;
using testing::MinisignKey;
using testing::SignatureForm;

class MinisignVerifyTest : public ::testing::Test {
 protected:
  // The members below are already initialised when this body runs, so the path is ready to use.
  MinisignVerifyTest() { testing::write_file(package, std::string(200'000, 'p') + "end"); }

  const MinisignKey* key = &testing::first_key();
  const MinisignKey* other_key = &testing::second_key();
  // Must stay declared before the package path, which is built from it; members are initialised in
  // declaration order.
  testing::TempDir dir;
  std::filesystem::path package = dir / "launcher.deb";
};

TEST_F(MinisignVerifyTest, AcceptsBothSignatureFormsOfTheManifestKey) {
  // The whole key file, whose comment line varies in length with the key id; the key line
  // itself is always 56 characters (algorithm, id and key).
  const auto key_file = base64_decode(key->pubkey_base64());
  const auto key_line = key_file.substr(key_file.find('\n') + 1);
  // 2 bytes of algorithm, 8 of id and 32 of key make 42, which base64 turns into 42 / 3 * 4 = 56
  // characters without padding.
  EXPECT_EQ(key_line.substr(0, key_line.find('\n')).size(), 56U);
  for (const auto form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    const auto sig = key->sign(package, form);
    const auto verified = verify_minisign(package, sig, key->pubkey_base64());
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST_F(MinisignVerifyTest, RefusesAnyMismatch) {
  // The signatures are made while the package still has its first content; the end of the test
  // relies on that.
  const auto good = key->sign(package);
  const auto legacy = key->sign(package, SignatureForm::Legacy);
  const auto by_other = other_key->sign(package);

  // The trusted comment changed after signing: the global signature no longer holds.
  auto sig_file = base64_decode(good);
  // The searched text is 18 characters long, so this is the first character of the comment itself.
  // The leading newline keeps the search from matching inside "untrusted comment: ".
  const auto at = sig_file.find("\ntrusted comment: ") + 18;
  sig_file.replace(at, 1, "X");
  const auto tampered_comment = base64_encode(sig_file);

  struct Case {
    const char* name;
    std::string signature;
    std::string pubkey;
  };
  const Case cases[] = {
      {"another key's signature", by_other, key->pubkey_base64()},
      {"another public key", good, other_key->pubkey_base64()},
      {"trusted comment tampered", tampered_comment, key->pubkey_base64()},
      {"signature not base64", "###", key->pubkey_base64()},
      {"signature of no minisign form", base64_encode("untrusted comment: x\nabc\n"),
       key->pubkey_base64()},
      {"empty signature", "", key->pubkey_base64()},
  };
  for (const auto& c : cases) {
    const auto verified = verify_minisign(package, c.signature, c.pubkey);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error(), "The signature verification failed") << c.name;
  }

  // The package changed after signing, in either form.
  testing::write_file(package, std::string(200'000, 'p') + "enD");
  // Only the last byte differs and the length is the same, so a check of the size or of the first
  // part of the file would miss it.
  for (const auto& sig : {good, legacy}) {
    const auto verified = verify_minisign(package, sig, key->pubkey_base64());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "The signature verification failed");
  }
}

}  // namespace
}  // namespace launcher::signature
