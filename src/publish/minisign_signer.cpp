/*
 * Signs documents in minisign's format with an Ed25519 key read from a minisign secret key file.
 * load decodes the file into a fixed byte layout, undoes the password encryption in place, checks
 * the result and copies key id and secret into a signer. sign then hashes a file, signs the hash,
 * and signs that signature again together with the trusted comment. sign_document stores the text
 * beside the document, and read_key_password obtains a password that load can take. The signer
 * holds the bare secret while it lives and wipes it when moved from or destroyed.
 */
#include "publish/minisign_signer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "base/unique_fd.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

// The secret key file's binary part, field by field.
constexpr std::size_t ALG = 2;
constexpr std::size_t SALT = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;  // 32
constexpr std::size_t KEY_ID = 8;
constexpr std::size_t SECRET = crypto_sign_SECRETKEYBYTES;  // 64
constexpr std::size_t CHECKSUM = 32;
constexpr std::size_t KDF_ALG_AT = ALG;
constexpr std::size_t CHK_ALG_AT = KDF_ALG_AT + ALG;
constexpr std::size_t SALT_AT = CHK_ALG_AT + ALG;
constexpr std::size_t OPSLIMIT_AT = SALT_AT + SALT;
constexpr std::size_t MEMLIMIT_AT = OPSLIMIT_AT + 8;
constexpr std::size_t KEYNUM_SK_AT = MEMLIMIT_AT + 8;
constexpr std::size_t KEYNUM_SK = KEY_ID + SECRET + CHECKSUM;  // 104
// The fields add up to 158 bytes: three 2-byte algorithm marks, the salt at 6, the two scrypt
// limits at 38 and 46, and from 54 the 104 bytes that a password encrypts. Each offset builds on
// the one before, so a changed field size shifts all that follow.
constexpr std::size_t KEY_FILE_BYTES = KEYNUM_SK_AT + KEYNUM_SK;

// Builds the number from the highest byte down, so the host's byte order does not matter: 00 00 10
// 00 00 00 00 00 gives 0x100000, or 1048576.
std::uint64_t little_endian64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

std::string base64(const std::uint8_t* bytes, std::size_t length) {
  std::string out(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a closing NUL, which must not end up in the text: 74 bytes need 101
  // characters, of which 100 are kept.
  out.resize(out.size() - 1);
  return out;
}

// The decoded binary part of a secret key file: the base64 line after the untrusted comment.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_key_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read the key {}", path.string()));
  std::string comment;
  std::string line;
  std::getline(in, comment);
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::uint8_t> bytes(KEY_FILE_BYTES + 1);
  std::size_t length = 0;
  // With no end pointer given, sodium_base642bin refuses a line that has anything left over after
  // the base64. The length test stands before the memcmp calls, so they compare decoded bytes
  // only.
  if (!comment.starts_with("untrusted comment:") ||
      sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != KEY_FILE_BYTES || std::memcmp(bytes.data(), "Ed", ALG) != 0 ||
      std::memcmp(bytes.data() + CHK_ALG_AT, "B2", ALG) != 0) {
    return fail(fmt::format("{} is not a minisign secret key", path.string()));
  }
  bytes.resize(length);
  return bytes;
}

// Any mark but "Sc" counts as not encrypted, even an unknown one, which load then refuses
// separately. The key must come from read_key_file, which guarantees its length.
bool encrypted(const std::vector<std::uint8_t>& key) {
  return std::memcmp(key.data() + KDF_ALG_AT, "Sc", ALG) == 0;
}

