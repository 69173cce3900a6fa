/*
 * Reads a Windows minidump from memory and writes a short plain-text summary of the system, the
 * exception and the loaded modules. `summarizeMinidump` checks the header, then builds a directory
 * of stream offsets that the `readMinidump...` functions look their streams up in. Offsets and
 * counts come from the dump itself, so each structure is checked against the buffer before its
 * fields are read, and a stream that is absent or cut off is passed over while the rest is still
 * reported. Only a missing header or signature makes the whole call fail.
 */
#include "app/features/reports/minidump_summary.h"

#include "app/core/utf8_append.h"

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/date_time.h"

namespace lanternwick {
namespace {

// The characters "MDMP" read as a little-endian number: the lowest byte 0x4D is the "M" that comes
// first.
constexpr std::uint32_t minidumpSignature = 0x504D444D;
constexpr std::size_t minidumpHeaderSize = 32;
// The stream, module and text limits bound the work when a damaged dump claims a huge count or
// length.
constexpr std::uint32_t minidumpMaxStreams = 64;
constexpr std::uint32_t minidumpMaxModules = 2048;
// Limits only the printed list; modules beyond it are still searched for the faulting address.
constexpr std::size_t minidumpListedModules = 80;
constexpr std::uint32_t minidumpMaxTextBytes = 4096;
constexpr std::uint64_t minidumpModuleEntrySize = 108;

// These values index `rvaByType`, so a new one must be below its size of 16.
enum MinidumpStreamType : std::uint32_t {
  threadListStream = 3,
  moduleListStream = 4,
  exceptionStream = 6,
  systemInfoStream = 7,
  miscInfoStream = 15,
};

// Little-endian reads over the dump. Every read first checks that offset + width lies inside
// the buffer; the arithmetic is done in 64 bits so a 32-bit RVA near 4 GiB cannot wrap.
class MinidumpReader {
 public:
  explicit MinidumpReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool holds(std::uint64_t offset, std::uint64_t length) const {
    // The offset is tested first so that the subtraction cannot wrap. In a buffer of 100 bytes,
    // offset 90 with length 10 fits and length 11 does not.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::optional<std::uint64_t> unsignedAt(std::uint64_t offset, int width) const {
    if (!holds(offset, static_cast<std::uint64_t>(width))) return std::nullopt;
    std::uint64_t value = 0;
    // Goes from the highest byte down: the bytes 34 12 give 0x12 first, then 0x1234.
    for (int i = width - 1; i >= 0; --i) {
      value = (value << 8) | bytes_[static_cast<std::size_t>(offset) + static_cast<std::size_t>(i)];
    }
    return value;
  }
  // Callers check `holds` for the whole structure first, so these reads cannot fail.
  std::uint8_t u8(std::uint64_t offset) const {
    return static_cast<std::uint8_t>(*unsignedAt(offset, 1));
  }
  std::uint16_t u16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(*unsignedAt(offset, 2));
  }
  std::uint32_t u32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(*unsignedAt(offset, 4));
  }
  std::uint64_t u64(std::uint64_t offset) const { return *unsignedAt(offset, 8); }

  // A length-prefixed UTF-16 text as UTF-8; "" for anything absent, oversized or truncated.
  std::string text(std::uint32_t rva) const {
    // An RVA of 0 means that no text was recorded.
    if (rva == 0 || !holds(rva, 4)) return {};
    // The prefix counts bytes, not characters.
    const std::uint32_t length = u32(rva);
    if (length > minidumpMaxTextBytes || !holds(std::uint64_t{rva} + 4, length)) return {};
    std::u16string units;
    // Needs two whole bytes per step, so an odd last byte is dropped: a length of 5 yields two
    // units.
    for (std::uint32_t i = 0; i + 1 < length; i += 2) {
      units.push_back(static_cast<char16_t>(u16(std::uint64_t{rva} + 4 + i)));
    }
    return utf8From(units);
  }

 private:
  // Unpaired surrogates become U+FFFD so the summary is always valid UTF-8.
  static std::string utf8From(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::uint32_t unit = units[i];
      // A high surrogate counts as a pair only if a low one follows. D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, and the extra `++i` keeps the low half from being read
      // again as an unpaired one.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        appendUtf8(out, 0xFFFD);
      } else {
        appendUtf8(out, unit);
      }
    }
    return out;
  }

  // A view, not a copy: the dump's memory must outlive the reader.
  std::span<const std::uint8_t> bytes_;
};

// `name` is the bare file name without its folder, and `version` is already formatted for display.
struct MinidumpModule {
  std::string name;
  std::uint64_t base = 0;
  std::uint32_t size = 0;
  std::string version;
};

