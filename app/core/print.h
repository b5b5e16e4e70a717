#pragma once

#include <QDebug>
#include <QLoggingCategory>
#include <QString>

#include <source_location>

namespace qb {

// Every folder of the player prints in a logging category of its own, named after the folder:
// app/video → "quillbeam.video", app/slideshow/players → "quillbeam.slideshow.players", the files
// at the top of app/ → "quillbeam.app". The category follows from the printing source file, so
// moving a file moves its lines with it. QT_LOGGING_RULES quiets or raises one subsystem, e.g.
// "quillbeam.media.info=false" (its warnings still print) or "quillbeam.*.debug=true".
// Lines printed at info level or above are on by default, debug lines off.
const QLoggingCategory& logCategoryOf(const char* sourceFile);
// The names of every category, in folder order (for --help and the tests).
QStringList logCategoryNames();

namespace detail {
enum class PrintLevel { Debug, Info, Warning };
void printIn(PrintLevel level, const QString& line, const std::source_location& where);
} // namespace detail

// Prints one log line. Like every other line printed through Qt's message functions, it reaches the
// console and the in-memory application log through the print hook installed at start-up. A line
// that opens with "⚠️" or "❌" is printed as a warning, every other one as information.
inline void appPrint(const QString& line, const std::source_location& where = std::source_location::current())
{
    detail::printIn(detail::PrintLevel::Info, line, where);
}

// A line of detail for whoever follows one subsystem closely: off unless the category's debug level
// is switched on.
inline void appDebug(const QString& line, const std::source_location& where = std::source_location::current())
{
    detail::printIn(detail::PrintLevel::Debug, line, where);
}

} // namespace qb
