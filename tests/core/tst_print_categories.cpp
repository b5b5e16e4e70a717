/*
 * Checks how a printed line gets its logging category from the path of its source file, and how
 * its text and Qt's filter rules decide its level and whether it comes out. The path tests call
 * logCategoryOf() directly and print nothing. The level test creates a Printing, which puts
 * record() in place of Qt's message handler. Lines then collect in g_printed and have to be read
 * before the next Printing empties it.
 */
#include "core/print.h"

#include <QDirIterator>
#include <QLoggingCategory>
#include <QSet>
#include <QTest>

using namespace qb;

namespace {

// Keeps its own copies, since the context and its strings are only good during the handler call.
struct Printed {
    QtMsgType type;
    QString category;
    QString text;
};

// Global because Qt's message handler is a plain function pointer and cannot carry an object.
QList<Printed> g_printed;

void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category pointer may be null, which is recorded as an empty name.
    g_printed << Printed{type, QString::fromLatin1(context.category ? context.category : ""), message};
}

// Prints through appPrint/appDebug under the given filter rules and answers what reached Qt's handler.
class Printing {
public:
    // The list is emptied and the rules set before the handler goes in, so nothing from an earlier
    // run is counted. Use one at a time: a second would empty the list of the first.
    explicit Printing(const QString& rules)
    {
        g_printed.clear();
        QLoggingCategory::setFilterRules(rules);
        m_previous = qInstallMessageHandler(&record);
    }
    // Runs also when a QCOMPARE inside the scope fails and returns early, so later tests get Qt's
    // handler back and the rules set here are dropped.
    ~Printing()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class TstPrintCategories : public QObject {
    Q_OBJECT

private slots:
    void categoryFollowsTheFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("category");
        QTest::newRow("folder") << "/src/quillbeam/app/video/mpv_player.cpp" << "quillbeam.video";
        QTest::newRow("nested folder") << "/src/quillbeam/app/slideshow/players/live_slides.cpp"
                                       << "quillbeam.slideshow.players";
        QTest::newRow("top of app") << "/src/quillbeam/app/main.cpp" << "quillbeam.app";
        QTest::newRow("relative path") << "app/media/file_cache.cpp" << "quillbeam.media";
        // The path has two folders named app. The last one decides, so the answer is net and not
        // work.
        QTest::newRow("last app/ counts") << "/home/app/work/app/net/http_access.cpp" << "quillbeam.net";
        // "webapp/" ends in "app/" but is not a folder named app, so the path counts as outside
        // and gets the general category.
        QTest::newRow("a folder merely ending in app") << "/src/webapp/video/x.cpp" << "quillbeam.app";
        QTest::newRow("outside app") << "/src/quillbeam/service/main.cpp" << "quillbeam.app";
        QTest::newRow("unknown folder") << "/src/quillbeam/app/nowhere/x.cpp" << "quillbeam.app";
        QTest::newRow("empty") << "" << "quillbeam.app";
    }
    void categoryFollowsTheFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, category);
        // Needs a name of its own: constData() points into this array, which must live through the
        // call.
        const QByteArray file = path.toUtf8();
        QCOMPARE(QString::fromLatin1(logCategoryOf(file.constData()).categoryName()), category);
    }

    // A folder added without a category of its own would print as "quillbeam.app" unnoticed.
    void everySourceFolderHasItsOwnCategory()
    {
        const QString root = QStringLiteral(QB_APP_SOURCE_DIR);
        QSet<QString> folders;
        QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString relative = QDir(root).relativeFilePath(QFileInfo(it.next()).path());
            // "." stands for files right in the root, which use the general category. Folders
            // whose path starts with "qml" are left out.
            if (relative != QLatin1String(".") && !relative.startsWith(QLatin1String("qml")))
                folders.insert(relative);
        }
        // Guards the loop below, which would pass without checking anything if the root were wrong
        // and no folder were found.
        QVERIFY(folders.size() > 5);
        for (const QString& folder : std::as_const(folders)) {
            // x.cpp need not exist, as the category comes from the text of the path alone.
            const QByteArray file = (root + u'/' + folder + QStringLiteral("/x.cpp")).toUtf8();
            // Works on a copy, because replace() changes the string in place. "slideshow/players"
            // becomes "quillbeam.slideshow.players".
            const QString expected = QStringLiteral("quillbeam.") + QString(folder).replace(u'/', u'.');
            QCOMPARE(QString::fromLatin1(logCategoryOf(file.constData()).categoryName()), expected);
        }
    }

    void levelsAndRules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("expected"); // type letter and text of what printed, in order
        // appPrint() takes the level from the mark at the start of the text: ⚠️ and ❌ make a
        // warning, anything else here is info. The mark stays in the text.
        const QStringList all{"I plain", "W ⚠️ careful", "W ❌ failed"};
        QTest::newRow("defaults: debug off") << QString() << all;
        QTest::newRow("debug raised") << "quillbeam.app.debug=true"
                                      << QStringList{"I plain", "W ⚠️ careful", "W ❌ failed", "D detail"};
        QTest::newRow("info quieted, warnings stay") << "quillbeam.app.info=false"
                                                     << QStringList{"W ⚠️ careful", "W ❌ failed"};
        QTest::newRow("everything of ours quieted") << "quillbeam.*=false" << QStringList();
        // The lines belong to quillbeam.app, so a rule for another category must change nothing.
        QTest::newRow("another subsystem quieted") << "quillbeam.video.info=false" << all;
    }
    void levelsAndRules()
    {
        QFETCH(QString, rules);
        QFETCH(QStringList, expected);
        QStringList printed;
        {
            Printing printing(rules);
            appPrint(QStringLiteral("plain"));
            appPrint(QStringLiteral("⚠️ careful"));
            appPrint(QStringLiteral("❌ failed"));
            appDebug(QStringLiteral("detail"));
            for (const Printed& line : std::as_const(g_printed)) {
                QCOMPARE(line.category, QStringLiteral("quillbeam.app")); // this test lies outside app/
                // Any other level becomes '?', which matches no expected line and so fails the
                // comparison.
                const char letter = line.type == QtDebugMsg ? 'D' : line.type == QtInfoMsg ? 'I'
                                  : line.type == QtWarningMsg ? 'W' : '?';
                printed << QString(QLatin1Char(letter)) + u' ' + line.text;
            }
        }
        // Compared after Printing is gone, so Qt's own handler is back by then.
        QCOMPARE(printed, expected);
    }

    void everyCategoryIsNamedOnce()
    {
        const QStringList names = logCategoryNames();
        // A set drops repeats, so equal sizes mean that no name occurs twice. With a repeated
        // name, one filter rule would switch two categories.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
        for (const QString& name : names)
            QVERIFY2(name.startsWith(QLatin1String("quillbeam.")), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TstPrintCategories)
#include "tst_print_categories.moc"
