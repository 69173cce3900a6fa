#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick::testing {

// Builds small minidumps byte by byte: a header, a directory and the streams the summary reads,
// laid out in the order they are added. Tests and the fuzz driver share it for their fixtures.
class MinidumpBuilder {
 public:
  struct Module {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::u16string name;
    std::uint32_t versionMs = 0;
    std::uint32_t versionLs = 0;
  };

  MinidumpBuilder& timeStamp(std::uint32_t value) {
    timeStamp_ = value;
    return *this;
  }
  MinidumpBuilder& threads(std::uint32_t count) {
    std::vector<std::uint8_t> data;
    put32(data, count);
    return stream(3, std::move(data));
  }
  MinidumpBuilder& processId(std::uint32_t id, bool valid = true) {
    std::vector<std::uint8_t> data;
    put32(data, 24);
    put32(data, valid ? 1 : 0);
    put32(data, id);
    return stream(15, std::move(data));
  }
  MinidumpBuilder& systemInfo(std::uint16_t architecture, std::uint8_t processors,
                              std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                              std::u16string servicePack = {}) {
    std::vector<std::uint8_t> data;
    put16(data, architecture);
    put16(data, 0);
    put16(data, 0);
    data.push_back(processors);
    data.push_back(0);
    put32(data, major);
    put32(data, minor);
    put32(data, build);
    put32(data, 2);
    texts_.push_back({streams_.size(), 24, servicePack});
    put32(data, 0);  // RVA patched in build()
    return stream(7, std::move(data));
  }
  MinidumpBuilder& exception(std::uint32_t code, std::uint64_t address,
                             std::vector<std::uint64_t> parameters = {}, std::uint32_t threadId = 7,
                             std::optional<std::uint32_t> declaredCount = std::nullopt) {
    std::vector<std::uint8_t> data;
    put32(data, threadId);
    put32(data, 0);
    put32(data, code);
    put32(data, 0);
    put64(data, 0);
    put64(data, address);
    put32(data, declaredCount.value_or(static_cast<std::uint32_t>(parameters.size())));
    put32(data, 0);
    for (std::size_t i = 0; i < 15; ++i) put64(data, i < parameters.size() ? parameters[i] : 0);
    put32(data, 0);  // thread context location, not read
    put32(data, 0);
    put32(data, 0);
    while (data.size() < 168) data.push_back(0);
    return stream(6, std::move(data));
  }
  MinidumpBuilder& modules(const std::vector<Module>& list) {
    std::vector<std::uint8_t> data;
    put32(data, static_cast<std::uint32_t>(list.size()));
    for (const auto& module : list) {
      const std::size_t entry = data.size();
      put64(data, module.base);
      put32(data, module.size);
      put32(data, 0);
      put32(data, 0);
      texts_.push_back({streams_.size(), entry + 20, module.name});
      put32(data, 0);  // name RVA patched in build()
      put32(data, 0xFEEF04BD);
      put32(data, 0);
      put32(data, module.versionMs);
      put32(data, module.versionLs);
      while (data.size() < entry + 108) data.push_back(0);
    }
    return stream(4, std::move(data));
  }
  // Any stream, for duplicates and odd types.
  MinidumpBuilder& stream(std::uint32_t type, std::vector<std::uint8_t> data) {
    streams_.push_back({type, std::move(data)});
    return *this;
  }
  MinidumpBuilder& declaredStreams(std::uint32_t count) {
    declaredStreams_ = count;
    return *this;
  }

  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> out;
    put32(out, 0x504D444D);
    put32(out, 0xA793);
    put32(out, declaredStreams_.value_or(static_cast<std::uint32_t>(streams_.size())));
    put32(out, 32);
    put32(out, 0);
    put32(out, timeStamp_);
    put64(out, 0);
    std::vector<std::size_t> offsets;
    std::size_t at = 32 + 12 * streams_.size();
    for (const auto& s : streams_) {
      offsets.push_back(at);
      at += s.second.size();
    }
    for (std::size_t i = 0; i < streams_.size(); ++i) {
      put32(out, streams_[i].first);
      put32(out, static_cast<std::uint32_t>(streams_[i].second.size()));
      put32(out, static_cast<std::uint32_t>(offsets[i]));
    }
    for (const auto& s : streams_) out.insert(out.end(), s.second.begin(), s.second.end());
    for (const auto& text : texts_) {
      if (text.value.empty()) continue;
      const auto rva = static_cast<std::uint32_t>(out.size());
      put32(out, static_cast<std::uint32_t>(text.value.size() * 2));
      for (char16_t unit : text.value) put16(out, static_cast<std::uint16_t>(unit));
      const std::size_t field = offsets[text.stream] + text.offset;
      for (int b = 0; b < 4; ++b)
        out[field + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(rva >> (8 * b));
    }
    return out;
  }

  static void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    for (int b = 0; b < 2; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  static void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  static void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }

 private:
  struct PendingText {
    std::size_t stream;
    std::size_t offset;
    std::u16string value;
  };
  std::uint32_t timeStamp_ = 0;
  std::optional<std::uint32_t> declaredStreams_;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> streams_;
  std::vector<PendingText> texts_;
};

// A crash dump with every stream the summary reads: the fuzz driver's main seed.
inline std::vector<std::uint8_t> fullCrashMinidump() {
  return MinidumpBuilder()
      .timeStamp(1700000000)
      .processId(4242)
      .systemInfo(9, 8, 10, 0, 22631, u"Service Pack 1")
      .threads(12)
      .exception(0xC0000005, 0x140001008, {0, 0x8})
      .modules({{0x140000000, 0x20000, u"C:\\Games\\game.exe", 0x00010002, 0x00030004},
                {0x7FF800000000, 0x100000, u"C:/Windows/System32/ntdll.dll", 0, 0}})
      .build();
}

}  // namespace lanternwick::testing
