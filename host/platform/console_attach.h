#pragma once

namespace lanternwick {

// Lets a program built as a GUI program write to the console it was started from: attaches to
// the parent process's console, and under a debugger without one opens a console of its own
// with the standard streams pointed at it. Linux programs already have their terminal's streams.
// Returns whether the standard streams reach a console.
bool attachConsole();

}  // namespace lanternwick
