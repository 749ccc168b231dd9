/*
 * Generates repeatable test data from a seed: sample_content() appends randomly chosen kinds of
 * chunk and cuts the surplus, while incompressible_bytes() fills a string from a xorshift
 * generator.
 */
#include "support/sample_content.hpp"

#include <cstdint>
#include <random>

namespace launcher::testing {

std::string sample_content(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const std::string words[] = {"velmora ", "launcher ", "client ", "archive ", "\n", "map "};
  std::string out;
  out.reserve(size + 4096);
  while (out.size() < size) {
    switch (random() % 4) {
      case 0:
        for (int i = 0; i < 50; ++i) out += words[random() % 6];
        break;
      case 1:
        out.append(random() % 2000, static_cast<char>('a' + random() % 26));
        break;
      case 2:
        for (int i = 0; i < 300; ++i) out.push_back(static_cast<char>(random()));
        break;
      default:
        // Keeps the 500 copied bytes inside the text: with 1200 bytes, `from` is 0 to 699.
        if (out.size() > 1000) {
          const std::size_t from = random() % (out.size() - 500);
          out += out.substr(from, 500);
        }
    }
  }
  out.resize(size);
  return out;
}

std::string incompressible_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The state must not be zero, since xorshift would then yield only zeros; a seed equal to the
  // constant would cause that.
  std::uint32_t x = 2463534242U ^ seed;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

}  // namespace launcher::testing
