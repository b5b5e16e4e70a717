/*
 * Answers user-interface texts by key, first from the server's table, then from the built-in
 * English one, and fills in their placeholders. Texts come in through load() and the language
 * through loadLang(); loadFromCache() feeds both from the saved configuration, while
 * ensureLoaded() asks the menu source to load one. The two loaders emit changed() only when what
 * they hold really differs. The tables have no lock.
 */
#include "app_text.h"

#include "json_reader.h"
#include "menu_config_source.h"
#include "prefs.h"
#include "print.h"

#include <exception>

namespace qb {

namespace {

using Json = nlohmann::ordered_json;

// Only read here, so it has to match the key the configuration is saved under.
constexpr auto kMenuCacheKey = "cached_menu_json";

// The site name is joined in once, at construction, while {v}, {s}, {p} and {m} stay in the texts
// for t() to fill. A key that is neither here nor in the server's table shows up on screen as the
// key itself.
QHash<QString, QString> builtInTexts(const QString& site)
{
    return {
        {QStringLiteral("permissions"), QStringLiteral("Permissions")},
        {QStringLiteral("update_app"), QStringLiteral("Update app")},
        {QStringLiteral("perm_title"), QStringLiteral("Permissions")},
        {QStringLiteral("setup_title"), QStringLiteral("Finish screen setup")},
        {QStringLiteral("setup_intro"), QStringLiteral("A few settings make this screen run on its own. You can also do this later from Menu → Permissions.")},
        {QStringLiteral("setup_kiosk"), QStringLiteral("Kiosk mode: Quillbeam manages these itself.")},
        {QStringLiteral("perm_location"), QStringLiteral("Location")},
        {QStringLiteral("perm_location_why"), QStringLiteral("Exact place of this screen on the map and for local ads.")},
        {QStringLiteral("perm_overlay"), QStringLiteral("Display over other apps")},
        {QStringLiteral("perm_overlay_why"), QStringLiteral("Opens Quillbeam by itself when the TV starts and keeps it on top.")},
        {QStringLiteral("perm_install"), QStringLiteral("Install updates")},
        {QStringLiteral("perm_install_why"), QStringLiteral("Lets Quillbeam install its own updates from ") + site + QStringLiteral(".")},
        {QStringLiteral("perm_notif"), QStringLiteral("Notifications")},
        {QStringLiteral("perm_notif_why"), QStringLiteral("Needed by Android to keep Quillbeam running in the background.")},
        {QStringLiteral("allow"), QStringLiteral("Allow")},
        {QStringLiteral("allowed"), QStringLiteral("Allowed")},
        {QStringLiteral("later"), QStringLiteral("Later")},
        {QStringLiteral("close"), QStringLiteral("Close")},
        {QStringLiteral("dont_ask"), QStringLiteral("Don't ask again")},
        {QStringLiteral("perm_none"), QStringLiteral("Nothing to allow on this device.")},
        {QStringLiteral("perm_no_overlay_setting"), QStringLiteral("This TV has no such setting. Support can enable it once via adb.")},
        {QStringLiteral("perm_no_install_setting"), QStringLiteral("This TV has no \"Install unknown apps\" setting.")},
        {QStringLiteral("upd_installed"), QStringLiteral("Installed: {v}")},
        {QStringLiteral("upd_from"), QStringLiteral("Updates from: {s}")},
        {QStringLiteral("upd_latest"), QStringLiteral("Latest: {v}")},
        {QStringLiteral("upd_checking"), QStringLiteral("Checking ") + site + QStringLiteral(" …")},
        {QStringLiteral("upd_uptodate"), QStringLiteral("This is the latest version.")},
        {QStringLiteral("upd_none"), QStringLiteral("No update published for this device yet.")},
        {QStringLiteral("upd_downloading"), QStringLiteral("Downloading {v} … {p}%")},
        {QStringLiteral("upd_ready"), QStringLiteral("Version {v} is ready to install.")},
        {QStringLiteral("upd_need_perm"), QStringLiteral("Allow \"Install unknown apps\" for Quillbeam, then press Install.")},
        {QStringLiteral("upd_installing"), QStringLiteral("Installing {v} … the app restarts by itself.")},
        {QStringLiteral("upd_failed"), QStringLiteral("Update failed: {m}")},
        {QStringLiteral("upd_store"), QStringLiteral("Updates for this copy come from {s}.")},
        {QStringLiteral("upd_off"), QStringLiteral("Updates from ") + site + QStringLiteral(" are off in this build.")},
        {QStringLiteral("upd_install"), QStringLiteral("Install")},
        {QStringLiteral("upd_check"), QStringLiteral("Check for update")},
        {QStringLiteral("upd_open"), QStringLiteral("Open {s}")},
        {QStringLiteral("upd_perm_title"), QStringLiteral("So updates run by themselves")},
        {QStringLiteral("upd_perm_overlay"), QStringLiteral("Open Quillbeam again after an update")},
        {QStringLiteral("upd_perm_install"), QStringLiteral("Install updates from ") + site},
        {QStringLiteral("upd_ready_title"), QStringLiteral("Update ready")},
        {QStringLiteral("upd_ready_q"), QStringLiteral("Quillbeam {v} is downloaded. Install now?")},
        {QStringLiteral("loc_title"), QStringLiteral("Screen location")},
        {QStringLiteral("loc_text"), QStringLiteral("Allow location so this screen shows its exact place on the dashboard map. Without it, an approximate location is used.")},
        {QStringLiteral("kiosk_title"), QStringLiteral("Kiosk mode")},
        {QStringLiteral("kiosk_text"), QStringLiteral("Keep on top is now off: Home and Back work until you switch it on again.") + QStringLiteral("\n\n") + QStringLiteral("This box is also locked to Quillbeam as device owner. Remove that lock completely? Only needed if the box goes to someone else or will be reset.")},
        {QStringLiteral("kiosk_keep"), QStringLiteral("Keep kiosk")},
        {QStringLiteral("kiosk_remove"), QStringLiteral("Remove kiosk")},
        {QStringLiteral("home_title"), QStringLiteral("Keep on top")},
        {QStringLiteral("home_text"), QStringLiteral("To always come back to Quillbeam (Home button, Back, TV on), choose Quillbeam as the Home app and select \"Always\".")},
        {QStringLiteral("home_not_now"), QStringLiteral("Not now")},
        {QStringLiteral("home_set"), QStringLiteral("Set as Home")},
        {QStringLiteral("available"), QStringLiteral("Available")},
        {QStringLiteral("not_available"), QStringLiteral("Not available")},
        {QStringLiteral("not_updated_yet"), QStringLiteral("Not updated yet")},
        {QStringLiteral("support"), QStringLiteral("Support")},
        {QStringLiteral("pair_offline"), QStringLiteral("No internet connection. Retrying…")},
        {QStringLiteral("pair_server"), QStringLiteral("Server problem. Retrying…")},
    };
}

// Replaces each "{name}" whose name has a parameter by its value, in one pass: a value that
// itself contains braces is inserted as it is.
template<typename Find>
QString fillIn(const QString& text, Find&& find)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        // With v = 2.0, "Latest: {v}" has its braces at 8 and 10: "Latest: " is copied, "2.0"
        // added, and the search goes on at 11.
        const qsizetype open = text.indexOf(QLatin1Char('{'), pos);
        if (open < 0)
            break;
        // Without a closing brace no placeholder can follow, so the rest is copied as it stands
        // after the loop.
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            break;
        const std::optional<QString> value = find(text.mid(open + 1, close - open - 1));
        if (value) {
            out += QStringView(text).mid(pos, open - pos);
            out += *value;
            pos = close + 1;
        } else {
            // An unknown name gives up only its opening brace, not the whole span, so a
            // placeholder further in is still found: "{a {v}" first looks up "a {v", then fills
            // {v} and gives "{a 2.0".
            out += QStringView(text).mid(pos, open + 1 - pos);
            pos = open + 1;
        }
    }
    out += QStringView(text).mid(pos);
    return out;
}

} // namespace

