// What a playlist can make the players open. Both players open only an http(s) address or a
// cached file (anything else is refused before an engine sees it), and a real libmpv core stays
// on the web whatever the web source names: HLS playlists whose segments, keys or redirects point
// at local files, playlists and EDL files served as videos, a cached file that is a playlist. A
// local file's opening is watched with inotify; waits are capped polls of real answers.

#include "core/system_clock.h"
#include "video/mpv_handles.h"
#include "video/mpv_player.h"
#include "video/mpv_renderer.h"
#include "video/qt_media_player.h"
#include "video/video_frames.h"

#include <QFile>
#include <QHttpServer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#if defined(Q_OS_LINUX)
#include <sys/inotify.h>
#include <unistd.h>
#endif

// Plays and refuses video sources against an in-process HTTP server, then checks that nothing in a
// folder of bait files was opened. The set-up makes a clip, a segment, a key and a playlist in
// that folder and fills the maps the server answers from. The engine tests start a folder watch
// after those files are written, open a player, destroy it and then read the watch. A control that
// does play, or is seen opening a file, stands beside the refusals, so silence from the watch
// means something. Declaring the metatype lets a player kind be a test data column.
Q_DECLARE_METATYPE(qb::PlayerKind)

using namespace qb;

namespace {

// The names of the files in one folder that anyone opened or read, as inotify tells them.
class OpenedFiles {
public:
    // The watch begins here and looks at files directly in dir, not in subfolders. Make it after
    // the bait files are written and before a player opens, or the set-up's own reads are counted
    // or the player's are missed.
    explicit OpenedFiles(const QString& dir)
    {
#if defined(Q_OS_LINUX)
        // Non-blocking matters to seen(), which reads until the queue is empty; a blocking
        // descriptor would hang there.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_watch = inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_OPEN | IN_ACCESS);
#else
        Q_UNUSED(dir);
#endif
    }
    ~OpenedFiles()
    {
#if defined(Q_OS_LINUX)
        // Closing the descriptor also drops the watch that hangs on it.
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    // Off Linux both numbers stay -1, so this is false and the tests that need a watch skip
    // themselves.
    bool watching() const { return m_fd >= 0 && m_watch >= 0; }
    // The files opened or read since the watch began, each once.
    QStringList seen()
    {
        // Reading an event removes it from the kernel's queue, so the names are gathered in the
        // member. That lets a caller poll: a name found by one call is still there in the next.
        QStringList& names = m_seen;
#if defined(Q_OS_LINUX)
        // The kernel writes event structures straight into this buffer and they are read in place,
        // hence the alignment.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            // One read can bring several events of different lengths. Each is a 16-byte header
            // plus len bytes of name, padded with nulls: "secret.mp4" takes 16, so the next event
            // starts 32 bytes on.
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event about the folder itself carries no name (len is 0) and is passed over,
                // so listing the folder does not count as opening a file.
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (!name.isEmpty() && !names.contains(name))
                    names << name;
                at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
            }
        }
#endif
        return names;
    }

private:
    int m_fd = -1;
    int m_watch = -1;
    QStringList m_seen;
};

// A file that can't be opened gives the same empty array as an empty file, so the caller has to
// check for emptiness.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a finished playlist of one segment. The segment is written as given, so a relative name
// is resolved against wherever the playlist itself came from.
QByteArray hlsPlaylist(const QByteArray& segment, const QByteArray& key = {})
{
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n";
    // The key line has to stand before the segment, since in HLS a key applies to the segments
    // that follow it.
    if (!key.isEmpty())
        playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key + "\",IV=0x00000000000000000000000000000000\n";
    return playlist + "#EXTINF:2.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
}

// Names the HLS demuxer outright instead of leaving the format to be detected. Rows that are not
// HLS pass an empty option list.
VideoSource hlsSource(const QString& address)
{
    return VideoSource{address, false, {{"Accept", "*/*"}},
                       {{QStringLiteral("live"), QStringLiteral("1")}, {QStringLiteral("demuxer"), QStringLiteral("hls")},
                        {QStringLiteral("cache"), QStringLiteral("no")}}};
}

} // namespace