// What `parameters` mean depends on `code`; `minidumpAccessViolationDetail` reads them for two
// codes only.
struct MinidumpException {
  std::uint32_t threadId = 0;
  std::uint32_t code = 0;
  std::uint64_t address = 0;
  std::vector<std::uint64_t> parameters;
};

struct MinidumpDirectory {
  std::array<std::optional<std::uint32_t>, 16> rvaByType{};  // only the types below 16 matter
  std::optional<std::uint32_t> at(std::uint32_t type, const MinidumpReader& reader,
                                  std::uint64_t needed) const {
    // `type` is not checked here, so it must be below 16. An answered offset has `needed` bytes
    // behind it, which is what lets callers use `u32` and the like without another check.
    const auto rva = rvaByType[type];
    if (!rva || !reader.holds(*rva, needed)) return std::nullopt;
    return rva;
  }
};

std::string minidumpHex(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Runs at least once, so 0 becomes "0x0". Digits come lowest first and are put in front: 0x1F
  // adds "f", then "1", giving "0x1f".
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + out;
}

std::string minidumpArchitecture(std::uint16_t code) {
  switch (code) {
    case 0:
      return "x86 (32-bit)";
    case 5:
      return "ARM (32-bit)";
    case 9:
      return "x64";
    case 12:
      return "ARM64";
    default:
      // An unlisted code is shown by its number, so the summary still carries it.
      return "architecture " + std::to_string(code);
  }
}

std::string minidumpExceptionName(std::uint32_t code) {
  static constexpr std::pair<std::uint32_t, std::string_view> names[] = {
      {0x40010006, "debugger output string, not a crash"},
      {0x80000003,
       "breakpoint, typically a deliberate abort in the program (EXCEPTION_BREAKPOINT)"},
      {0x80000004, "single step"},
      {0xC0000005, "access violation (EXCEPTION_ACCESS_VIOLATION)"},
      {0xC0000006,
       "in-page error, usually a failed read from disk or a mapped file (EXCEPTION_IN_PAGE_ERROR)"},
      {0xC0000008, "invalid handle (STATUS_INVALID_HANDLE)"},
      {0xC000001D,
       "illegal instruction, often a CPU feature the binary assumed "
       "(EXCEPTION_ILLEGAL_INSTRUCTION)"},
      {0xC0000025, "non-continuable exception (EXCEPTION_NONCONTINUABLE_EXCEPTION)"},
      {0xC000008C, "array bounds exceeded"},
      {0xC000008E, "floating-point divide by zero"},
      {0xC0000094, "integer divide by zero (EXCEPTION_INT_DIVIDE_BY_ZERO)"},
      {0xC0000096, "privileged instruction"},
      {0xC00000FD, "stack overflow (EXCEPTION_STACK_OVERFLOW)"},
      {0xC0000135, "a required DLL was not found (STATUS_DLL_NOT_FOUND)"},
      {0xC0000142, "DLL initialization failed (STATUS_DLL_INIT_FAILED)"},
      {0xC0000374, "heap corruption detected (STATUS_HEAP_CORRUPTION)"},
      {0xC0000409, "stack buffer overrun or fail-fast abort (STATUS_STACK_BUFFER_OVERRUN)"},
      {0xC0000417, "invalid C runtime parameter (STATUS_INVALID_CRUNTIME_PARAMETER)"},
      {0xC0000420, "assertion failure (STATUS_ASSERTION_FAILURE)"},
      {0xC0000602, "fail-fast exception (STATUS_FAIL_FAST_EXCEPTION)"},
      {0xE0434352, "unhandled .NET exception (CLR)"},
      {0xE06D7363, "unhandled C++ exception (MSVC throw)"},
  };
  // The code is printed whether or not it has a name, so it can be looked up either way.
  for (const auto& [known, name] : names) {
    if (known == code) return std::string(name) + ", code " + minidumpHex(code);
  }
  return "code " + minidumpHex(code) + " (not a commonly named code)";
}

