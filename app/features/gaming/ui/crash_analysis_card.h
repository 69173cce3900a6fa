#pragma once

#include "app/features/gaming/crash_analysis_controller.h"
#include "app/l10n/app_strings.h"

#include <QString>
#include <QWidget>

namespace lanternwick {

// The catalogue's name of a crash category.
QString crashCategoryLabel(CrashCategory category, const AppLocalizations& s);
// The backend's confidence word in the user's language when it is one of low, medium and high;
// any other word as the backend gave it.
QString crashConfidenceLabel(const std::string& confidence, const AppLocalizations& s);

// What the AI crash analysis answered for the shown session: its cause and category, the
// confidence, what it saw, what to try and the note on the trend.
QWidget* crashAnalysisCard(const CrashAnalysisResult& result, const AppLocalizations& s);

}  // namespace lanternwick
