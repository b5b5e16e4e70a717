// The Qt Multimedia player on real clips made with ffmpeg in the test: a video opens, its first
// picture is published, it tells its length, plays and reports its end; a file that is missing,
// broken or has no video track fails once, with no opened(); nothing is reported after release().
// Real players answer in real time, so this test runs on the system clock.

#include "core/system_clock.h"
#include "log_capture.h"
#include "video/qt_media_player.h"
#include "video/video_frames.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace qb;

namespace {

// What one player reported, in order.
struct Reports {
    explicit Reports(VideoPlayer& player)
        : opened(&player, &VideoPlayer::opened)
        , failed(&player, &VideoPlayer::failed)
        , ended(&player, &VideoPlayer::ended)
        , duration(&player, &VideoPlayer::durationChanged)
        , position(&player, &VideoPlayer::positionChanged)
    {
    }
    int total() const
    {
        return int(opened.count() + failed.count() + ended.count() + duration.count() + position.count());
    }
    QString firstError() const { return failed.isEmpty() ? QString() : failed.first().first().toString(); }

    QSignalSpy opened;
    QSignalSpy failed;
    QSignalSpy ended;
    QSignalSpy duration;
    QSignalSpy position;
};

} // namespace

class TstQtMediaPlayer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    SystemClock m_clock;
    QString m_clip;      // 2 s of H.264 video at 320×180
    QString m_silence;   // 2 s of AAC sound, no picture
    QString m_broken;    // an .mp4 that is not one
    QString m_ffmpeg;

    bool makeClip(const QString& path, const QStringList& input)
    {
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-nostdin"), QStringLiteral("-y")};
        arguments << input << path;
        return QProcess::execute(m_ffmpeg, arguments) == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (m_ffmpeg.isEmpty())
            QSKIP("ffmpeg is needed to make the test clips");
        m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeClip(m_clip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc2=size=320x180:rate=25:duration=2"), QStringLiteral("-pix_fmt"),
                                  QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264")}));
        m_silence = m_dir.filePath(QStringLiteral("sound.mp4"));
        QVERIFY(makeClip(m_silence, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"),
                                     QStringLiteral("aac")}));
        m_broken = m_dir.filePath(QStringLiteral("broken.mp4"));
        QFile broken(m_broken);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(64 * 1024, '\x5a'));
        broken.close();
    }

    void playsAClipToItsEnd()
    {
        QtMediaPlayer player(m_clock);
        QCOMPARE(player.kind(), PlayerKind::QtMultimedia);
        Reports reports(player);
        player.open(VideoSource{m_clip, true, {}, {}});
        QTRY_VERIFY_WITH_TIMEOUT(!reports.opened.isEmpty() || !reports.failed.isEmpty(), 10000);
        QCOMPARE(reports.firstError(), QString());
        QCOMPARE(reports.opened.count(), 1);

        // opened() comes with the first picture: it is there to draw, at the clip's size.
        QVERIFY(player.frames()->hasPicture());
        QCOMPARE(player.frames()->latest().size(), QSize(320, 180));
        QTRY_VERIFY_WITH_TIMEOUT(player.duration().has_value(), 5000);
        QVERIFY2(std::abs(*player.duration() - 2.0) < 0.1, QByteArray::number(*player.duration()));
        QVERIFY(!reports.duration.isEmpty());

        // It plays: the position moves and pictures keep coming, then the end is reported once.
        const quint64 published = player.frames()->counts().published;
        QTRY_VERIFY_WITH_TIMEOUT(player.frames()->counts().published > published + 5, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!reports.position.isEmpty() && reports.position.last().first().toDouble() > 0.5, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(reports.ended.count(), 1, 10000);
        QCOMPARE(reports.failed.count(), 0);
        QCOMPARE(reports.opened.count(), 1);
    }

    void pauseHoldsThePosition()
    {
        QtMediaPlayer player(m_clock);
        Reports reports(player);
        player.open(VideoSource{m_clip, true, {}, {}});
        QTRY_COMPARE_WITH_TIMEOUT(reports.opened.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 0.2, 5000);
        player.pause();
        QTest::qWait(200);
        const double held = player.position();
        QTest::qWait(500);
        QVERIFY2(std::abs(player.position() - held) < 0.05, QByteArray::number(player.position() - held));
        QCOMPARE(reports.ended.count(), 0);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > held + 0.2, 5000);
    }

    // What cannot be played fails once and is never reported as opened.
    void unplayableSourcesFailCleanly_data()
    {
        QTest::addColumn<QString>("name"); // the file in the test's folder; "" = the address below
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("error"); // the player's own words; "" = the backend's, any
        QTest::newRow("missing file") << QStringLiteral("gone.mp4") << QString() << true << QString();
        QTest::newRow("not a video") << QStringLiteral("broken.mp4") << QString() << true << QString();
        QTest::newRow("sound only") << QStringLiteral("sound.mp4") << QString() << true
                                    << QStringLiteral("no video track");
        QTest::newRow("nothing listens") << QString() << QStringLiteral("http://127.0.0.1:9/clip.mp4") << false
                                         << QString();
        QTest::newRow("refused: relative path") << QString() << QStringLiteral("clips/clip.mp4") << true
                                                << QStringLiteral("source refused: clips/clip.mp4");
    }
    void unplayableSourcesFailCleanly()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(bool, local);
        QFETCH(QString, error);
        qbtest::LogCapture log; // the backend's own complaints stay off the console
        QtMediaPlayer player(m_clock);
        Reports reports(player);
        const QString source = name.isEmpty() ? address : m_dir.filePath(name);
        player.open(VideoSource{source, local, {}, {}});
        QTRY_VERIFY_WITH_TIMEOUT(!reports.failed.isEmpty(), 15000);
        QVERIFY(!reports.firstError().isEmpty());
        if (!error.isEmpty())
            QCOMPARE(reports.firstError(), error);
        QCOMPARE(reports.opened.count(), 0);
        QVERIFY(!player.frames()->hasPicture());
        // Once: a later error of the same source is not a second failure the caller must handle.
        QTest::qWait(500);
        QCOMPARE(reports.failed.count(), 1);
        QCOMPARE(reports.opened.count(), 0);
        player.release();
    }

    // After release() the player reports nothing, whatever its backend still had under way.
    void releaseSilencesThePlayer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("while opening") << QStringLiteral("clip.mp4");
        QTest::newRow("while failing") << QStringLiteral("broken.mp4");
    }
    void releaseSilencesThePlayer()
    {
        QFETCH(QString, name);
        QtMediaPlayer player(m_clock);
        Reports reports(player);
        player.open(VideoSource{m_dir.filePath(name), true, {}, {}});
        player.release();
        QTest::qWait(1500);
        QCOMPARE(reports.total(), 0);
        player.release(); // twice is fine
        player.play();
        player.pause();
        QCOMPARE(player.position(), 0.0);
        QVERIFY(!player.duration());
        QTest::qWait(300);
        QCOMPARE(reports.total(), 0);
    }
};

QTEST_MAIN(TstQtMediaPlayer)
#include "tst_qt_media_player.moc"
