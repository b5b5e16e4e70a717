/*
 * Checks how PlayerSettings takes a JSON object, answers for single values with a range and a
 * default each, and keeps the last object in preferences for the next start. Every test uses a
 * MemoryPrefs, whose write counter shows whether something was really stored, and several add a
 * LogCapture and a signal spy to catch log lines and change signals. The usual path is apply, then
 * the getters and the stored text; the cache tests instead begin with stored text and call
 * loadFromCache. A recurring rule is that an object equal to the one in force does nothing at all.
 */
#include "core/memory_prefs.h"
#include "core/player_settings.h"

#include "log_capture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using qbtest::LogCapture;
using Json = nlohmann::ordered_json;

namespace {

// The ordered JSON type keeps keys as they were written, which the tests on stored text rely on.
// Malformed text makes parse throw, so this is for well-formed literals only.
Json parsed(const QString& text)
{
    return Json::parse(text.toStdString());
}

} // namespace

// The preferences are declared before the settings built on them in each test, so they are
// destroyed after them.
class TstPlayerSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultsWithoutSettings()
    {
        MemoryPrefs prefs;
        PlayerSettings settings(prefs);
        QCOMPARE(settings.restartHour(), 4);
        QCOMPARE(settings.setupDelayMinutes(), 3);
        QCOMPARE(settings.updateCheckHours(), 6);
        QCOMPARE(settings.updateHour(), 3);
        QCOMPARE(settings.healthMinutes(), 10);
        // No text at all is reported before the first object, which differs from the "{}" kept
        // after an empty one.
        QVERIFY(!settings.lastSettingsJson());
    }

    // A value out of range gives the default and is not moved to the nearest bound: 121 minutes
    // gives 10, not 120. Whole numbers are also accepted as text, with spaces around them or a
    // plus sign. Other JSON types fall back to the default.
    void gettersReadTheirKeyAndRange_data()
    {
        QTest::addColumn<QString>("player"); // the "player" object as JSON text
        QTest::addColumn<QString>("getter");
        QTest::addColumn<int>("expected");

        QTest::newRow("health in range") << R"({"health_min": 15})" << "health" << 15;
        QTest::newRow("health below range") << R"({"health_min": 1})" << "health" << 10;
        // The bounds themselves belong to the range, so 2 and 120 are kept while 1 and 121 are
        // not.
        QTest::newRow("health lower bound") << R"({"health_min": 2})" << "health" << 2;
        QTest::newRow("health upper bound") << R"({"health_min": 120})" << "health" << 120;
        QTest::newRow("health above range") << R"({"health_min": 121})" << "health" << 10;
        QTest::newRow("health as text") << R"({"health_min": "15"})" << "health" << 15;
        QTest::newRow("health text with spaces") << R"({"health_min": " 15 "})" << "health" << 15;
        QTest::newRow("health text with plus") << R"({"health_min": "+15"})" << "health" << 15;
        // A number written with a fraction is refused even though 15.0 is whole.
        QTest::newRow("health as float") << R"({"health_min": 15.0})" << "health" << 10;
        QTest::newRow("health float text") << R"({"health_min": "15.5"})" << "health" << 10;
        QTest::newRow("health as bool") << R"({"health_min": true})" << "health" << 10;
        QTest::newRow("health as null") << R"({"health_min": null})" << "health" << 10;
        QTest::newRow("health as array") << R"({"health_min": [15]})" << "health" << 10;
        QTest::newRow("health empty text") << R"({"health_min": ""})" << "health" << 10;
        // This is the largest unsigned 64-bit number. It must end as the default and not wrap
        // round to some small value.
        QTest::newRow("health huge") << R"({"health_min": 18446744073709551615})" << "health" << 10;
        QTest::newRow("health huge text") << R"({"health_min": "99999999999999999999"})" << "health" << 10;
        // For the restart hour -1 lies inside the range and is returned as it is, while -2 and 24
        // fall back to 4.
        QTest::newRow("restart off") << R"({"restart_hour": -1})" << "restart" << -1;
        QTest::newRow("restart off as text") << R"({"restart_hour": "-1"})" << "restart" << -1;
        QTest::newRow("restart 0") << R"({"restart_hour": 0})" << "restart" << 0;
        QTest::newRow("restart 24") << R"({"restart_hour": 24})" << "restart" << 4;
        QTest::newRow("restart -2") << R"({"restart_hour": -2})" << "restart" << 4;
        QTest::newRow("setup delay") << R"({"setup_delay_min": 120})" << "setup" << 120;
        QTest::newRow("setup delay 0") << R"({"setup_delay_min": 0})" << "setup" << 3;
        QTest::newRow("check hours") << R"({"update_check_hours": 48})" << "check" << 48;
        QTest::newRow("check hours 49") << R"({"update_check_hours": 49})" << "check" << 6;
        QTest::newRow("update hour 0") << R"({"update_hour": 0})" << "updateHour" << 0;
        // The update hour has no such value below zero, so the same -1 gives the default of 3.
        QTest::newRow("update hour -1") << R"({"update_hour": -1})" << "updateHour" << 3;
        QTest::newRow("other key only") << R"({"something": 7})" << "health" << 10;
    }
    // Reads all five getters and compares the one the row names, so a row stays a single line of
    // JSON, getter and number.
    void gettersReadTheirKeyAndRange()
    {
        QFETCH(QString, player);
        QFETCH(QString, getter);
        QFETCH(int, expected);
        MemoryPrefs prefs;
        PlayerSettings settings(prefs);
        settings.apply(parsed(player));
        const QHash<QString, int> values{
            {"health", settings.healthMinutes()},
            {"restart", settings.restartHour()},
            {"setup", settings.setupDelayMinutes()},
            {"check", settings.updateCheckHours()},
            {"updateHour", settings.updateHour()},
        };
        // QHash gives 0 for an unknown key, so a misspelt getter name in a row that expects 0
        // would pass without this check.
        QVERIFY(values.contains(getter));
        QCOMPARE(values.value(getter), expected);
    }

    // Applies one object twice and then a different one, and follows the log, the store and the
    // signal together: each must show one entry after the first pair and two at the end.
    void applyLogsAndStoresOnlyChanges()
    {
        LogCapture log;
        MemoryPrefs prefs;
        PlayerSettings settings(prefs);
        QSignalSpy changed(&settings, &PlayerSettings::changed);

        const Json first = parsed(R"({"health_min": 15, "restart_hour": -1})");
        settings.apply(first);
        settings.apply(first);

        // The text is stored without the spaces of the source, so the expected string is the
        // compact form with the keys in their old order.
        const QString text = QStringLiteral(R"({"health_min":15,"restart_hour":-1})");
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚙️ Player settings: ") + text});
        QCOMPARE(prefs.writeCount(), 1);
        QCOMPARE(prefs.getString("player_settings_json"), std::optional<QString>(text));
        QCOMPARE(settings.lastSettingsJson(), std::optional<QString>(text));
        QCOMPARE(changed.count(), 1);

        settings.apply(parsed(R"({"health_min": 20})"));
        QCOMPARE(settings.healthMinutes(), 20);
        // The restart hour was -1 before. The new object does not name it, so it returns to the
        // default of 4 and does not keep the old value.
        QCOMPARE(settings.restartHour(), 4); // the new object replaces the old one as a whole
        QCOMPARE(prefs.writeCount(), 2);
        QCOMPARE(log.lines.size(), 2);
        QCOMPARE(changed.count(), 2);
    }

    void nonObjectKeepsSettingsInForce_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("null (no player member)") << "null";
        QTest::newRow("array") << R"([{"health_min": 30}])";
        // This is a JSON string that contains the text of an object. It stays a string and is not
        // parsed a second time.
        QTest::newRow("text") << "\"{\\\"health_min\\\": 30}\"";
        QTest::newRow("number") << "30";
    }
    // First puts 15 minutes in force, which accounts for the one write. The spy is created after
    // that, so any signal it counts could only come from the value that is not an object.
    void nonObjectKeepsSettingsInForce()
    {
        QFETCH(QString, value);
        MemoryPrefs prefs;
        PlayerSettings settings(prefs);
        settings.apply(parsed(R"({"health_min": 15})"));
        QSignalSpy changed(&settings, &PlayerSettings::changed);
        settings.apply(parsed(value));
        QCOMPARE(settings.healthMinutes(), 15);
        QCOMPARE(prefs.writeCount(), 1);
        QCOMPARE(changed.count(), 0);
    }

    // An empty object is a real object and so replaces the settings, unlike null, which leaves
    // them alone. The stored text becomes "{}", so the reset also holds after a restart.
    void emptyObjectResetsToDefaults()
    {
        MemoryPrefs prefs;
        PlayerSettings settings(prefs);
        settings.apply(parsed(R"({"health_min": 15})"));
        settings.apply(Json::object());
        QCOMPARE(settings.healthMinutes(), 10);
        QCOMPARE(prefs.getString("player_settings_json"), std::optional<QString>("{}"));
    }

    void keepsKeyOrderAndUnicode()
    {
        MemoryPrefs prefs;
        PlayerSettings settings(prefs);
        settings.apply(parsed(R"({"z": 1, "a": "é 🎬", "health_min": 30})"));
        QCOMPARE(*settings.lastSettingsJson(), QStringLiteral(R"({"z":1,"a":"é 🎬","health_min":30})"));
    }

    void loadFromCacheRestoresLastSettings()
    {
        MemoryPrefs prefs;
        {
            // The inner block ends the first object, so the second can learn the values only from
            // the shared preferences, as after a restart.
            PlayerSettings first(prefs);
            first.apply(parsed(R"({"health_min": 30, "update_hour": 5})"));
        }
        PlayerSettings settings(prefs);
        QSignalSpy changed(&settings, &PlayerSettings::changed);
        settings.loadFromCache();
        QCOMPARE(settings.healthMinutes(), 30);
        QCOMPARE(settings.updateHour(), 5);
        // Loading announces the change just as apply does, so listeners need no separate path at
        // start.
        QCOMPARE(changed.count(), 1);

        // The same object from the next playlist header is no change.
        settings.apply(parsed(R"({"health_min": 30, "update_hour": 5})"));
        QCOMPARE(changed.count(), 1);
        // The one write is from the first object. Neither loading nor applying the same object
        // again stores anything.
        QCOMPARE(prefs.writeCount(), 1);
    }

    void loadFromCacheIgnoresUnusableText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<bool>("refused"); // by the JSON reader, with a line of its own first
        // The closing brace is missing, so the reader refuses the text and the settings then
        // report the cache as unreadable, which makes two lines. The array and the number are
        // valid JSON of the wrong kind and give only the second line. Empty or blank text is
        // passed over in silence.
        QTest::newRow("garbage") << "{\"health_min\": 30" << true << true;
        QTest::newRow("array") << R"([{"health_min": 30}])" << true << false;
        QTest::newRow("number") << "30" << true << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("blank") << "  " << false << false;
    }
    void loadFromCacheIgnoresUnusableText()
    {
        QFETCH(QString, stored);
        QFETCH(bool, logged);
        QFETCH(bool, refused);
        MemoryPrefs prefs;
        // Written straight into the preferences, since apply would never store such a text.
        prefs.setString("player_settings_json", stored);
        PlayerSettings settings(prefs);
        LogCapture log;
        settings.loadFromCache();
        QCOMPARE(settings.healthMinutes(), 10);
        QVERIFY(!settings.lastSettingsJson());
        // For the garbage row this is 1 + 1 = 2, for the array and the number 1 + 0 = 1, and for
        // blank text 0.
        QCOMPARE(log.lines.size(), (logged ? 1 : 0) + (refused ? 1 : 0));
        if (refused)
            QVERIFY(log.lines.first().startsWith(QStringLiteral("⚠️ JSON refused (player settings cache): ")));
        // When two lines are expected this one comes last. When there is only one, the first and
        // the last are the same line.
        if (logged)
            QVERIFY(log.lines.last().startsWith(QStringLiteral("⚠️ Player settings cache unreadable: ")));

        // A later valid object is applied, logged and stored as usual.
        settings.apply(parsed(R"({"health_min": 30})"));
        QCOMPARE(settings.healthMinutes(), 30);
        QCOMPARE(prefs.getString("player_settings_json"), std::optional<QString>(R"({"health_min":30})"));
    }

    // A first start without any stored text is normal, so it must not leave a warning in the log.
    void loadFromCacheWithNothingStored()
    {
        MemoryPrefs prefs;
        PlayerSettings settings(prefs);
        LogCapture log;
        settings.loadFromCache();
        QVERIFY(!settings.lastSettingsJson());
        QVERIFY(log.lines.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstPlayerSettings)
#include "tst_player_settings.moc"
