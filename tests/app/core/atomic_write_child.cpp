// Test helper: rewrites one JSON file over and over until it is killed, either through the
// atomic writer ("atomic"; "atomic-later" leaves the wait for the device to a later flush) or in
// place (the control that must be caught tearing the file).
#include "app/core/atomic_file_writer.h"
#include "atomic_write_content.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// In-place: truncate and write in pieces, as a naive writer would.
void writeInPlace(const char* path, const std::string& bytes) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::exit(3);
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t chunk = std::min<std::size_t>(4096, bytes.size() - done);
    const ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n <= 0) std::exit(4);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* path = argv[1];
  const bool later = std::strcmp(argv[2], "atomic-later") == 0;
  const bool atomic = later || std::strcmp(argv[2], "atomic") == 0;
  const auto durability = later ? lanternwick::Durability::later : lanternwick::Durability::now;
  long generation = std::atol(argv[3]);
  // Tell the parent the loop has started, so its kill lands inside the writes.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;; ++generation) {
    const std::string bytes = lanternwick::test::crashTestDocument(generation);
    if (atomic) {
      if (!lanternwick::AtomicFileWriter().write(path, bytes, durability)) return 5;
    } else {
      writeInPlace(path, bytes);
    }
  }
}
