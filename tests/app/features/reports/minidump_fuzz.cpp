// Seeded random-input driver for the minidump summary: mutates valid dumps and kept inputs, and
// feeds pure noise, for a fixed number of rounds or seconds. Any failure other than the format
// exception, or a sanitizer report, writes the input to "minidump-fuzz-crash-<round>.mdmp" in the
// working folder; such files go to tests/fixtures/minidump so the test program replays them.
//
//   minidump_fuzz <fixture folder> <rounds> <seconds> [seed]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/features/reports/minidump_summary.h"
#include "minidump_builder.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace {

std::vector<std::uint8_t> fuzzCurrentInput;
std::uint64_t fuzzCurrentRound = 0;

void fuzzKeepCurrentInput() {
  const std::string name = "minidump-fuzz-crash-" + std::to_string(fuzzCurrentRound) + ".mdmp";
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(fuzzCurrentInput.data()),
            static_cast<std::streamsize>(fuzzCurrentInput.size()));
  std::fprintf(stderr, "minidump_fuzz: input of round %llu kept as %s\n",
               static_cast<unsigned long long>(fuzzCurrentRound), name.c_str());
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds(const std::filesystem::path& folder) {
  using lanternwick::testing::MinidumpBuilder;
  std::vector<std::vector<std::uint8_t>> seeds{lanternwick::testing::fullCrashMinidump(),
                                               MinidumpBuilder().threads(1).build()};
  std::vector<MinidumpBuilder::Module> many;
  for (std::uint32_t i = 0; i < 90; ++i)
    many.push_back({0x1000ull * (i + 1), 0x800, u"x.dll", i, i});
  seeds.push_back(MinidumpBuilder().exception(0xC0000409, 0x5000, {1, 2, 3}).modules(many).build());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".mdmp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

std::vector<std::uint8_t> fuzzMutate(std::vector<std::uint8_t> input, std::mt19937_64& random) {
  auto pick = [&random](std::size_t bound) {
    return bound == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % bound);
  };
  const std::uint32_t interesting[] = {0,
                                       1,
                                       2,
                                       3,
                                       4,
                                       6,
                                       7,
                                       15,
                                       32,
                                       64,
                                       80,
                                       81,
                                       108,
                                       160,
                                       2048,
                                       4096,
                                       4097,
                                       0x7FFFFFFF,
                                       0x80000000,
                                       0xFFFFFFF0,
                                       0xFFFFFFFF,
                                       static_cast<std::uint32_t>(input.size()),
                                       static_cast<std::uint32_t>(input.size() - 1),
                                       static_cast<std::uint32_t>(input.size() - 4)};
  const std::size_t steps = 1 + pick(8);
  for (std::size_t step = 0; step < steps; ++step) {
    switch (pick(7)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:
        if (!input.empty()) input[pick(input.size())] = static_cast<std::uint8_t>(random());
        break;
      case 2:
        if (input.size() >= 4) {
          const std::size_t at = pick(input.size() - 3) & ~std::size_t{3};
          const std::uint32_t value = interesting[pick(std::size(interesting))];
          for (int b = 0; b < 4; ++b)
            input[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value >> (8 * b));
        }
        break;
      case 3:
        input.resize(pick(input.size() + 1));
        break;
      case 4:
        for (std::size_t n = pick(64); n > 0; --n)
          input.push_back(static_cast<std::uint8_t>(random()));
        break;
      case 5:
        if (!input.empty()) {
          const std::size_t from = pick(input.size());
          const std::size_t length = pick(std::min<std::size_t>(input.size() - from, 128) + 1);
          const std::vector<std::uint8_t> chunk(
              input.begin() + static_cast<std::ptrdiff_t>(from),
              input.begin() + static_cast<std::ptrdiff_t>(from + length));
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size() + 1)),
                       chunk.begin(), chunk.end());
        }
        break;
      default: {
        // Noise behind a valid signature half of the time, so the parser gets past the header.
        std::vector<std::uint8_t> noise(pick(512));
        for (auto& byte : noise) byte = static_cast<std::uint8_t>(random());
        if (noise.size() >= 4 && random() % 2 == 0) {
          noise[0] = 'M';
          noise[1] = 'D';
          noise[2] = 'M';
          noise[3] = 'P';
        }
        return noise;
      }
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: minidump_fuzz <fixture folder> <rounds> <seconds> [seed]\n");
    return 2;
  }
  const std::uint64_t rounds = std::strtoull(argv[2], nullptr, 10);
  const auto limit = std::chrono::seconds(std::strtoll(argv[3], nullptr, 10));
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 20261214;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(fuzzKeepCurrentInput);
#endif
  const auto seeds = fuzzSeeds(argv[1]);
  std::mt19937_64 random(seed);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t failures = 0;
  std::uint64_t round = 0;
  for (; round < rounds; ++round) {
    if (round % 256 == 0 && std::chrono::steady_clock::now() - start > limit) break;
    fuzzCurrentRound = round;
    // Replay the seeds unchanged first, then mutate them.
    fuzzCurrentInput =
        round < seeds.size() ? seeds[round] : fuzzMutate(seeds[random() % seeds.size()], random);
    // An allocation of exactly the input's size, so that a read one byte past the end lands in
    // ASan's redzone instead of in a vector's spare capacity.
    const std::unique_ptr<std::uint8_t[]> exact(
        new std::uint8_t[fuzzCurrentInput.size() + (fuzzCurrentInput.empty() ? 1 : 0)]);
    std::copy(fuzzCurrentInput.begin(), fuzzCurrentInput.end(), exact.get());
    try {
      const std::string text = lanternwick::summarizeMinidump(
          std::span<const std::uint8_t>(exact.get(), fuzzCurrentInput.size()));
      if (text.rfind("Windows minidump summary", 0) != 0)
        throw std::runtime_error("bad first line");
    } catch (const lanternwick::MinidumpFormatException&) {
    } catch (const std::exception& e) {
      std::fprintf(stderr, "minidump_fuzz: round %llu failed: %s\n",
                   static_cast<unsigned long long>(round), e.what());
      fuzzKeepCurrentInput();
      ++failures;
    }
  }
  std::printf("minidump_fuzz: %llu rounds, seed %llu, %llu failures\n",
              static_cast<unsigned long long>(round), static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(failures));
  return failures == 0 ? 0 : 1;
}
