// The options the mk player gives each libmpv core, by machine and source, and what it passes on
// of libmpv's messages. No libmpv is needed: these are the player's own decisions.

#include "video/mpv_options.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Runs mpvOptionsFor, mpvUprightFilter, hasHardwareDecoder and isHardwareProbeNoise on made-up
// input and compares their plain return values, so no player is started. Three of the four checks
// are tables: a slot ending in _data fills rows, and Qt Test calls the slot of the same name once
// per row, which fetches its columns by name. The device check uses temporary directories instead,
// so the machine's own hardware does not matter. VideoSource and MpvSetup are declared as
// metatypes because table cells travel through QVariant.
Q_DECLARE_METATYPE(qb::MpvSetup)
Q_DECLARE_METATYPE(qb::VideoSource)

using namespace qb;

namespace {

// Looks an option up by name and insists that it is set exactly once. The two markers stand in for
// a value, so a row can expect "<absent>", and an option set to an empty value stays distinct from
// one that is not set.
QByteArray valueOf(const MpvOptionList& options, const QByteArray& name)
{
    QByteArray value;
    int seen = 0;
    // Runs to the end instead of stopping at the first match: with cache listed twice, seen
    // reaches 2 and "<set twice>" comes back, even if both values agree.
    for (const auto& [n, v] : options) {
        if (n == name) {
            value = v;
            ++seen;
        }
    }
    return seen == 1 ? value : (seen == 0 ? QByteArray("<absent>") : QByteArray("<set twice>"));
}

using Expected = QList<QPair<QByteArray, QByteArray>>;

} // namespace

class TstMpvOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row checks only the options it names. To pin down that something must not be set, list it
    // with "<absent>"; leaving it out checks nothing.
    void optionsByMachineAndSource_data()
    {
        QTest::addColumn<VideoSource>("source");
        QTest::addColumn<MpvSetup>("setup");
        QTest::addColumn<Expected>("expected"); // "<absent>": not set at all

        const VideoSource file{QStringLiteral("/cache/a.mp4"), true, {}, {}};
        // Sound and a decoding device present, two cores, no extra options. The core count gives
        // the "2" expected for vd-lavc-threads.
        const MpvSetup desktop{true, true, 2, {}};
        // The fixed set: no scripts (built-in ones included), no helper downloader, opened paused
        // (the player starts it at its first picture), decoder threads by cores.
        QTest::newRow("a file on a machine with sound and a decoding device")
            << file << desktop
            << Expected{{"vo", "libmpv"}, {"hwdec", "auto-safe"}, {"vd-lavc-threads", "2"},
                        {"pause", "yes"}, {"keep-open", "yes"}, {"keepaspect", "no"}, {"ytdl", "no"}, {"load-scripts", "no"},
                        {"load-stats-overlay", "no"}, {"load-osd-console", "no"}, {"load-auto-profiles", "no"},
                        {"ao", "<absent>"}, {"http-header-fields", "<absent>"}, {"cache", "<absent>"},
                        {"demuxer-lavf-format", "<absent>"}, {"demuxer-max-back-bytes", "<absent>"},
                        // Confined whatever the source names: no user configuration, scripts or
                        // input; libavformat's demuxers only, opening nothing but HTTP(S); a
                        // video that is no stream follows no references.
                        {"config", "no"}, {"osc", "no"}, {"input-default-bindings", "no"},
                        {"input-builtin-bindings", "no"}, {"demuxer", "lavf"},
                        {"demuxer-lavf-o", "protocol_whitelist=[http,https,tls,tcp,crypto,httpproxy]"},
                        {"stream-lavf-o", "protocol_whitelist=[http,https,tls,tcp,crypto,httpproxy]"},
                        {"load-unsafe-playlists", "no"}, {"autoload-files", "no"}, {"ordered-chapters", "no"},
                        {"access-references", "no"}, {"video-rotate", "<absent>"}, {"vf", "<absent>"}};
        // With sound, ao stays unset and libmpv picks an output itself; without it, the null
        // output is named outright.
        QTest::newRow("no sound, no decoding device: nothing probed")
            << file << MpvSetup{false, false, 1, {}}
            << Expected{{"ao", "null"}, {"hwdec", "no"}, {"vd-lavc-threads", "1"}};
        QTest::newRow("many cores: at most four frame threads")
            << file << MpvSetup{true, true, 16, {}} << Expected{{"vd-lavc-threads", "4"}};
        // Zero is raised to 1, not passed on, because libmpv reads 0 threads as a request to
        // choose the number itself.
        QTest::newRow("cores unknown") << file << MpvSetup{true, true, 0, {}} << Expected{{"vd-lavc-threads", "1"}};
        // libmpv splits http-header-fields at commas, so an unescaped "X-List: a,b" would become
        // two fields, "X-List: a" and "b". The value holds one backslash; the second is C++
        // escaping.
        QTest::newRow("a network video with headers (a comma inside a value escaped)")
            << VideoSource{QStringLiteral("http://host/v.mp4"), false,
                           {{"Accept", "*/*"}, {"Connection", "keep-alive"}, {"X-List", "a,b"}}, {}}
            << desktop
            << Expected{{"http-header-fields", "Accept: */*,Connection: keep-alive,X-List: a\\,b"},
                        {"cache", "<absent>"}};
        // The source's own option names are translated: its demuxer=hls becomes
        // demuxer-lavf-format, while libmpv's demuxer option stays lavf. Zero back bytes means no
        // played data is kept for seeking back.
        QTest::newRow("a live stream")
            << VideoSource{QStringLiteral("http://host/live.m3u8"), false, {{"Accept", "*/*"}},
                           {{QStringLiteral("live"), QStringLiteral("1")}, {QStringLiteral("demuxer"), QStringLiteral("hls")},
                            {QStringLiteral("cache"), QStringLiteral("no")}}}
            << desktop
            << Expected{{"cache", "no"}, {"demuxer-lavf-format", "hls"}, {"demuxer-max-back-bytes", "0"},
                        {"http-header-fields", "Accept: */*"}, {"pause", "yes"},
                        // HLS names its segments: followed, over the protocols above only.
                        {"access-references", "yes"}, {"demuxer", "lavf"},
                        {"demuxer-lavf-o", "protocol_whitelist=[http,https,tls,tcp,crypto,httpproxy]"}};
        QTest::newRow("extra options come last")
            << file << MpvSetup{true, true, 2, {{"log-file", "/tmp/x.log"}, {"msg-level", "all=debug"}}}
            << Expected{{"log-file", "/tmp/x.log"}, {"msg-level", "all=debug"}};
    }
    void optionsByMachineAndSource()
    {
        QFETCH(VideoSource, source);
        QFETCH(MpvSetup, setup);
        QFETCH(Expected, expected);
        const MpvOptionList options = mpvOptionsFor(source, setup);
        // The option's name is added to both sides so that a failed comparison says which option
        // differs, as in "4 for vd-lavc-threads".
        for (const auto& [name, value] : expected)
            QCOMPARE(valueOf(options, name) + " for " + name, value + " for " + name);
        // Options the caller adds are set after the player's own, so they win.
        if (!setup.extra.isEmpty())
            QCOMPARE(options.mid(options.size() - setup.extra.size()), setup.extra);
    }

    // Angles count clockwise and are taken modulo 360, so 450 acts as 90 and -90 as 270. An empty
    // filter means the picture is left as it is.
    void turnedVideosGetTheFilterThatTurnsThemUpright_data()
    {
        QTest::addColumn<int>("clockwise");
        QTest::addColumn<QByteArray>("filter");
        QTest::newRow("none") << 0 << QByteArray();
        QTest::newRow("a quarter turn") << 90 << QByteArray("lavfi=[transpose=clock]");
        // Mirroring both ways is the same as turning by 180 degrees, and it keeps width and
        // height, which a transpose swaps.
        QTest::newRow("half a turn") << 180 << QByteArray("lavfi=[hflip,vflip]");
        QTest::newRow("three quarters") << 270 << QByteArray("lavfi=[transpose=cclock]");
        QTest::newRow("a whole turn and a quarter") << 450 << QByteArray("lavfi=[transpose=clock]");
        // In C++ -90 % 360 is still -90, so a negative angle has to be shifted into 0..359 before
        // it can match 270.
        QTest::newRow("counted the other way") << -90 << QByteArray("lavfi=[transpose=cclock]");
        QTest::newRow("not a quarter turn: none") << 45 << QByteArray();
    }
    void turnedVideosGetTheFilterThatTurnsThemUpright()
    {
        QFETCH(int, clockwise);
        QFETCH(QByteArray, filter);
        QCOMPARE(mpvUprightFilter(clockwise), filter);
    }

    // On Linux a device counts as present when the given directory holds a render node under dri
    // or an nvidia0 entry. Empty ordinary files are enough here.
    void decodingDeviceIsLookedFor()
    {
#if defined(Q_OS_LINUX)
        QTemporaryDir dev;
        QVERIFY(dev.isValid());
        QVERIFY(!hasHardwareDecoder(dev.path()));
        QVERIFY(QDir(dev.path()).mkpath(QStringLiteral("dri")));
        QFile card(dev.filePath(QStringLiteral("dri/card0"))); // a display, no render node
        QVERIFY(card.open(QIODevice::WriteOnly));
        card.close();
        QVERIFY(!hasHardwareDecoder(dev.path()));
        QFile render(dev.filePath(QStringLiteral("dri/renderD128")));
        QVERIFY(render.open(QIODevice::WriteOnly));
        render.close();
        QVERIFY(hasHardwareDecoder(dev.path()));

        // A separate directory without dri, so the render node made above cannot be what gives the
        // answer.
        QTemporaryDir nvidia;
        QFile device(nvidia.filePath(QStringLiteral("nvidia0")));
        QVERIFY(device.open(QIODevice::WriteOnly));
        device.close();
        QVERIFY(hasHardwareDecoder(nvidia.path()));
#else
        // Elsewhere the answer is yes even for a path with no devices in it.
        QVERIFY(hasHardwareDecoder(QStringLiteral("/nowhere")));
#endif
    }

    // Both columns matter: a message is dropped only for the right sender and the right words.
    // Texts end in a newline, as libmpv delivers them.
    void probeNoiseIsNotPassedOn_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("noise");
        QTest::newRow("CUDA loader") << QByteArray("ffmpeg") << QByteArray("AVHWDeviceContext: Cannot load libcuda.so.1\n")
                                     << true;
        QTest::newRow("CUDA loader, second line")
            << QByteArray("ffmpeg") << QByteArray("AVHWDeviceContext: Could not dynamically load CUDA\n") << true;
        QTest::newRow("a corrupt packet is news")
            << QByteArray("ffmpeg/demuxer") << QByteArray("mpegts: Packet corrupt (stream = 0, dts = 1).\n") << false;
        QTest::newRow("an HTTP error is news") << QByteArray("ffmpeg") << QByteArray("http: HTTP error 404 Not Found\n")
                                               << false;
        // Repeats the CUDA loader's wording under cplayer, so matching on the text alone would
        // fail this row.
        QTest::newRow("same words from another sender")
            << QByteArray("cplayer") << QByteArray("Cannot load libcuda.so.1\n") << false;
    }
    void probeNoiseIsNotPassedOn()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, text);
        QFETCH(bool, noise);
        QCOMPARE(isHardwareProbeNoise(prefix, text), noise);
    }
};

// Needs only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TstMpvOptions)
#include "tst_mpv_options.moc"
