#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace lanternwick {

// Writes the Investigate section's and the Windows assistance dialog's PNGs into `out`, in the
// languages and window widths given.
bool shootInvestigate(const QString& out, const QStringList& languages, const QList<int>& widths);

}  // namespace lanternwick