// Qt Test runs initTestCase() first and a function's _data() partner before that function. If the
// set-up skips or fails, no test runs. The set-up fills the maps and the tests afterwards just
// read them.
class TstMpvConfined : public QObject {
    Q_OBJECT

private:
    // Takes the files of the "cached:" rows. It is kept apart from the watched folder, so writing
    // and reading those files leaves no trace in the watch.
    QTemporaryDir m_dir;     // the test's own files, served from memory
    QTemporaryDir m_secrets; // the local files no source may reach; watched
    SystemClock m_clock;
    QHttpServer m_server;
    QHash<QString, QHttpServerResponse::StatusCode> m_status; // path → status, for redirects
    QHash<QString, QByteArray> m_location;
    // Keyed by the name without a leading slash. The "cached:" rows copy their bytes from here
    // too, so a body is tested both served and on disk.
    QHash<QString, QByteArray> m_bodies;
    QString m_base;

    QString secret(const QString& name) const { return m_secrets.filePath(name); }
    // The encoded form keeps the address valid in a playlist line or a header even if the
    // temporary folder's path holds unusual characters.
    QByteArray fileUrl(const QString& name) const { return QUrl::fromLocalFile(secret(name)).toEncoded(); }

    void serve(const QString& path, QByteArray body) { m_bodies.insert(path, std::move(body)); }
    // Both maps are filled together, because the route takes a name in m_status as a redirect and
    // then looks up its target in m_location.
    void redirect(const QString& path, const QByteArray& to)
    {
        m_status.insert(path, QHttpServerResponse::StatusCode::Found);
        m_location.insert(path, to);
    }

    // Opens and waits for the first answer: empty when it opened, else the error.
    static QString openAndWait(VideoPlayer& player, const VideoSource& source, int capMs = 20000)
    {
        // The spies are connected before open(), so an answer given inside that call is caught as
        // well.
        QSignalSpy opened(&player, &VideoPlayer::opened);
        QSignalSpy failed(&player, &VideoPlayer::failed);
        player.open(source);
        // The wait runs the event loop, which the server needs too, as it lives in this thread; a
        // plain sleep would stall both. A timeout returns a non-empty text, so a caller sees it as
        // not opened.
        if (!QTest::qWaitFor([&] { return !opened.isEmpty() || !failed.isEmpty(); }, capMs))
            return QStringLiteral("no answer");
        // If both signals came, the failure wins.
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }

