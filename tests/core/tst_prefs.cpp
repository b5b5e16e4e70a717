/*
 * Checks the settings stores behind Prefs: what is written comes back with its type, and what an
 * INI store leaves on disk. Most INI tests take a path of their own, write through one
 * SettingsPrefs, let it go out of scope, then open a second one on the same path, so the second
 * answer can only come from disk. Large values are written in the background to files beside the
 * INI file, so a test calls waitForWrites() or ends the store before it looks at those files. The
 * helpers below build such values and look into that folder.
 */
#include "core/memory_prefs.h"
#include "core/large_value_files.h"
#include "core/settings_prefs.h"

#include <QtTest>

#include <memory>

using namespace qb;

namespace {

// The key under which most tests store their large value. Its content need not be JSON, as the
// store handles it as plain text.
const QString kBig = QStringLiteral("cached_playlist_json");

// A text of `chars` UTF-16 units over the large-value limit, not plain ASCII, told apart by `tag`.
QString bigText(const QString& tag, qsizetype chars = SettingsPrefs::kLargeValueChars + 1000)
{
    // The tag stands first, so texts with different tags differ from the start. The same tag gives
    // the same text again, which lets a test rebuild the expected value instead of keeping it.
    QString text = tag + QStringLiteral(":");
    const QString piece = QStringLiteral("héllo 🎬 \"quoted\", =[x]\n");
    // Whole pieces of 24 UTF-16 units are added, so the text ends at `chars` or up to 23 units
    // above it, and the surrogate pair of the emoji is never cut in half.
    while (text.size() < chars)
        text += piece;
    return text;
}

// A new QFileInfo for each call, so a size cached before a write cannot be returned after it. A
// missing file counts as 0.
qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

// Only plain files are listed, and a folder that does not exist gives an empty list, so "no value
// files" also covers "no folder was made".
QStringList valueFiles(const QString& iniPath)
{
    return QDir(SettingsPrefs::valuesFolderBeside(iniPath)).entryList(QDir::Files);
}

// The path of the single value file, or an empty string when there are none or several. Call it
// only while one large value is stored and its write has finished.
QString valueFile(const QString& iniPath)
{
    const QStringList files = valueFiles(iniPath);
    return files.size() == 1 ? SettingsPrefs::valuesFolderBeside(iniPath) + QLatin1Char('/') + files.first() : QString();
}

} // namespace

// All tests share one temporary folder, so two stores must not use the same file name by accident:
// names are either numbered from m_files or written out in the one test that uses them.
class TstPrefs : public QObject {
    Q_OBJECT

    std::unique_ptr<Prefs> make(const QString& backend)
    {
        // Any name other than "memory" gives an INI store on a new file.
        if (backend == QLatin1String("memory"))
            return std::make_unique<MemoryPrefs>();
        return std::make_unique<SettingsPrefs>(m_dir.filePath(QStringLiteral("%1.ini").arg(++m_files)));
    }

    // Only names a path. No file exists there until a store or the test writes one.
    QString freshPath() { return m_dir.filePath(QStringLiteral("%1.ini").arg(++m_files)); }