std::optional<std::string> minidumpAccessViolationDetail(const MinidumpException& exception) {
  // Only these two codes carry the kind of access in parameter 0 and the address in parameter 1;
  // the size check guards both reads below.
  if ((exception.code != 0xC0000005 && exception.code != 0xC0000006) ||
      exception.parameters.size() < 2) {
    return std::nullopt;
  }
  std::string kind;
  switch (exception.parameters[0]) {
    case 0:
      kind = "read from";
      break;
    case 1:
      kind = "write to";
      break;
    case 8:
      kind = "execute (DEP violation) at";
      break;
    default:
      kind = "access";
      break;
  }
  const std::uint64_t target = exception.parameters[1];
  std::string line = "Attempted to " + kind + " " + minidumpHex(target);
  // Windows keeps the lowest 64 KiB unmapped, and a field reached through a null pointer lands
  // there: parameters 0 and 0x18 give "Attempted to read from 0x18" plus this hint.
  if (target < 0x10000) line += " — a near-null address, almost always a null pointer dereference";
  return line + ".";
}

MinidumpDirectory readMinidumpDirectory(const MinidumpReader& reader) {
  MinidumpDirectory directory;
  // These two reads need the 32 header bytes, which `summarizeMinidump` has checked before
  // calling.
  const std::uint32_t count = reader.u32(8);
  const std::uint32_t rva = reader.u32(12);
  for (std::uint32_t i = 0; i < count && i < minidumpMaxStreams; ++i) {
    const std::uint64_t entry = std::uint64_t{rva} + 12ull * i;
    // Entries are contiguous, so once one lies outside the buffer the later ones do too; those
    // already read are kept.
    if (!reader.holds(entry, 12)) break;
    const std::uint32_t type = reader.u32(entry);
    // The bound check comes first because `type` is used as an index. If a type occurs twice, the
    // first entry wins.
    if (type < directory.rvaByType.size() && !directory.rvaByType[type]) {
      directory.rvaByType[type] = reader.u32(entry + 8);
    }
  }
  return directory;
}

std::optional<std::string> readMinidumpSystemInfo(const MinidumpReader& reader,
                                                  const MinidumpDirectory& directory) {
  // 28 bytes reach the end of the furthest field read here, the 4-byte RVA at offset 24.
  const auto rva = directory.at(systemInfoStream, reader, 28);
  if (!rva) return std::nullopt;
  const std::uint16_t architecture = reader.u16(*rva);
  const std::uint8_t processors = reader.u8(*rva + 6);
  std::string line = "OS: Windows " + std::to_string(reader.u32(*rva + 8)) + "." +
                     std::to_string(reader.u32(*rva + 12)) + " build " +
                     std::to_string(reader.u32(*rva + 16));
  // The service pack text lies elsewhere in the dump; if it cannot be read it comes back empty and
  // the brackets are left out.
  const std::string servicePack = reader.text(reader.u32(*rva + 24));
  if (!servicePack.empty()) line += " (" + servicePack + ")";
  line += ", " + minidumpArchitecture(architecture) + ", " + std::to_string(processors) +
          " logical processor" + (processors == 1 ? "" : "s");
  return line;
}

std::optional<MinidumpException> readMinidumpException(const MinidumpReader& reader,
                                                       const MinidumpDirectory& directory) {
  // 160 bytes are 40 before the parameters plus 15 parameters of 8 bytes each.
  const auto rva = directory.at(exceptionStream, reader, 160);
  if (!rva) return std::nullopt;
  MinidumpException exception;
  exception.threadId = reader.u32(*rva);
  exception.code = reader.u32(*rva + 8);
  exception.address = reader.u64(*rva + 24);
  // The cap of 15 keeps the loop inside the 160 bytes checked above, whatever count the dump
  // states.
  const std::uint32_t count = std::min<std::uint32_t>(reader.u32(*rva + 32), 15);
  for (std::uint32_t i = 0; i < count; ++i)
    exception.parameters.push_back(reader.u64(*rva + 40 + 8ull * i));
  return exception;
}

std::string minidumpModuleVersion(std::uint32_t mostSignificant, std::uint32_t leastSignificant) {
  if (mostSignificant == 0 && leastSignificant == 0) return "(no version)";
  // Each 32-bit half holds two 16-bit numbers: 0x000A0000 and 0x4A610001 give "10.0.19041.1".
  return std::to_string(mostSignificant >> 16) + "." + std::to_string(mostSignificant & 0xFFFF) +
         "." + std::to_string(leastSignificant >> 16) + "." +
         std::to_string(leastSignificant & 0xFFFF);
}

