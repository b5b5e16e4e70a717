#include "core/memory_prefs.h"
#include "core/settings_prefs.h"

#include <QtTest>

#include <memory>

using namespace qb;

class TstPrefs : public QObject {
    Q_OBJECT

    std::unique_ptr<Prefs> make(const QString& backend)
    {
        if (backend == QLatin1String("memory"))
            return std::make_unique<MemoryPrefs>();
        return std::make_unique<SettingsPrefs>(m_dir.filePath(QStringLiteral("%1.ini").arg(++m_files)));
    }

    QTemporaryDir m_dir;
    int m_files = 0;

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("memory") << QStringLiteral("memory");
        QTest::newRow("ini") << QStringLiteral("ini");
    }
    void roundTrip()
    {
        QFETCH(QString, backend);
        auto prefs = make(backend);
        QVERIFY(!prefs->getString("missing"));
        prefs->setString("text", QStringLiteral("héllo 🎬, with comma"));
        prefs->setInt("number", -1234567890123LL);
        prefs->setDouble("ratio", 0.25);
        prefs->setBool("flag", false);
        prefs->setStringList("empty", {});
        prefs->setStringList("one", {QStringLiteral("a,b")});
        prefs->setStringList("many", {QStringLiteral("x"), QString(), QStringLiteral("z")});

        QCOMPARE(*prefs->getString("text"), QStringLiteral("héllo 🎬, with comma"));
        QCOMPARE(*prefs->getInt("number"), -1234567890123LL);
        QCOMPARE(*prefs->getDouble("ratio"), 0.25);
        QCOMPARE(*prefs->getBool("flag"), false);
        QCOMPARE(*prefs->getStringList("empty"), QStringList{});
        QCOMPARE(*prefs->getStringList("one"), QStringList{"a,b"});
        QCOMPARE(*prefs->getStringList("many"), (QStringList{"x", "", "z"}));
        QVERIFY(!prefs->getInt("text"));
        QVERIFY(!prefs->getBool("number"));
        QVERIFY(!prefs->getStringList("text"));
        QVERIFY(prefs->contains("flag"));
        prefs->remove("flag");
        QVERIFY(!prefs->contains("flag"));
        QVERIFY(prefs->errorText().isEmpty());
    }

    void iniSurvivesReopen()
    {
        const QString path = m_dir.filePath(QStringLiteral("reopen.ini"));
        {
            SettingsPrefs prefs(path);
            prefs.setBool("keep_on_top_enabled", true);
            prefs.setStringList("list", {QStringLiteral("only")});
        }
        SettingsPrefs again(path);
        QCOMPARE(again.getBool("keep_on_top_enabled"), std::optional<bool>(true));
        QCOMPARE(again.getStringList("list"), std::optional<QStringList>(QStringList{"only"}));
    }

    void garbageIniFileReadsAsEmpty()
    {
        const QString path = m_dir.filePath(QStringLiteral("garbage.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\x01\x02\xff[[[ not = an ini\n=\n[General\nplayer_settings_json=\"{broken\n");
        f.close();
        SettingsPrefs prefs(path);
        QVERIFY(!prefs.getBool("keep_on_top_enabled"));
        prefs.setBool("keep_on_top_enabled", true);
        QCOMPARE(prefs.getBool("keep_on_top_enabled"), std::optional<bool>(true));
    }
};

QTEST_GUILESS_MAIN(TstPrefs)
#include "tst_prefs.moc"