    // Cores and render threads may outlast the player object, so this polls both counts down to
    // zero. On a timeout the macro marks the test failed but returns from this helper alone; the
    // caller goes on.
    static void waitForCoresToEnd()
    {
        QTRY_COMPARE_WITH_TIMEOUT(mpvLiveCounts().cores, 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(MpvRenderer::runningThreads(), 0, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is needed to make the test clips");
        // With -nostdin and -y, ffmpeg never stops to ask a question, which would hang the
        // blocking calls below.
        const QStringList quiet = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                   QStringLiteral("-nostdin"), QStringLiteral("-y")};
        const QString clip = secret(QStringLiteral("secret.mp4"));
        // Makes two seconds at 25 frames a second, 50 frames in all. A crash or a failed start
        // gives a negative result, so comparing with 0 covers those as well as ffmpeg's own
        // errors.
        QCOMPARE(QProcess::execute(ffmpeg, quiet + QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                               QStringLiteral("-i"),
                                                               QStringLiteral("testsrc2=size=320x180:rate=25:duration=2"),
                                                               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                                               QStringLiteral("-c:v"), QStringLiteral("libx264"), clip}),
                 0);
        // The streams are copied, not encoded again: the same pictures wrapped as MPEG-TS for use
        // as an HLS segment.
        QCOMPARE(QProcess::execute(ffmpeg, quiet + QStringList{QStringLiteral("-i"), clip, QStringLiteral("-c"),
                                                               QStringLiteral("copy"), QStringLiteral("-f"),
                                                               QStringLiteral("mpegts"), secret(QStringLiteral("secret.ts"))}),
                 0);
        // The web segment has the same bytes as the local secret.ts. Since ok.m3u8 plays them, a
        // row that names the local copy is not turned down for unplayable content.
        const QByteArray segment = readAll(secret(QStringLiteral("secret.ts")));
        QVERIFY(!segment.isEmpty());
        QFile key(secret(QStringLiteral("secret.key")));
        QVERIFY(key.open(QIODevice::WriteOnly));
        // Sixteen bytes is the length of an AES-128 key, so the file has the right size to be
        // taken as one.
        key.write(QByteArray(16, 'k'));
        key.close();
        QFile local(secret(QStringLiteral("local.m3u8")));
        QVERIFY(local.open(QIODevice::WriteOnly));
        // The relative name resolves to secret.ts beside this playlist, so a player that followed
        // local.m3u8 would find a playable segment.
        local.write(hlsPlaylist("secret.ts"));
        local.close();

        // The web side: one good stream and every way a web source could name a local file.
        serve(QStringLiteral("ok.m3u8"), hlsPlaylist("segment.ts"));
        serve(QStringLiteral("segment.ts"), segment);
        serve(QStringLiteral("file-segment.m3u8"), hlsPlaylist(fileUrl(QStringLiteral("secret.ts"))));
        serve(QStringLiteral("path-segment.m3u8"), hlsPlaylist(QFile::encodeName(secret(QStringLiteral("secret.ts")))));
        // This playlist names an ordinary web segment; the local file appears only in the
        // redirect's answer to it.
        serve(QStringLiteral("redirected-segment.m3u8"), hlsPlaylist("to-file.ts"));
        redirect(QStringLiteral("to-file.ts"), fileUrl(QStringLiteral("secret.ts")));
        redirect(QStringLiteral("to-file.m3u8"), fileUrl(QStringLiteral("local.m3u8")));
        redirect(QStringLiteral("to-file.mp4"), fileUrl(QStringLiteral("secret.mp4")));
        // The served segment is not encrypted, so here the watch, rather than failed playback,
        // tells whether the key file was read.
        serve(QStringLiteral("file-key.m3u8"), hlsPlaylist("segment.ts", fileUrl(QStringLiteral("secret.key"))));
        // A master playlist: the line after the stream tag is the address of another playlist,
        // here the local one.
        serve(QStringLiteral("file-variant.m3u8"),
              "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + fileUrl(QStringLiteral("local.m3u8")) + "\n");
        serve(QStringLiteral("playlist.mp4"), "#EXTM3U\n" + QFile::encodeName(secret(QStringLiteral("secret.mp4"))) + "\n");
        serve(QStringLiteral("edl.mp4"), "# mpv EDL v0\n" + QFile::encodeName(secret(QStringLiteral("secret.mp4"))) + "\n");
        serve(QStringLiteral("concat.mp4"),
              "ffconcat version 1.0\nfile '" + fileUrl(QStringLiteral("secret.mp4")) + "'\n");

        // The argument matches one path part without a slash. The maps are read at each request,
        // not copied when the route is set.
        m_server.route(QStringLiteral("/<arg>"), [this](const QString& path) {
            if (m_status.contains(path)) {
                QHttpServerResponse response(m_status.value(path));
                response.setHeader("Location", m_location.value(path));
                return response;
            }
            if (!m_bodies.contains(path))
                return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
            // The type follows the name alone, so playlist.mp4, edl.mp4 and concat.mp4 go out
            // labelled video/mp4 and just their content gives them away.
            const QByteArray type = path.endsWith(QLatin1String(".m3u8")) ? "application/vnd.apple.mpegurl"
                : path.endsWith(QLatin1String(".ts"))                     ? "video/mp2t"
                                                                          : "video/mp4";
            return QHttpServerResponse(type, m_bodies.value(path));
        });
        // With no port given the system picks a free one; 0 means that listening failed.
        const quint16 port = m_server.listen(QHostAddress::LocalHost);
        QVERIFY(port != 0);
        m_base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    }

    // The last guard, for both players: only http(s) addresses (in their checked form) and
    // absolute paths of cached files.
    void onlyWebAddressesAndCachedFilesAreOpenable_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("handed"); // "" = refused
        QTest::newRow("http") << "http://media.example/a.mp4" << false << "http://media.example/a.mp4";
        // The blank in front goes and the scheme and host become lower case, while the path and
        // query stay as they were.
        QTest::newRow("https, blanks and case") << " HTTPS://Media.Example/live.m3u8?t=1" << false
                                                << "https://media.example/live.m3u8?t=1";
        QTest::newRow("a cached file") << "/var/cache/qb/media/ab12.mp4" << true << "/var/cache/qb/media/ab12.mp4";
        QTest::newRow("file url") << "file:///etc/passwd" << false << "";
        // Absolute like the cached file above, but not flagged local: the flag, not the look of
        // the text, decides which rule applies.
        QTest::newRow("a path given as an address") << "/etc/passwd" << false << "";
        QTest::newRow("edl") << "edl://%0;/etc/passwd" << false << "";
        QTest::newRow("av lavfi") << "av://lavfi:testsrc,metadata=mode=print:file=/tmp/x.sh" << false << "";
        QTest::newRow("lavfi") << "lavfi://movie=/tmp/a.mp4" << false << "";
        QTest::newRow("memory") << "memory://#EXTM3U" << false << "";
        QTest::newRow("ftp") << "ftp://media.example/a.mp4" << false << "";
        QTest::newRow("a relative cached path") << "media/ab12.mp4" << true << "";
        QTest::newRow("an engine source as a cached path") << "edl:///etc/passwd" << true << "";
        // It starts with a slash, so being absolute is not enough: a path with an address inside
        // it is refused too.
        QTest::newRow("an address as a cached path") << "/x/http://media.example/a.mp4" << true << "";
    }
    void onlyWebAddressesAndCachedFilesAreOpenable()
    {
        QFETCH(QString, source);
        QFETCH(bool, local);
        QFETCH(QString, handed);
        const std::optional<OpenableSource> openable = openableSource(VideoSource{source, local, {}, {}});
        // A refusal becomes an empty string, which compares equal to the "" in the table.
        QCOMPARE(openable ? openable->text : QString(), handed);
        if (openable)
            QCOMPARE(openable->local, local);
    }