// Strips the line end minisign leaves out of a password.
std::string first_line(std::string text) {
  const auto end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace

MinisignSigner::MinisignSigner(MinisignSigner&& other) noexcept
    : key_id_(other.key_id_), secret_key_(other.secret_key_) {
  // The array is copied, not handed over, so without this the source would keep a second copy of
  // the secret.
  sodium_memzero(other.secret_key_.data(), other.secret_key_.size());
}

MinisignSigner::~MinisignSigner() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

Result<bool> MinisignSigner::is_encrypted(const fs::path& key_file) {
  auto key = read_key_file(key_file);
  if (!key) return fail(key.error());
  return encrypted(*key);
}

Result<MinisignSigner> MinisignSigner::load(const fs::path& key_file, std::string_view password) {
  if (sodium_init() < 0) return fail("cannot start libsodium");
  auto key = read_key_file(key_file);
  if (!key) return fail(key.error());
  std::uint8_t* keynum_sk = key->data() + KEYNUM_SK_AT;
  const bool with_password = encrypted(*key);
  if (with_password) {
    std::array<std::uint8_t, KEYNUM_SK> stream{};
    // The salt and both limits come from the file, since only the same scrypt settings give the
    // same stream again. It is as long as the encrypted part: key id, secret and checksum.
    if (crypto_pwhash_scryptsalsa208sha256(
            stream.data(), stream.size(), password.data(), password.size(), key->data() + SALT_AT,
            little_endian64(key->data() + OPSLIMIT_AT),
            static_cast<std::size_t>(little_endian64(key->data() + MEMLIMIT_AT))) != 0) {
      return fail("cannot derive the key's password hash (out of memory?)");
    }
    // Decrypts inside the key buffer, so the steps below read plain bytes through keynum_sk with
    // or without a password.
    for (std::size_t i = 0; i < KEYNUM_SK; ++i) keynum_sk[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  } else if (std::memcmp(key->data() + KDF_ALG_AT, "\0\0", ALG) != 0) {
    return fail(fmt::format("{}: an unknown key encryption", key_file.string()));
  }
  std::array<std::uint8_t, CHECKSUM> checksum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, checksum.size());
  crypto_generichash_update(&state, key->data(), ALG);
  crypto_generichash_update(&state, keynum_sk, KEY_ID + SECRET);
  crypto_generichash_final(&state, checksum.data(), checksum.size());
  const std::uint8_t* stored = keynum_sk + KEY_ID + SECRET;
  // minisign leaves the checksum of an unencrypted key zero.
  const std::array<std::uint8_t, CHECKSUM> zero{};
  // An all-zero checksum is accepted only without a password. This has to be settled before the
  // key buffer is wiped below, because stored points into it.
  bool good = sodium_memcmp(checksum.data(), stored, CHECKSUM) == 0 ||
              (!with_password && sodium_memcmp(zero.data(), stored, CHECKSUM) == 0);
  MinisignSigner signer;
  std::memcpy(signer.key_id_.data(), keynum_sk, KEY_ID);
  std::memcpy(signer.secret_key_.data(), keynum_sk + KEY_ID, SECRET);
  sodium_memzero(key->data(), key->size());
  // An Ed25519 secret key holds its public half: it must be the one its seed gives.
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> derived{};
  // The first 32 bytes of the secret key are the seed, and the derived key is that seed followed
  // by its public half. Signing mixes in the stored public half, so a mismatched one would give
  // signatures that do not verify.
  crypto_sign_seed_keypair(public_key.data(), derived.data(), signer.secret_key_.data());
  good = good && sodium_memcmp(derived.data(), signer.secret_key_.data(), derived.size()) == 0;
  sodium_memzero(derived.data(), derived.size());
  if (!good) {
    return fail(with_password
                    ? "wrong password for that key"
                    : fmt::format("{}: the key's checksum does not match", key_file.string()));
  }
  return signer;
}

Result<std::string> MinisignSigner::sign(const fs::path& file,
                                         std::string_view trusted_comment) const {
  if (trusted_comment.find_first_of("\r\n") != std::string_view::npos) {
    return fail("a trusted comment is one line");
  }
  // The prehashed form: the signature is over the file's BLAKE2b-512.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", file.string()));
  std::vector<char> buffer(std::size_t{64} * 1024);
  // The last read usually comes up short and sets the stream's fail state, yet its bytes still
  // count, so the hash takes gcount() before the loop tests the stream. A file of 100000 bytes is
  // hashed as 65536 and then 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  // Reaching the end also sets failbit, so only bad() tells a real read error from a normal
  // finish.
  if (in.bad()) return fail(fmt::format("cannot read {}", file.string()));
  crypto_generichash_final(&state, digest.data(), digest.size());

  std::array<std::uint8_t, ALG + KEY_ID + crypto_sign_BYTES> signature{};
  // "ED" marks a signature over the hash, unlike the "Ed" in the key file; a verifier picks its
  // method by this mark.
  std::memcpy(signature.data(), "ED", ALG);
  std::memcpy(signature.data() + ALG, key_id_.data(), KEY_ID);
  std::uint8_t* sig = signature.data() + ALG + KEY_ID;
  crypto_sign_detached(sig, nullptr, digest.data(), digest.size(), secret_key_.data());

  // The second signature covers the first one plus the trusted comment, which ties the comment to
  // this signature. The untrusted comment is covered by neither.
  std::vector<std::uint8_t> global(crypto_sign_BYTES + trusted_comment.size());
  std::memcpy(global.data(), sig, crypto_sign_BYTES);
  std::memcpy(global.data() + crypto_sign_BYTES, trusted_comment.data(), trusted_comment.size());
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
  crypto_sign_detached(global_signature.data(), nullptr, global.data(), global.size(),
                       secret_key_.data());
  return fmt::format(
      "untrusted comment: signature from velmora-publish secret key\n{}\ntrusted comment: {}\n{}\n",
      base64(signature.data(), signature.size()), trusted_comment,
      base64(global_signature.data(), global_signature.size()));
}

Status sign_document(const DocumentSigning& signing, const fs::path& document,
                     std::string_view comment_prefix) {
  // The signature is complete before the output is opened, so a failure here leaves an existing
  // .minisig as it was. Nothing is put between prefix and time: "timestamp:" and 1700000000 give
  // "timestamp:1700000000".
  auto signature =
      signing.signer->sign(document, fmt::format("{}{}", comment_prefix, signing.published));
  if (!signature) return fail(signature.error());
  const fs::path path = document.string() + ".minisig";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *signature;
  // Closing flushes the buffered text, so a write that fails only now, as on a full disk, still
  // shows in the test below.
  out.close();
  if (!out) return fail(fmt::format("cannot write {}", path.string()));
  return {};
}

Result<std::string> read_key_password(const fs::path* file) {
  if (file != nullptr) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read the password file {}", file->string()));
    std::ostringstream text;
    text << in.rdbuf();
    return first_line(text.str());
  }
  if (isatty(STDIN_FILENO) == 1) {
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    termios saved{};
    const bool quiet = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
      termios silent = saved;
      // Only the echo is turned off; line editing stays, so getline still receives a whole line.
      // TCSAFLUSH also drops whatever was typed before the prompt.
      silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    std::getline(std::cin, line);
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    return first_line(std::move(line));
  }
  std::string line;
  // This fails only when input ends before any character. An empty line is an empty password, and
  // a last line without a line end is accepted.
  if (!std::getline(std::cin, line)) return fail("no password on standard input");
  return first_line(std::move(line));
}

}  // namespace launcher::publish
