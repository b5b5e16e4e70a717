/*
 * Files each printed line under a logging category chosen by the folder of the source file that
 * prints it, then hands it to Qt's message functions. printIn() asks logCategoryOf(), which cuts
 * the path down to its folder below app/ and looks that up in kFolders; a folder without a row
 * falls back to the app category. logCategoryNames() walks the same table, so lookup and listing
 * stay in step. A new folder therefore needs both a category definition and a row.
 */
#include "print.h"

#include <QStringList>

#include <cstring>
#include <string_view>

namespace qb {

namespace {

// Without the QtInfoMsg argument Qt would start these categories with debug output on as well.
Q_LOGGING_CATEGORY(lcApp, "quillbeam.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBrand, "quillbeam.brand", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCore, "quillbeam.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCounting, "quillbeam.counting", QtInfoMsg)
Q_LOGGING_CATEGORY(lcKeepalive, "quillbeam.keepalive", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMedia, "quillbeam.media", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMonitoring, "quillbeam.monitoring", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNet, "quillbeam.net", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPairing, "quillbeam.pairing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPictures, "quillbeam.pictures", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlaylist, "quillbeam.playlist", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRealtime, "quillbeam.realtime", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSchedule, "quillbeam.schedule", QtInfoMsg)
Q_LOGGING_CATEGORY(lcShell, "quillbeam.shell", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSlideshow, "quillbeam.slideshow", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSlideshowDefaults, "quillbeam.slideshow.defaults", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSlideshowPlayers, "quillbeam.slideshow.players", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSlideshowUpkeep, "quillbeam.slideshow.upkeep", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStandby, "quillbeam.standby", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransitions, "quillbeam.transitions", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransitionsEffects, "quillbeam.transitions.effects", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVideo, "quillbeam.video", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindows, "quillbeam.windows", QtInfoMsg)

struct FolderCategory {
    std::string_view folder; // below app/, "" for the files at its top
    // Q_LOGGING_CATEGORY defines a function, so the table can be constexpr; the category object
    // itself is built on the first call.
    const QLoggingCategory& (*category)();
};

// Folders are compared whole, not by prefix: a subfolder without its own row prints as app, not as
// its parent. The row order is the order of logCategoryNames().
constexpr FolderCategory kFolders[] = {
    {"", lcApp},
    {"brand", lcBrand},
    {"core", lcCore},
    {"counting", lcCounting},
    {"keepalive", lcKeepalive},
    {"media", lcMedia},
    {"monitoring", lcMonitoring},
    {"net", lcNet},
    {"pairing", lcPairing},
    {"pictures", lcPictures},
    {"playlist", lcPlaylist},
    {"realtime", lcRealtime},
    {"schedule", lcSchedule},
    {"shell", lcShell},
    {"slideshow", lcSlideshow},
    {"slideshow/defaults", lcSlideshowDefaults},
    {"slideshow/players", lcSlideshowPlayers},
    {"slideshow/upkeep", lcSlideshowUpkeep},
    {"standby", lcStandby},
    {"transitions", lcTransitions},
    {"transitions/effects", lcTransitionsEffects},
    {"video", lcVideo},
    {"windows", lcWindows},
};

// The folder of a source file below the last "app/" of its path, without the file's own name
// ("…/app/slideshow/players/live_slides.cpp" → "slideshow/players"); nullopt for a file outside app/.
std::optional<std::string_view> appFolderOf(std::string_view path)
{
    std::size_t at = std::string_view::npos;
    // Runs through all matches and keeps the last, so a checkout that itself lies below some other
    // app/ folder does not mislead it.
    for (std::size_t from = 0;;) {
        const std::size_t found = path.find("app/", from);
        if (found == std::string_view::npos)
            break;
        // Counts only a whole path component: "myapp/" is passed over.
        if (found == 0 || path[found - 1] == '/' || path[found - 1] == '\\')
            at = found;
        from = found + 1;
    }
    if (at == std::string_view::npos)
        return std::nullopt;
    // Skips the four characters of "app/". The result is a view into the caller's path and must
    // not outlive it.
    std::string_view rest = path.substr(at + 4);
    const std::size_t slash = rest.rfind('/');
    // "app/main.cpp" leaves "main.cpp" without a slash, which gives "", the key of the first row.
    // That differs from nullopt, though both end at the app category.
    return slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
}

} // namespace

const QLoggingCategory& logCategoryOf(const char* sourceFile)
{
    const std::optional<std::string_view> folder = appFolderOf(sourceFile ? sourceFile : "");
    if (folder) {
        for (const FolderCategory& entry : kFolders) {
            if (entry.folder == *folder)
                return entry.category();
        }
    }
    return lcApp();
}

QStringList logCategoryNames()
{
    QStringList names;
    for (const FolderCategory& entry : kFolders)
        names << QString::fromLatin1(entry.category().categoryName());
    return names;
}

namespace detail {

namespace {

bool opensAsWarning(const QString& line)
{
    // Tests for the bare sign, so the emoji form with a variation selector after it matches too.
    return line.startsWith(u"⚠") || line.startsWith(u"❌");
}

} // namespace

void printIn(PrintLevel level, const QString& line, const std::source_location& where)
{
    const QLoggingCategory& category = logCategoryOf(where.file_name());
    // Only information is raised; a debug line that opens with a sign stays debug and so stays off
    // by default.
    if (level == PrintLevel::Info && opensAsWarning(line))
        level = PrintLevel::Warning;
    // Built by hand because qInfo() and its kin would record this function as the origin instead
    // of the caller's file and line.
    const QMessageLogger logger(where.file_name(), static_cast<int>(where.line()), where.function_name(),
                                category.categoryName());
    // The logger only carries the category's name and does not consult its rules, so each case
    // asks the category first. noquote() keeps QDebug from putting quotes and escapes around the
    // text.
    switch (level) {
    case PrintLevel::Debug:
        if (category.isDebugEnabled())
            logger.debug().noquote() << line;
        break;
    case PrintLevel::Info:
        if (category.isInfoEnabled())
            logger.info().noquote() << line;
        break;
    case PrintLevel::Warning:
        if (category.isWarningEnabled())
            logger.warning().noquote() << line;
        break;
    }
}

} // namespace detail

} // namespace qb