AppText::AppText(Prefs& prefs, QString siteName, QObject* parent)
    : QObject(parent)
    , m_prefs(prefs)
    , m_defaults(builtInTexts(siteName))
{
}

void AppText::load(const Json& app)
{
    if (!app.is_object())
        return;
    // The new table replaces the old one whole and is not merged into it, so a key the server has
    // stopped sending falls back to its built-in default.
    QHash<QString, QString> collected;
    for (const auto& [key, value] : app.items()) {
        // Other types are skipped, because get<std::string>() throws on them and one bad entry
        // would lose the whole table.
        if (!value.is_string())
            continue;
        const QString text = QString::fromStdString(value.get<std::string>());
        // Trimming serves only this test; the text is stored with its outer spaces.
        if (text.trimmed().isEmpty())
            continue;
        collected.insert(QString::fromStdString(key), text);
    }
    if (collected.isEmpty() || collected == m_m)
        return;
    m_m = std::move(collected);
    Q_EMIT changed();
}

void AppText::loadLang(const Json& config)
{
    if (!config.is_object())
        return;
    // A configuration that does not mention "paired" says nothing about the language, so the one
    // in force stays.
    const auto paired = config.find("paired");
    if (paired == config.end())
        return;
    // Stays empty unless "paired" is true and "lang" is a non-blank string, and an empty result
    // clears the language held so far. With "lang" as " de ", a paired screen gets "de" and an
    // unpaired one gets none.
    std::optional<QString> language;
    const auto lang = config.find("lang");
    if (paired->is_boolean() && paired->get<bool>() && lang != config.end() && lang->is_string()) {
        const QString code = QString::fromStdString(lang->get<std::string>()).trimmed();
        if (!code.isEmpty())
            language = code;
    }
    if (language == m_uiLanguage)
        return;
    m_uiLanguage = language;
    Q_EMIT changed();
}

