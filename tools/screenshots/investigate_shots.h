#pragma once

#include <QString>

namespace lanternwick {

// Writes the Investigate section's and the Windows assistance dialog's PNGs into `out`.
bool shootInvestigate(const QString& out);

}  // namespace lanternwick