    // A refused source fails with a reason, makes no engine and reads nothing, in either player;
    // the same file given as what it is (a cached file) is opened, which the watch sees.
    void bothPlayersRefuseWhatTheRuleRefuses_data()
    {
        QTest::addColumn<PlayerKind>("kind");
        QTest::addColumn<QString>("how");
        // Two kinds times four forms give eight rows. newRow() copies the name, so the temporary
        // string may go at the end of the statement.
        for (const PlayerKind kind : {PlayerKind::Mpv, PlayerKind::QtMultimedia}) {
            const QByteArray name = playerKindName(kind).toLatin1();
            QTest::newRow((name + ": file url").constData()) << kind << QStringLiteral("file url");
            QTest::newRow((name + ": bare path").constData()) << kind << QStringLiteral("bare path");
            QTest::newRow((name + ": edl").constData()) << kind << QStringLiteral("edl");
            QTest::newRow((name + ": lavfi movie").constData()) << kind << QStringLiteral("lavfi");
        }
    }
    void bothPlayersRefuseWhatTheRuleRefuses()
    {
        QFETCH(PlayerKind, kind);
        QFETCH(QString, how);
        OpenedFiles opened(m_secrets.path());
        if (!opened.watching())
            QSKIP("inotify is needed to watch the local files");
        const QString clip = secret(QStringLiteral("secret.mp4"));
        // The "file url" form is the default and matches no branch below; the other three replace
        // it.
        QString source = QString::fromUtf8(fileUrl(QStringLiteral("secret.mp4")));
        if (how == QLatin1String("bare path"))
            source = clip;
        else if (how == QLatin1String("edl"))
            source = QStringLiteral("edl://") + clip;
        else if (how == QLatin1String("lavfi"))
            source = QStringLiteral("av://lavfi:movie=") + clip;
        auto player = kind == PlayerKind::Mpv ? std::unique_ptr<VideoPlayer>(new MpvPlayer(m_clock, MpvPlayer::Options{false}))
                                             : std::unique_ptr<VideoPlayer>(new QtMediaPlayer(m_clock));
        const QString error = openAndWait(*player, VideoSource{source, false, {}, {}}, 5000);
        // The exact text shows that the rule refused the source; an engine's own error or a
        // timeout would not match.
        QCOMPARE(error, QStringLiteral("source refused: ") + source);
        QCOMPARE(mpvLiveCounts().cores, 0);
        QVERIFY(!player->frames()->hasPicture());
        // The player goes first, so anything it opened while closing down is counted too. The list
        // must be read before the control below opens the clip, because names stay in it.
        player.reset();
        QCOMPARE(opened.seen(), QStringList());

        // The watch does see an opening: the same clip as a cached file plays.
        auto control = kind == PlayerKind::Mpv
            ? std::unique_ptr<VideoPlayer>(new MpvPlayer(m_clock, MpvPlayer::Options{false}))
            : std::unique_ptr<VideoPlayer>(new QtMediaPlayer(m_clock));
        control->open(VideoSource{clip, true, {}, {}});
        QTRY_VERIFY_WITH_TIMEOUT(opened.seen().contains(QStringLiteral("secret.mp4")), 20000);
        control.reset();
        // The next row expects zero cores right after its refusal, so this row's must be gone.
        waitForCoresToEnd();
    }

