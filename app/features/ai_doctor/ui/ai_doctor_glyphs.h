#pragma once

#include <QIcon>

namespace lanternwick {

// The chat's own small icons, drawn on the kit's 24-unit grid.
enum class AiDoctorGlyph { paperclip, findDump, router, desktop, send, document, image, events };

QIcon aiDoctorIcon(AiDoctorGlyph glyph);

}  // namespace lanternwick
