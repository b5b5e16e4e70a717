/*
 * Checks how the player's interface texts are looked up, filled in and replaced. Built-in defaults
 * answer until load() is given usable texts, and loadLang() takes the language from the
 * configuration around them. Both pieces can also arrive from the copy saved in the preferences,
 * or through ensureLoaded(), which asks a menu source. Here that source is a fake waiting on a
 * virtual clock, so a test can start a request, look at the state in between and then advance the
 * clock to let the answer in. Each test builds its own preferences and texts, so neither carries
 * over to the next.
 */
#include "core/app_text.h"
#include "core/async_wait.h"
#include "core/memory_prefs.h"
#include "core/menu_config_source.h"
#include "core/virtual_clock.h"
#include "task_probe.h"

#include "log_capture.h"

#include <QSignalSpy>
#include <QtTest>

#include <stdexcept>

using namespace qb;
using qbtest::LogCapture;
using Json = nlohmann::ordered_json;

namespace {

// Site name given to AppText in these tests. Several expected defaults contain it, as in "Checking
// signs.example …", so a change here must be made there too.
const QString kSite = QStringLiteral("signs.example");

// Throws on malformed text, so a typing error in a test's JSON shows up as an error and does not
// pass as an empty configuration.
Json parsed(const char* text)
{
    return Json::parse(text);
}

// Stands in for the menu configuration service: records the requests and, after a delay on the
// virtual clock, hands a configuration to the texts like the real one does.
class FakeMenuSource : public MenuConfigSource {
public:
    FakeMenuSource(VirtualClock& clock, AppText& texts)
        : m_clock(clock)
        , m_texts(texts)
    {
    }

    // Runs up to the wait as soon as it is called, so the request is recorded at once, while the
    // texts change or the error is thrown only after the clock has moved two seconds.
    QCoro::Task<> loadMenuConfig(QString code, bool fresh) override
    {
        calls.append({code, fresh});
        co_await sleepFor(m_clock, std::chrono::seconds(2));
        if (fail)
            throw std::runtime_error("menu source broke");
        // Indexing a config without "app" adds a null member, which load() ignores. The language
        // is read from the whole object, where "paired" and "lang" sit beside "app".
        m_texts.load(config["app"]);
        m_texts.loadLang(config);
    }

    // Requests as code and fresh flag, in the order they were made.
    QList<QPair<QString, bool>> calls;
    Json config = Json::object();
    bool fail = false;

private:
    // Held by reference, so the clock and the texts must be created before the source and outlive
    // it, including a wait still in progress.
    VirtualClock& m_clock;
    AppText& m_texts;
};

} // namespace

