#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include <chrono>

class QWidget;

namespace lanternwick {

// What a bar tells: a plain notice (surface fill with a border), a success (green fill) or a
// failure (the theme's error fill).
enum class SnackBarTone { standard, success, failure };

// Tells a short outcome in a floating bar at the bottom of the context's window (theme: surface
// fill, primary text, corners 8). A new bar replaces the one shown at once. Returns the bar,
// owned by the window; it closes itself after the duration.
QWidget* showSnackBar(QWidget* context, const QString& text,
                      std::chrono::milliseconds duration = std::chrono::seconds(4));
QWidget* showSnackBar(QWidget* context, const QString& text, SnackBarTone tone,
                      std::chrono::milliseconds duration = std::chrono::seconds(4));
// The same with one action at the bar's end (a text button named "snack-bar-action"); the bar
// takes clicks then, and closes after the action ran.
QWidget* showSnackBar(QWidget* context, const QString& text, SnackBarTone tone,
                      const QString& actionLabel, std::function<void()> action,
                      std::chrono::milliseconds duration = std::chrono::seconds(8));
// Where a save went: "Saved to <file>" with "Open folder", which opens the folder holding it.
QWidget* showSavedSnackBar(QWidget* context, const std::string& file);
// The same with a text of its own that names the file.
QWidget* showSavedSnackBar(QWidget* context, const std::string& file, const QString& text);
// A save's outcome: where the file went, or, when nothing was written, the recorded reason (none
// shown without one).
void showSaveOutcome(QWidget* context, const std::optional<std::string>& file,
                     const std::optional<std::string>& failure);
// Where a save of several files went: every file by name and the folder ("Saved a.md, a.csv,
// a.html in <folder>"), with "Open folder"; one file reads as above.
QWidget* showSavedFilesSnackBar(QWidget* context, const std::vector<std::string>& files);
void showSaveOutcome(QWidget* context, const std::optional<std::vector<std::string>>& files,
                     const std::optional<std::string>& failure);

}  // namespace lanternwick
