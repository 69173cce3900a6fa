#pragma once

// The damaged-file cases every store passes, run from one table against any store: a file that
// lost its last byte, holds invalid UTF-8, is oversized, is garbage or huge (each kept aside
// before the next save replaces it), something that is no file of the store's in its place (a
// folder, a link to a file elsewhere or to a device, a pipe: left exactly as it is, the save
// fails), and two writers at once. Each case runs on a real scratch folder through the store's
// own load and save.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace lanternwick::test {

struct StoreUnderTest {
  std::string fileName;
  // The store's read cap in bytes.
  std::size_t capBytes = 0;
  // Saves `count` numbered entries through a fresh store in the folder.
  std::function<void(const std::filesystem::path&, int count)> seed;
  // Loads through a fresh store: how many entries it gives.
  std::function<int(const std::filesystem::path&)> count;
  // Loads through a fresh store, adds one new entry and saves what it has: the store's error text
  // when it says the save failed, else empty.
  std::function<std::string(const std::filesystem::path&)> addOne;
  // Whether the store tells its caller that a save failed (else it only logs it).
  bool reportsFailedSaves = false;
  // Two fresh stores save lists of `first` and `second` entries at the same moment.
  std::function<void(const std::filesystem::path&, int first, int second)> twoWriters;
  // Entries the seed may lose when one byte of its file is damaged (the entry that held it).
  int lossAllowedPerDamagedByte = 1;
  // Whether a file past the cap still gives its newest entries (else it may read as none).
  bool readsNewestPastCap = false;
};

// Runs every case; failures are reported with the case's name.
void runStoreDamageCases(const StoreUnderTest& store);

}  // namespace lanternwick::test