class TstAppText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void builtInDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "permissions" << "Permissions";
        QTest::newRow("site inside") << "perm_install_why"
                                     << "Lets Quillbeam install its own updates from signs.example.";
        QTest::newRow("site and ellipsis") << "upd_checking" << "Checking signs.example …";
        QTest::newRow("site in middle") << "upd_off" << "Updates from signs.example are off in this build.";
        QTest::newRow("site at end") << "upd_perm_install" << "Install updates from signs.example";
        QTest::newRow("quotes") << "perm_no_install_setting" << "This TV has no \"Install unknown apps\" setting.";
        QTest::newRow("apostrophe") << "dont_ask" << "Don't ask again";
        QTest::newRow("arrow") << "setup_intro"
                               << "A few settings make this screen run on its own. You can also do this later "
                                  "from Menu → Permissions.";
        QTest::newRow("two line breaks") << "kiosk_text"
                                         << "Keep on top is now off: Home and Back work until you switch it on "
                                            "again.\n\nThis box is also locked to Quillbeam as device owner. Remove "
                                            "that lock completely? Only needed if the box goes to someone else or "
                                            "will be reset.";
        // Without parameters the placeholders come back as they stand.
        QTest::newRow("placeholder kept") << "upd_downloading" << "Downloading {v} … {p}%";
        QTest::newRow("last row") << "pair_server" << "Server problem. Retrying…";
        // A key that has no text is returned itself, so a gap shows up as the key's name and not
        // as a blank.
        QTest::newRow("unknown key") << "no_such_key" << "no_such_key";
    }
    void builtInDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        QCOMPARE(texts.t(key), expected);
    }

    void everyKeyHasADefault()
    {
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        // Kept by hand: a key added to the defaults is covered only once it is listed here.
        const QStringList keys{
            "permissions", "update_app", "perm_title", "setup_title", "setup_intro", "setup_kiosk",
            "perm_location", "perm_location_why", "perm_overlay", "perm_overlay_why", "perm_install",
            "perm_install_why", "perm_notif", "perm_notif_why", "allow", "allowed", "later", "close",
            "dont_ask", "perm_none", "perm_no_overlay_setting", "perm_no_install_setting",
            "upd_installed", "upd_from", "upd_latest", "upd_checking", "upd_uptodate", "upd_none",
            "upd_downloading", "upd_ready", "upd_need_perm", "upd_installing", "upd_failed",
            "upd_store", "upd_off", "upd_install", "upd_check", "upd_open", "upd_perm_title",
            "upd_perm_overlay", "upd_perm_install", "upd_ready_title", "upd_ready_q", "loc_title",
            "loc_text", "kiosk_title", "kiosk_text", "kiosk_keep", "kiosk_remove", "home_title",
            "home_text", "home_not_now", "home_set", "available", "not_available", "not_updated_yet",
            "support", "pair_offline", "pair_server"};
        // Asks defaultText() because t() returns an unknown key itself, which is not empty and
        // would hide a missing default. The failure message names the key.
        for (const QString& key : keys)
            QVERIFY2(!texts.defaultText(key).isEmpty(), qPrintable(key));
    }

    void placeholders_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << "upd_installed" << QVariantMap{{"v", "2.1"}} << "Installed: 2.1";
        // p is passed as a number and must come out as the text 42.
        QTest::newRow("two params") << "upd_downloading" << QVariantMap{{"v", "2.1"}, {"p", 42}}
                                    << "Downloading 2.1 … 42%";
        QTest::newRow("missing param stays") << "upd_downloading" << QVariantMap{{"v", "2.1"}}
                                             << "Downloading 2.1 … {p}%";
        QTest::newRow("unused param") << "close" << QVariantMap{{"v", "2.1"}} << "Close";
        // Filling is a single pass: {m} becomes "{m} {v}", and the {v} it brought in stays
        // although v has a value. A message that contains braces is thus shown unchanged.
        QTest::newRow("value with braces not refilled") << "upd_failed" << QVariantMap{{"m", "{m} {v}"}, {"v", "x"}}
                                                        << "Update failed: {m} {v}";
        // The unknown key is returned as the text and then filled like any other.
        QTest::newRow("unknown key is filled too") << "Hello {s}" << QVariantMap{{"s", "you"}} << "Hello you";
        // Just the inner {s} is a placeholder. The braces around it stay, so {{s}} becomes {x},
        // and the outer pair with its spaces is left alone.
        QTest::newRow("stray braces") << "{ {{s}} }" << QVariantMap{{"s", "x"}} << "{ {x} }";
    }
    void placeholders()
    {
        QFETCH(QString, key);
        QFETCH(QVariantMap, params);
        QFETCH(QString, expected);
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        QCOMPARE(texts.t(key, params), expected);
    }

    void cppOverloadFillsIn()
    {
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        QCOMPARE(texts.t("upd_installed", {{"v", "2.1"}}), QStringLiteral("Installed: 2.1"));
        QCOMPARE(texts.t("upd_store", {{"s", "Play Store"}, {"v", "unused"}}),
                 QStringLiteral("Updates for this copy come from Play Store."));
    }

    void serverTextsComeFirst()
    {
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        // Attached before the load. One signal is expected for the whole object, not one for each
        // of its texts.
        QSignalSpy changed(&texts, &AppText::changed);
        // Mixes usable and unusable entries: later is blank and allow is a number, and neither
        // keeps the other three from being taken.
        texts.load(parsed(R"({"close": "Schließen", "upd_installed": "Installiert: {v}", "extra": "Nur Server",
                              "later": "   ", "allow": 5})"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(texts.t("close"), QStringLiteral("Schließen"));
        QCOMPARE(texts.t("upd_installed", {{"v", "2.1"}}), QStringLiteral("Installiert: 2.1"));
        QCOMPARE(texts.t("extra"), QStringLiteral("Nur Server"));
        QCOMPARE(texts.t("later"), QStringLiteral("Later")); // blank value: the default
        QCOMPARE(texts.t("allow"), QStringLiteral("Allow")); // not a text: the default
        // A key the server did not send falls back to the built-in text.
        QCOMPARE(texts.t("support"), QStringLiteral("Support"));
    }

    void unusableAppKeepsPreviousTexts_data()
    {
        QTest::addColumn<QString>("app");
        // The doubled backslashes leave \n and \t for the JSON parser, so the second value is
        // whitespace made of two spaces, a line feed and a tab.
        QTest::newRow("all blank") << "{\"close\": \"\", \"later\": \"  \\n\\t\"}";
        QTest::newRow("empty object") << "{}";
        QTest::newRow("no texts") << R"({"close": 1, "later": null, "allow": {"x": "y"}})";
        QTest::newRow("array") << R"(["Zu"])";
        QTest::newRow("text") << R"("Zu")";
        QTest::newRow("null") << "null";
    }
    void unusableAppKeepsPreviousTexts()
    {
        QFETCH(QString, app);
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        // Starts from a text that differs from the default "Close", so keeping "Zu" can be told
        // from falling back to the default.
        texts.load(parsed(R"({"close": "Zu"})"));
        // Attached after the first load, so that load's own signal is not counted.
        QSignalSpy changed(&texts, &AppText::changed);
        texts.load(Json::parse(app.toStdString()));
        QCOMPARE(texts.t("close"), QStringLiteral("Zu"));
        QCOMPARE(changed.count(), 0);
    }

    void newAppReplacesOldOne()
    {
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        texts.load(parsed(R"({"close": "Zu", "later": "Später"})"));
        // The second object replaces the first as a whole and is not merged into it: later is
        // absent here, so it returns to the default "Later" and does not stay "Später".
        texts.load(parsed(R"({"close": "Fermer"})"));
        QCOMPARE(texts.t("close"), QStringLiteral("Fermer"));
        QCOMPARE(texts.t("later"), QStringLiteral("Later"));
    }

    void language_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("expected"); // "-" for none
        // Spaces around the language code are trimmed.
        QTest::newRow("paired") << R"({"paired": true, "lang": " fr "})" << "fr";
        QTest::newRow("not paired") << R"({"paired": false, "lang": "fr"})" << "-";
        // The string "true" does not count as the boolean true.
        QTest::newRow("paired as text") << R"({"paired": "true", "lang": "fr"})" << "-";
        QTest::newRow("blank lang") << R"({"paired": true, "lang": "  "})" << "-";
        QTest::newRow("lang not text") << R"({"paired": true, "lang": 7})" << "-";
        QTest::newRow("no lang") << R"({"paired": true})" << "-";
    }
    void language()
    {
        QFETCH(QString, config);
        QFETCH(QString, expected);
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        // A language is set first, so a "-" row proves that the second call clears it, not just
        // that none was ever set.
        texts.loadLang(parsed(R"({"paired": true, "lang": "de"})"));
        texts.loadLang(Json::parse(config.toStdString()));
        if (expected == QLatin1String("-"))
            QVERIFY(!texts.uiLanguage());
        else
            QCOMPARE(texts.uiLanguage(), std::optional<QString>(expected));
    }

    void languageNeedsPairedMember()
    {
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        texts.loadLang(parsed(R"({"paired": true, "lang": "de"})"));
        // Without a "paired" member the configuration says nothing about the language, so "de"
        // stays. That differs from paired being false, which clears it.
        texts.loadLang(parsed(R"({"lang": "fr"})"));
        // An array holding the string "paired" has no such member and is passed over too.
        texts.loadLang(parsed(R"(["paired"])"));
        QCOMPARE(texts.uiLanguage(), std::optional<QString>("de"));
    }

    void loadFromCacheReadsSavedMenu()
    {
        MemoryPrefs prefs;
        // The saved copy is a whole configuration, so one loadFromCache() call yields both the
        // texts and the language.
        prefs.setString("cached_menu_json",
                        QStringLiteral(R"({"menu": {"refresh": "Actualiser"}, "app": {"close": "Fermer"},
                                           "paired": true, "lang": "fr-CA"})"));
        AppText texts(prefs, kSite);
        texts.loadFromCache();
        QCOMPARE(texts.t("close"), QStringLiteral("Fermer"));
        QCOMPARE(texts.uiLanguage(), std::optional<QString>("fr-CA"));
        QVERIFY(!texts.textsLoaded()); // the saved copy is no request to the server
    }

    void loadFromCacheIgnoresUnusableText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("logLines");
        // Both closing braces are absent. The 26 bytes in the log are 9 up to the second opening
        // brace, 9 for "close" with its colon and space, and 8 for the quoted Fermer.
        QTest::newRow("garbage") << R"({"app": {"close": "Fermer")"
                                 << QStringList{"⚠️ JSON refused (menu cache): truncated: the text ends inside a value (26 bytes)",
                                                "⚠️ Menu cache unreadable: not valid JSON"};
        // This text parses, so the parser logs nothing and the one line is about the outer type.
        QTest::newRow("array") << R"([{"app": {"close": "Fermer"}}])"
                               << QStringList{"⚠️ Menu cache unreadable: not a JSON object"};
        QTest::newRow("empty") << "" << QStringList{};
        // A valid object without texts or language is accepted silently, and the defaults stay.
        QTest::newRow("no app") << R"({"menu": {}})" << QStringList{};
    }
    void loadFromCacheIgnoresUnusableText()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, logLines);
        MemoryPrefs prefs;
        prefs.setString("cached_menu_json", stored);
        AppText texts(prefs, kSite);
        // Capture begins before the call. The lines are compared as a full list, so an extra line
        // fails the row just as an absent one does.
        LogCapture log;
        texts.loadFromCache();
        QCOMPARE(texts.t("close"), QStringLiteral("Close"));
        QVERIFY(!texts.uiLanguage());
        QCOMPARE(log.lines, logLines);
    }

    void ensureLoadedAsksTheSourceOnceUnlessForced()
    {
        VirtualClock clock;
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        FakeMenuSource source(clock, texts);
        source.config = parsed(R"({"app": {"close": "Fermer"}, "paired": true, "lang": "fr"})");
        texts.setMenuConfigSource(&source);

        // Runs as far as the fake's two-second wait: the request is out, but the configuration is
        // not in yet.
        qbtest::VoidTaskProbe first(texts.ensureLoaded("AB12"));
        QVERIFY(texts.textsLoaded()); // set before the configuration arrives
        QVERIFY(!first.isDone());
        // Returns at once without waiting for the first request, so a caller at this point still
        // sees the default texts.
        qbtest::VoidTaskProbe second(texts.ensureLoaded("AB12"));
        QVERIFY(second.isDone()); // already requested in this process
        clock.advance(std::chrono::seconds(2));
        QVERIFY(first.isDone());
        QCOMPARE(texts.t("close"), QStringLiteral("Fermer"));
        QCOMPARE(texts.uiLanguage(), std::optional<QString>("fr"));

        // The source gets new contents before the forced request, so "Chiudi" can come only from
        // another fetch.
        source.config = parsed(R"({"app": {"close": "Chiudi"}, "paired": true, "lang": "it"})");
        // Forcing goes past the mark set by the first request and reaches the source as fresh =
        // true.
        qbtest::VoidTaskProbe forced(texts.ensureLoaded("AB12", true));
        clock.advance(std::chrono::seconds(2));
        QVERIFY(forced.isDone());
        QCOMPARE(texts.t("close"), QStringLiteral("Chiudi"));
        // Three requests, two calls: the second request never reached the source.
        QCOMPARE(source.calls, (QList<QPair<QString, bool>>{{"AB12", false}, {"AB12", true}}));
    }

    void ensureLoadedWithoutSourceOnlyMarks()
    {
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        // With no source set there is nothing to wait for, so the task ends at once, yet the texts
        // are marked as loaded.
        qbtest::VoidTaskProbe probe(texts.ensureLoaded("default"));
        QVERIFY(probe.isDone());
        QVERIFY(texts.textsLoaded());
    }

    void ensureLoadedSurvivesAFailingSource()
    {
        VirtualClock clock;
        MemoryPrefs prefs;
        AppText texts(prefs, kSite);
        FakeMenuSource source(clock, texts);
        source.fail = true;
        texts.setMenuConfigSource(&source);
        LogCapture log;
        // The request is made before the clock moves; the fake throws when its wait ends two
        // seconds later.
        qbtest::VoidTaskProbe probe(texts.ensureLoaded("AB12"));
        clock.advance(std::chrono::seconds(2));
        QVERIFY(probe.isDone());
        // The error stops inside ensureLoaded(): the caller sees a normal end, the reason goes to
        // the log and the built-in texts stay.
        QVERIFY(!probe.hasFailed());
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ UI texts not loaded: menu source broke")});
        QCOMPARE(texts.t("close"), QStringLiteral("Close"));
    }
};

QTEST_GUILESS_MAIN(TstAppText)
#include "tst_app_text.moc"
