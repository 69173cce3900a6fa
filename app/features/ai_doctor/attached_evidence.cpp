/*
 * Turns a user's file into bounded text for the AI chat and joins it to other context.
 * readAttachment chooses by file extension: crash dumps are summarised, listed text types are
 * decoded as strict UTF-8, and the rest is refused with a message naming the file. Both accepted
 * paths end in attachedEvidenceFromText, which applies the length limit. combineEvidence then puts
 * the result under a header after the context.
 */
#include "app/features/ai_doctor/attached_evidence.h"

#include "app/core/text.h"
#include "app/features/reports/minidump_summary.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <span>

namespace lanternwick {
namespace {

constexpr std::array<const char*, 6> kAttachmentTextExtensions{"txt", "log",  "md",
                                                               "csv", "json", "html"};
// Used for the wording of the refusal message; isBinaryAttachment makes its own comparison, so a
// new dump extension has to be added in both places.
constexpr std::array<const char*, 2> kAttachmentDumpExtensions{"dmp", "mdmp"};

template <std::size_t N>
std::string attachmentExtensionList(const std::array<const char*, N>& extensions) {
  std::string out;
  for (const char* extension : extensions) {
    if (!out.empty()) out += ", ";
    out += std::string(".") + extension;
  }
  return out;
}

std::string attachmentQuoted(const std::string& name) {
  return "\"" + name + "\"";
}

}  // namespace

AttachedEvidence attachedEvidenceFromText(std::string name, const std::string& text) {
  QString value = QString::fromStdString(text);
  AttachedEvidence evidence;
  evidence.name = std::move(name);
  // The limit counts UTF-16 units, not bytes or visible characters, so an emoji outside the basic
  // plane uses two.
  if (static_cast<std::size_t>(value.size()) > AttachedEvidence::kMaxChars) {
    value.truncate(static_cast<qsizetype>(AttachedEvidence::kMaxChars));
    // The cut can split a surrogate pair, and a lone high surrogate has no valid UTF-8 form. The
    // half left at the end is dropped, making the text one unit shorter than the limit.
    if (!value.isEmpty() && value.back().isHighSurrogate()) value.chop(1);
    evidence.truncated = true;
    evidence.text = value.toStdString();
  } else {
    evidence.text = text;
  }
  return evidence;
}

std::optional<std::string> combineEvidence(const std::optional<std::string>& context,
                                           const std::optional<AttachedEvidence>& attachment) {
  const std::string c =
      context ? QString::fromStdString(*context).trimmed().toStdString() : std::string();
  // A context of blanks alone counts as none, so without an attachment the result is nullopt
  // rather than an empty string.
  if (!attachment) {
    if (c.empty()) return std::nullopt;
    return c;
  }
  const std::string header = "--- User-attached file: " + attachment->name + " ---";
  if (c.empty()) return header + "\n" + attachment->text;
  return c + "\n\n" + header + "\n" + attachment->text;
}

// Takes what follows the last dot: "trace.LOG" gives "log", "a.tar.gz" gives "gz", and both
// "README" and "notes." give an empty string.
std::string attachmentExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = name.substr(dot + 1);
  extension = text::asciiLower(extension);
  return extension;
}

bool isBinaryAttachment(const std::string& name) {
  const std::string extension = attachmentExtension(name);
  return extension == "dmp" || extension == "mdmp";
}

AttachedEvidence readAttachment(const QByteArray& bytes, const std::string& name) {
  const std::string extension = attachmentExtension(name);
  if (isBinaryAttachment(name)) {
    try {
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
      return attachedEvidenceFromText(name, summarizeMinidump(std::span<const std::uint8_t>(
                                                data, static_cast<std::size_t>(bytes.size()))));
    } catch (const MinidumpFormatException& e) {
      throw UnsupportedAttachmentException(attachmentQuoted(name) + ": " + e.what());
    }
  }
  const bool text = std::any_of(kAttachmentTextExtensions.begin(), kAttachmentTextExtensions.end(),
                                [&](const char* known) { return extension == known; });
  if (!text) {
    throw UnsupportedAttachmentException(
        "AI Doctor can read text files (" + attachmentExtensionList(kAttachmentTextExtensions) +
        ") and Windows crash dumps (" + attachmentExtensionList(kAttachmentDumpExtensions) + "). " +
        attachmentQuoted(name) + " is not one of those.");
  }
  // Stateless makes a sequence cut off at the end of the data an error, instead of holding it back
  // for a further call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(bytes);
  // Must follow the conversion to QString above, because decode does its work during that
  // conversion and sets the error state then.
  if (decoder.hasError()) {
    throw UnsupportedAttachmentException(attachmentQuoted(name) +
                                         " does not look like a text file AI Doctor can read.");
  }
  return attachedEvidenceFromText(name, decoded.toStdString());
}

}  // namespace lanternwick