    QTemporaryDir m_dir;
    int m_files = 0;

private Q_SLOTS:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("memory") << QStringLiteral("memory");
        QTest::newRow("ini") << QStringLiteral("ini");
    }
    // Runs once for each backend with the same expectations, so code tested against MemoryPrefs
    // can rely on the same answers from SettingsPrefs.
    void roundTrip()
    {
        QFETCH(QString, backend);
        auto prefs = make(backend);
        QVERIFY(!prefs->getString("missing"));
        prefs->setString("text", QStringLiteral("héllo 🎬, with comma"));
        // Too large for 32 bits, so a store that narrows integers on the way fails here.
        prefs->setInt("number", -1234567890123LL);
        // 0.25 is exact in binary, so the comparison does not depend on rounding.
        prefs->setDouble("ratio", 0.25);
        // False and not true, because a stored false must stay distinct from a missing key.
        prefs->setBool("flag", false);
        // INI lists are comma-separated text, so these three are the shapes easily confused: no
        // entry at all, one entry that itself contains a comma, and an empty entry between two
        // others.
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
        // Reading a key as another type answers nothing instead of a converted value: the non-zero
        // number does not become true, and the text does not become a list of one.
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
        // The inner scope ends the first store before the second opens the file, so the values
        // have to pass through the disk.
        const QString path = m_dir.filePath(QStringLiteral("reopen.ini"));
        {
            SettingsPrefs prefs(path);
            prefs.setBool("keep_on_top_enabled", true);
            // A list with one entry is the hard case, since in INI text it can look just like a
            // plain string.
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
        // Mixes bytes that are not text with an unclosed section header and an unclosed quote.
        f.write("\x01\x02\xff[[[ not = an ini\n=\n[General\nplayer_settings_json=\"{broken\n");
        // Closing flushes the bytes, so the store below meets the whole damaged file.
        f.close();
        SettingsPrefs prefs(path);
        QVERIFY(!prefs.getBool("keep_on_top_enabled"));
        // The damaged content must not block later writes to the same file.
        prefs.setBool("keep_on_top_enabled", true);
        QCOMPARE(prefs.getBool("keep_on_top_enabled"), std::optional<bool>(true));
    }

    // A large value lives in a file of its own: the store stays small, reads answer at once and
    // after reopening, and a small write afterwards rewrites only the small store.
    void largeValueRoundTrip()
    {
        const QString path = freshPath();
        const QString big = bigText(QStringLiteral("a"));
        QStringList bigList;
        // Each entry is short and only the list as a whole is large: 5000 addresses of 29 to 32
        // characters make about 159 000 characters.
        for (int i = 0; i < 5000; ++i)
            bigList << QStringLiteral("https://m.example/media/%1.jpg").arg(i);
        {
            SettingsPrefs prefs(path);
            prefs.setString(kBig, big);
            prefs.setStringList("media_last_seen_v1", bigList);
            prefs.setString("small", QStringLiteral("x"));
            QCOMPARE(prefs.getString(kBig), std::optional<QString>(big)); // before its file is written
            QCOMPARE(prefs.getStringList("media_last_seen_v1"), std::optional<QStringList>(bigList));
            QVERIFY(prefs.contains(kBig));
            QVERIFY(prefs.errorText().isEmpty());
            // Up to here the value files may still be queued, so file sizes and counts mean
            // nothing before this call.
            prefs.waitForWrites();
            // The bound leaves room for the small values and a short marker for each large one,
            // but not for a large value itself.
            QVERIFY2(sizeOf(path) < 1024, qPrintable(QString::number(sizeOf(path))));
            // One file for each of the two large keys. The key "small" gets none.
            QCOMPARE(valueFiles(path).size(), 2);
            prefs.setInt("after", 7);
            QVERIFY(sizeOf(path) < 1024);
            QVERIFY(prefs.errorText().isEmpty());
        }
        SettingsPrefs again(path);
        QCOMPARE(again.getString(kBig), std::optional<QString>(big));
        QCOMPARE(again.getStringList("media_last_seen_v1"), std::optional<QStringList>(bigList));
        QCOMPARE(again.getString("small"), std::optional<QString>(QStringLiteral("x")));
        QCOMPARE(again.getInt("after"), std::optional<qint64>(7));
        QVERIFY(again.contains(kBig));
    }

    // Without a folder (the native store made without one) every value stays inside, as before.
    void withoutFolderLargeValuesStayInside()
    {
        const QString path = freshPath();
        const QString big = bigText(QStringLiteral("a"));
        {
            // The empty second argument means no folder for large values. The one-argument
            // constructor uses the folder beside the INI file.
            SettingsPrefs prefs(path, QString());
            prefs.setString(kBig, big);
        }
        // Compares bytes with UTF-16 units. Each unit takes at least one byte in the file, so a
        // file holding the whole text must be the larger number.
        QVERIFY(sizeOf(path) > big.size());
        QVERIFY(valueFiles(path).isEmpty());
        // A store that does have a folder must still read a value that lies inside the INI file.
        QCOMPARE(SettingsPrefs(path).getString(kBig), std::optional<QString>(big));
    }

    // A store written by an earlier version holds the value inline: it reads as before, and the
    // next write of any key moves it into its file.
    void inlineValueMovesOutAtNextWrite()
    {
        const QString path = freshPath();
        const QString big = bigText(QStringLiteral("old"));
        {
            // Plain QSettings writes the file, so the large value lies inline with no marker. Its
            // destructor saves before the size is taken.
            QSettings old(path, QSettings::IniFormat);
            old.setValue(kBig, big);
            old.setValue("pairing_code", QStringLiteral("ABC"));
        }
        const qint64 oldSize = sizeOf(path);
        QVERIFY(oldSize > big.size());
        {
            SettingsPrefs prefs(path);
            QCOMPARE(prefs.getString(kBig), std::optional<QString>(big));
            // Reading alone must not rewrite the file. The move waits for a write.
            QCOMPARE(sizeOf(path), oldSize);
            prefs.setBool("flag", true);
            // No waitForWrites() is needed for this: the small store is rewritten during setBool()
            // itself. The value must then be readable even if its own file is still queued.
            QVERIFY2(sizeOf(path) < 1024, qPrintable(QString::number(sizeOf(path))));
            QCOMPARE(prefs.getString(kBig), std::optional<QString>(big));
            QVERIFY(prefs.errorText().isEmpty());
        }
        SettingsPrefs again(path);
        QCOMPARE(again.getString(kBig), std::optional<QString>(big));
        QCOMPARE(again.getString("pairing_code"), std::optional<QString>(QStringLiteral("ABC")));
        QCOMPARE(again.getBool("flag"), std::optional<bool>(true));
    }

    // A side file that is missing, cut, too large, not one of ours or left by an older write reads
    // as absent, and the key takes a new value as usual.
    void brokenValueFileReadsAsAbsent_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("cut") << QStringLiteral("cut");
        QTest::newRow("grown") << QStringLiteral("grown");
        QTest::newRow("oversized") << QStringLiteral("oversized");
        QTest::newRow("garbage") << QStringLiteral("garbage");
        QTest::newRow("empty") << QStringLiteral("empty");
        QTest::newRow("not utf-8") << QStringLiteral("not utf-8");
        QTest::newRow("older write") << QStringLiteral("older write");
        QTest::newRow("folder is a file") << QStringLiteral("folder is a file");
    }
    // Each row damages the value file while no store is open, then opens a new store on it. The
    // first block leaves one finished value file and, in `aside`, a copy of the file from the
    // write before.
    void brokenValueFileReadsAsAbsent()
    {
        QFETCH(QString, damage);
        const QString path = freshPath();
        const QString older = bigText(QStringLiteral("older"));
        const QString aside = path + QStringLiteral(".aside");
        {
            SettingsPrefs prefs(path);
            prefs.setString(kBig, older);
            // The older value must be on disk before it is copied, since the next write of the key
            // replaces it.
            prefs.waitForWrites();
            QVERIFY(QFile::copy(valueFile(path), aside));
            prefs.setString(kBig, bigText(QStringLiteral("newer")));
            prefs.setString("small", QStringLiteral("kept"));
        }
        const QString file = valueFile(path);
        // Also shows that writing the key twice left one file and not two.
        QVERIFY(!file.isEmpty());
        QFile f(file);
        if (damage == QLatin1String("missing")) {
            QVERIFY(f.remove());
        } else if (damage == QLatin1String("cut")) {
            // A QFile can resize by name without being opened, so this branch and the two other
            // resizing ones do not open it.
            QVERIFY(f.resize(f.size() / 2));
        } else if (damage == QLatin1String("grown")) {
            QVERIFY(f.open(QIODevice::Append));
            f.write("more");
        } else if (damage == QLatin1String("oversized")) {
            QVERIFY(f.resize(LargeValueFiles::kMaxFileBytes + 1)); // sparse
        } else if (damage == QLatin1String("garbage")) {
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(100000, '\xff'));
        } else if (damage == QLatin1String("empty")) {
            QVERIFY(f.resize(0));
        } else if (damage == QLatin1String("not utf-8")) {
            // ReadWrite keeps the old content, and two bytes are overwritten ten bytes before the
            // end. The length stays right, so a check of the size alone would not notice the
            // broken UTF-8 sequence.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(f.size() - 10));
            f.write("\xc3\x28");
        } else if (damage == QLatin1String("older write")) {
            // The older file is intact in itself. Only comparing it with what the store recorded
            // for the newer write can show that it is out of date.
            QVERIFY(f.remove());
            QVERIFY(QFile::copy(aside, file)); // as a crash before the newer value reached the disk
        } else {
            QVERIFY(QDir(SettingsPrefs::valuesFolderBeside(path)).removeRecursively());
            // A plain file now has the folder's name, so nothing can be opened or created below
            // it.
            QFile blocker(SettingsPrefs::valuesFolderBeside(path));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Flushes what the branch wrote before the store reads it. Closing a file that was not
        // opened does nothing.
        f.close();

        SettingsPrefs prefs(path);
        QVERIFY(!prefs.getString(kBig));
        QVERIFY(!prefs.contains(kBig));
        // Asked again because the first read and contains() may have changed what the store
        // remembers. The answer must stay the same.
        QVERIFY(!prefs.getString(kBig));
        QCOMPARE(prefs.getString("small"), std::optional<QString>(QStringLiteral("kept")));
        // A small value goes into the INI file itself, so this works even where the folder cannot
        // be used.
        prefs.setString(kBig, QStringLiteral("small now"));
        QCOMPARE(prefs.getString(kBig), std::optional<QString>(QStringLiteral("small now")));
    }

    // remove() takes the marker and the file, whether the file was written yet or not.
    void removeTakesTheFile_data()
    {
        QTest::addColumn<bool>("waitFirst");
        QTest::newRow("written") << true;
        QTest::newRow("still queued") << false;
    }
    void removeTakesTheFile()
    {
        QFETCH(bool, waitFirst);
        const QString path = freshPath();
        {
            SettingsPrefs prefs(path);
            prefs.setString(kBig, bigText(QStringLiteral("a")));
            // Without the wait, remove() may come while the write is still queued, and that write
            // must not bring the file back later.
            if (waitFirst) {
                prefs.waitForWrites();
                QCOMPARE(valueFiles(path).size(), 1);
            }
            prefs.remove(kBig);
            QVERIFY(!prefs.contains(kBig));
            QVERIFY(!prefs.getString(kBig));
        }
        // Looked at only after the store is gone, when no queued write can follow any more.
        QVERIFY(valueFiles(path).isEmpty());
        SettingsPrefs again(path);
        QVERIFY(!again.contains(kBig));
        QVERIFY(again.errorText().isEmpty());
    }

    // Quick writes of one key: the newest value is the one kept, large or small.
    void newestValueWins_data()
    {
        QTest::addColumn<bool>("lastIsSmall");
        QTest::newRow("large last") << false;
        QTest::newRow("small last") << true;
    }
    void newestValueWins()
    {
        QFETCH(bool, lastIsSmall);
        const QString path = freshPath();
        // The loop ends with v18, so v19 is a value that no earlier write had.
        const QString last = lastIsSmall ? QStringLiteral("short") : bigText(QStringLiteral("v19"));
        {
            SettingsPrefs prefs(path);
            // Two keys take turns without any wait, so newer values arrive while older ones may
            // still be queued.
            for (int i = 0; i < 19; ++i) {
                prefs.setString(kBig, bigText(QStringLiteral("v%1").arg(i)));
                prefs.setString("media_last_seen_v1", bigText(QStringLiteral("seen%1").arg(i)));
            }
            prefs.setString(kBig, last);
            QCOMPARE(prefs.getString(kBig), std::optional<QString>(last));
        }
        // A small last value goes into the INI file and its old value file must go, which leaves
        // only the file of the other key.
        QCOMPARE(valueFiles(path).size(), lastIsSmall ? 1 : 2);
        SettingsPrefs again(path);
        QCOMPARE(again.getString(kBig), std::optional<QString>(last));
        QCOMPARE(again.getString("media_last_seen_v1"), std::optional<QString>(bigText(QStringLiteral("seen18"))));
    }

    // A folder that cannot be made is told at once; a write that fails in the background is told
    // afterwards, until a later write of that key succeeds. The value stays readable meanwhile.
    void failedWritesAreReported()
    {
        const QString path = freshPath();
        // A plain file, so a folder below this path cannot be made.
        const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
        {
            QFile f(blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        {
            SettingsPrefs prefs(path, blocker + QStringLiteral("/values"));
            prefs.setString(kBig, bigText(QStringLiteral("a")));
            // Checked without waitForWrites(), because a folder that cannot be made must be known
            // when setString() returns.
            QVERIFY(!prefs.errorText().isEmpty());
            QCOMPARE(prefs.getString(kBig), std::optional<QString>(bigText(QStringLiteral("a"))));
            // The small value needs no folder. The large one after it does, so the error must be
            // there again and not count as settled.
            prefs.setString(kBig, QStringLiteral("small"));
            prefs.setString(kBig, bigText(QStringLiteral("b"))); // the folder still fails
            QVERIFY(!prefs.errorText().isEmpty());
        }

        const QString other = freshPath();
        SettingsPrefs prefs(other);
        prefs.setString(kBig, bigText(QStringLiteral("a")));
        prefs.waitForWrites();
        const QString file = valueFile(other);
        QVERIFY(QFile::remove(file));
        // A folder with something in it takes the place of the value file, so the folder beside
        // the INI file is fine and only the background write fails.
        QVERIFY(QDir().mkpath(file + QStringLiteral("/in-the-way"))); // the file cannot replace a folder
        prefs.setString(kBig, bigText(QStringLiteral("b")));
        prefs.waitForWrites();
        QVERIFY(!prefs.errorText().isEmpty());
        QCOMPARE(prefs.getString(kBig), std::optional<QString>(bigText(QStringLiteral("b"))));
        // This write succeeds, but it is for another key and must not clear the error of the large
        // one.
        prefs.setString("small", QStringLiteral("x"));
        QVERIFY(!prefs.errorText().isEmpty()); // still not written
        // With the obstacle gone, the next write of the same key can succeed and clear the error.
        QVERIFY(QDir(file).removeRecursively());
        prefs.setString(kBig, bigText(QStringLiteral("c")));
        prefs.waitForWrites();
        QVERIFY2(prefs.errorText().isEmpty(), qPrintable(prefs.errorText()));
    }

    // Whatever the key, its file is a plain name inside the folder.
    void anyKeyStaysInsideItsFolder()
    {
        // A subfolder of its own, so the listing below shows only what this store made.
        const QString path = m_dir.filePath(QStringLiteral("keys/prefs.ini"));
        // Steps to a parent folder, an absolute path, characters with a meaning in paths or
        // patterns, and letters outside ASCII.
        const QStringList keys{QStringLiteral("../../escape"), QStringLiteral("/etc/passwd"),
                               QStringLiteral("a\\\\b:c*?"), QStringLiteral("группа/ключ")};
        {
            SettingsPrefs prefs(path);
            for (const QString& key : keys)
                prefs.setString(key, bigText(key));
        }
        // entryList() sorts by name, which puts "prefs-values" before "prefs.ini".
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("keys"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"prefs-values", "prefs.ini"}));
        const QStringList files = valueFiles(path);
        // The name is 32 hex digits and a fixed ending, so no character of the key can reach the
        // file system.
        for (const QString& name : files)
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}\\.value$")).match(name).hasMatch(), qPrintable(name));
        SettingsPrefs again(path);
        // Each key has its own text, so two keys that shared one file would show up here.
        for (const QString& key : keys) {
            if (!key.isEmpty()) // QSettings keeps no empty key
                QCOMPARE(again.getString(key), std::optional<QString>(bigText(key)));
        }
    }
};

QTEST_GUILESS_MAIN(TstPrefs)
#include "tst_prefs.moc"
