#pragma once

#include "app/features/ai_doctor/ui/ai_doctor_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"

#include <QString>

class QLabel;
class QToolButton;

namespace lanternwick {

// The small pieces the chat and its attachment flows share.

// The name of the system-event attachment; it heads the evidence the backend reads, so it is
// not translated.
inline constexpr const char* kChatSystemEventsName = "Recent Windows system events";

QToolButton* chatToolButton(AiDoctorGlyph glyph, const QString& tooltip, const QString& key);
QLabel* chatSelectableText(const QString& text, const TextStyle& style);
ShellDialog::Button chatDialogButton(const QString& label, bool answer, const QString& key);

}  // namespace lanternwick
