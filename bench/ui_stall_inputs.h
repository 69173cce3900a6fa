#pragma once

// The stores and inputs of a long-used program that the UI stall bench starts from: files at
// their caps written into a support folder, path runs watched for hours, a large tree to scan and
// an AI Doctor answer past its kept cap.

#include "app/features/path_monitor/path_run_store.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace lanternwick::bench {

using SysClock = std::chrono::system_clock;

// A history file at its size cap: results as the history keeps them (thinned sample lists and
// a context), one every ten minutes up to now, as many as the file's cap holds.
void seedFullHistory(const std::filesystem::path& folder, SysClock::time_point now);

// `count` incidents three hours apart up to now, each with its context and samples.
void seedIncidents(const std::filesystem::path& folder, SysClock::time_point now, int count);

// A run watched for `length` that ended at `end`, one probe a second: the last hour raw, the
// hours before it in minute buckets (up to a day), three end-to-end series of the last hour.
PathRun watchedRun(SysClock::time_point end, std::chrono::minutes length, int hopCount, int seed);

// A change ledger as a long-used program has it: entries of every source and status, with their
// restore steps, up to the file's read cap.
void seedChangeLedger(const std::filesystem::path& folder, SysClock::time_point now);

// A tree of `folders` x `files` empty files under `root`.
void makeTree(const std::filesystem::path& root, int folders, int files);

// An AI Doctor answer longer than the kept cap: headed paragraphs and numbered steps.
std::string longAnswer(std::size_t atLeast);

}  // namespace lanternwick::bench