void AppText::loadFromCache()
{
    const auto text = m_prefs.getString(QLatin1String(kMenuCacheKey));
    if (!text || text->trimmed().isEmpty())
        return;
    const Json decoded = JsonReader::parse(text->toUtf8(), "menu cache");
    // A discarded parse result is not an object either, so this one test catches both broken JSON
    // and a wrong top-level type; the message tells them apart.
    if (!decoded.is_object()) {
        appPrint(QStringLiteral("⚠️ Menu cache unreadable: %1")
                     .arg(decoded.is_discarded() ? QStringLiteral("not valid JSON") : QStringLiteral("not a JSON object")));
        return;
    }
    // The texts go in before the language, and each step may emit changed(). A listener to the
    // first signal still sees the previous language.
    if (const auto app = decoded.find("app"); app != decoded.end())
        load(*app);
    // Takes the whole configuration, since "paired" and "lang" lie beside "app" and not inside it.
    loadLang(decoded);
}

// The code is taken by value because the coroutine can outlive the caller's own string.
QCoro::Task<> AppText::ensureLoaded(QString code, bool force)
{
    if (m_textsLoaded && !force)
        co_return;
    // Set before the wait, so a second call during the download returns at once and does not ask
    // again; it may return before the texts have arrived. The flag also stays set after a failure
    // or without a source, so from then on only force makes another request.
    m_textsLoaded = true;
    if (!m_source)
        co_return;
    try {
        co_await m_source->loadMenuConfig(std::move(code), force);
    } catch (const std::exception& e) {
        // A failed load is printed and not passed on: the awaiting caller sees a normal end.
        appPrint(QStringLiteral("⚠️ UI texts not loaded: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        appPrint(QStringLiteral("⚠️ UI texts not loaded: unknown error"));
    }
}

QString AppText::lookup(const QString& key) const
{
    // load() stores no blank text, so a server entry can't hide a default behind an empty label.
    if (const auto it = m_m.constFind(key); it != m_m.constEnd())
        return *it;
    if (const auto it = m_defaults.constFind(key); it != m_defaults.constEnd())
        return *it;
    return key;
}

QString AppText::t(const QString& key, const QVariantMap& params) const
{
    const QString text = lookup(key);
    // Without parameters the placeholders stay visible, as in "Latest: {v}".
    if (params.isEmpty())
        return text;
    return fillIn(text, [&params](const QString& name) -> std::optional<QString> {
        const auto it = params.constFind(name);
        // No value, unlike an empty one, makes fillIn() leave "{name}" in the text.
        return it == params.constEnd() ? std::nullopt : std::optional<QString>(it->toString());
    });
}

QString AppText::t(const QString& key, std::initializer_list<std::pair<QString, QString>> params) const
{
    const QString text = lookup(key);
    if (params.size() == 0)
        return text;
    return fillIn(text, [&params](const QString& name) -> std::optional<QString> {
        // The list is searched in order, so the first of two parameters with the same name wins.
        for (const auto& [paramName, value] : params) {
            if (paramName == name)
                return value;
        }
        return std::nullopt;
    });
}

} // namespace qb