std::vector<MinidumpModule> readMinidumpModules(const MinidumpReader& reader,
                                                const MinidumpDirectory& directory) {
  std::vector<MinidumpModule> modules;
  const auto rva = directory.at(moduleListStream, reader, 4);
  if (!rva) return modules;
  const std::uint32_t count = reader.u32(*rva);
  for (std::uint32_t i = 0; i < count && i < minidumpMaxModules; ++i) {
    // The entries follow the 4-byte count, so entry 2 starts at RVA + 4 + 216.
    const std::uint64_t entry = std::uint64_t{*rva} + 4 + minidumpModuleEntrySize * i;
    // A list that is cut off keeps the entries that are complete.
    if (!reader.holds(entry, minidumpModuleEntrySize)) break;
    std::string name = reader.text(reader.u32(entry + 20));
    // Drops the folder, with either kind of slash: "C:\Windows\ntdll.dll" becomes "ntdll.dll". A
    // name without a slash stays whole.
    if (const auto slash = name.find_last_of("\\/"); slash != std::string::npos) {
      name = name.substr(slash + 1);
    }
    modules.push_back(
        MinidumpModule{std::move(name), reader.u64(entry), reader.u32(entry + 8),
                       minidumpModuleVersion(reader.u32(entry + 32), reader.u32(entry + 36))});
  }
  return modules;
}

}  // namespace

std::string summarizeMinidump(std::span<const std::uint8_t> bytes) {
  const MinidumpReader reader(bytes);
  // The size test must come first, since `u32` may only be used on bytes known to exist.
  if (!reader.holds(0, minidumpHeaderSize) || reader.u32(0) != minidumpSignature) {
    throw MinidumpFormatException("This is not a Windows minidump: the MDMP signature is missing.");
  }
  const MinidumpDirectory directory = readMinidumpDirectory(reader);

  std::vector<std::string> lines{"Windows minidump summary"};
  // Seconds since 1970; 0 is taken as not recorded and the line is left out.
  if (const std::uint32_t stamp = reader.u32(20); stamp != 0) {
    const std::chrono::system_clock::time_point captured{std::chrono::seconds(stamp)};
    lines.push_back("Captured: " + formatUtcIso8601(captured));
  }
  // The process id counts only if bit 0 of the stream's flags is set.
  if (const auto rva = directory.at(miscInfoStream, reader, 12);
      rva && (reader.u32(*rva + 4) & 1u)) {
    lines.push_back("Process id: " + std::to_string(reader.u32(*rva + 8)));
  }
  if (auto system = readMinidumpSystemInfo(reader, directory)) lines.push_back(std::move(*system));
  if (const auto rva = directory.at(threadListStream, reader, 4)) {
    lines.push_back("Threads: " + std::to_string(reader.u32(*rva)));
  }
  lines.emplace_back();

  // Read before the exception, because the faulting module is looked up in this list.
  const std::vector<MinidumpModule> modules = readMinidumpModules(reader, directory);
  if (const auto exception = readMinidumpException(reader, directory)) {
    lines.push_back("Exception: " + minidumpExceptionName(exception->code));
    lines.push_back("Exception address: " + minidumpHex(exception->address));
    lines.push_back("Faulting thread id: " + std::to_string(exception->threadId));
    if (auto detail = minidumpAccessViolationDetail(*exception))
      lines.push_back(std::move(*detail));
    // Points into `modules`, which stays unchanged until the summary is done.
    const MinidumpModule* faulting = nullptr;
    for (const auto& module : modules) {
      // base + size may exceed 2^64 for a damaged entry; compare by offset so it cannot wrap.
      if (exception->address >= module.base && exception->address - module.base < module.size) {
        faulting = &module;
        break;
      }
    }
    if (faulting) {
      lines.push_back("Faulting module: " + faulting->name + " (offset " +
                      minidumpHex(exception->address - faulting->base) + ", version " +
                      faulting->version + ")");
    } else {
      lines.push_back(
          "Faulting module: none — the address is outside every loaded module "
          "(typical of a jump through a corrupted pointer or JIT-compiled code).");
    }
  } else {
    lines.push_back(
        "No exception record: this dump was written without a crash (a hang dump, or "
        "one taken manually), so there is no faulting instruction to point at.");
  }
  lines.emplace_back();

  if (modules.empty()) {
    lines.push_back("Loaded modules: not recorded in this dump.");
  } else {
    lines.push_back("Loaded modules (" + std::to_string(modules.size()) + "):");
    for (std::size_t i = 0; i < modules.size() && i < minidumpListedModules; ++i) {
      lines.push_back("- " + modules[i].name + " " + modules[i].version);
    }
    // With 100 modules, 80 are listed and this line says "20 more not listed".
    if (modules.size() > minidumpListedModules) {
      lines.push_back("- … " + std::to_string(modules.size() - minidumpListedModules) +
                      " more not listed");
    }
  }

  std::string text;
  for (const auto& line : lines) text += line + "\n";
  // Removes the line break the loop puts after the last line, along with any blank tail.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace lanternwick
