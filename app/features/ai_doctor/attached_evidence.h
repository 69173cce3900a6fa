#pragma once

#include <QByteArray>

#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {

// The one attachment of an AI doctor question: a name for its chip and header line, and its
// text cut to 12,000 UTF-16 units.
struct AttachedEvidence {
  static constexpr std::size_t kMaxChars = 12000;
  std::string name;
  std::string text;
  bool truncated = false;
  friend bool operator==(const AttachedEvidence&, const AttachedEvidence&) = default;
};

AttachedEvidence attachedEvidenceFromText(std::string name, const std::string& text);

// The pasted evidence of a question: the trimmed context, then the attachment under its header
// line "--- User-attached file: <name> ---"; none when both are missing.
std::optional<std::string> combineEvidence(const std::optional<std::string>& context,
                                           const std::optional<AttachedEvidence>& attachment);

// A file the AI doctor cannot read; the message is the whole sentence to show.
class UnsupportedAttachmentException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The extension after the last ".", in lower case; "" without a dot.
std::string attachmentExtension(const std::string& name);
bool isBinaryAttachment(const std::string& name);

// A picked file as evidence: a crash dump becomes its text summary (no memory contents), a text
// file its strict UTF-8 text; anything else throws UnsupportedAttachmentException.
AttachedEvidence readAttachment(const QByteArray& bytes, const std::string& name);

}  // namespace lanternwick