    // A web address that keeps the rule, and what it names: it plays from the web, and never
    // from a local file, whatever its playlists, redirects or body say.
    void webSourcesNeverReachLocalFiles_data()
    {
        QTest::addColumn<QString>("path");  // on the test server; "cached:" + a file of the test
        QTest::addColumn<bool>("hls");
        QTest::addColumn<bool>("plays");
        // Shows that the server, the segment and the HLS options work together, so the other HLS
        // rows fail because of what they name.
        QTest::newRow("HLS from the web (the control)") << "ok.m3u8" << true << true;
        QTest::newRow("HLS segment as a file url") << "file-segment.m3u8" << true << false;
        QTest::newRow("HLS segment as a bare path") << "path-segment.m3u8" << true << false;
        QTest::newRow("HLS segment redirected to a file") << "redirected-segment.m3u8" << true << false;
        QTest::newRow("HLS playlist redirected to a file") << "to-file.m3u8" << true << false;
        QTest::newRow("HLS key as a file url") << "file-key.m3u8" << true << false;
        QTest::newRow("HLS variant as a file url") << "file-variant.m3u8" << true << false;
        QTest::newRow("video redirected to a file") << "to-file.mp4" << false << false;
        QTest::newRow("playlist served as a video") << "playlist.mp4" << false << false;
        QTest::newRow("EDL served as a video") << "edl.mp4" << false << false;
        QTest::newRow("ffconcat served as a video") << "concat.mp4" << false << false;
        QTest::newRow("cached file that is a playlist") << "cached:playlist.mp4" << false << false;
        QTest::newRow("cached file that is an EDL") << "cached:edl.mp4" << false << false;
        QTest::newRow("cached HLS with a file url segment") << "cached:file-segment.m3u8" << true << false;
        // The same bytes as the served row, but now the playlist lies on disk, so a bare path has
        // no web address to resolve against.
        QTest::newRow("cached HLS with a bare path segment") << "cached:path-segment.m3u8" << true << false;
    }
    void webSourcesNeverReachLocalFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, hls);
        QFETCH(bool, plays);
        OpenedFiles opened(m_secrets.path());
        if (!opened.watching())
            QSKIP("inotify is needed to watch the local files");
        VideoSource source = hls ? hlsSource(m_base + path) : VideoSource{m_base + path, false, {{"Accept", "*/*"}}, {}};
        // The prefix is 7 characters long: "cached:edl.mp4" gives "edl.mp4". The web address built
        // above is then replaced by the file's path, while the HLS options, if the row has them,
        // stay.
        if (path.startsWith(QLatin1String("cached:"))) {
            // What the media cache holds for an address: whatever its server sent.
            const QString name = path.mid(7);
            const QString file = m_dir.filePath(name);
            QFile cached(file);
            QVERIFY(cached.open(QIODevice::WriteOnly));
            cached.write(m_bodies.value(name));
            cached.close();
            source.source = file;
            source.local = true;
        }
        {
            // The inner block ends the player before the wait for its core; with the player still
            // alive that wait could run out.
            MpvPlayer player(m_clock, MpvPlayer::Options{false});
            const QString error = openAndWait(player, source);
            if (plays) {
                QCOMPARE(error, QString());
                // A position past 0.2 of the two-second clip shows that playback moves, not just
                // that the source opened.
                QTRY_VERIFY_WITH_TIMEOUT(player.position() > 0.2, 10000);
            } else {
                QVERIFY2(!error.isEmpty(), "it played");
                QVERIFY(!player.frames()->hasPicture());
            }
        }
        waitForCoresToEnd();
        // Read once the cores have ended, so a late opening is not missed. It holds for the
        // playing row too: the set-up read the segment before this watch began.
        QCOMPARE(opened.seen(), QStringList());
    }
};

// Supplies main() with the application object the event loop needs. The .moc is included below
// because the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(TstMpvConfined)
#include "tst_mpv_confined.moc"
