/*
 * Checks over real HTTP how the service answers requests under /media/: whole files, byte ranges,
 * refused paths and refused methods. Each test writes files straight into the media folder of a
 * freshly started service, requests them and compares status, headers and body. A function ending
 * in _data fills a table, and Qt Test runs the function of the same name once per row with init()
 * and cleanup() around it, so no row sees another row's service. Requests go through the fixture's
 * client, except the path tests, which need rawGet() to send a target unchanged.
 */
#include "media_files.h"
#include "service_fixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace qbtest;

namespace {

// The check macros return only from this helper, so a failed open or write is recorded as a test
// failure while the calling test runs on. An existing file is truncated.
void writeFile(const QString& path, const QByteArray& bytes) {
    // QFile::open creates no folders, so a name such as live/index.m3u8 needs its parent made
    // first; mkpath also succeeds when the folder is already there.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Sends the request line exactly as written (no client-side clean-up of the path) and returns the
// whole answer.
QByteArray rawGet(quint16 port, const QByteArray& target) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // An empty answer fails the caller's check of the status line, so a refused connection cannot
    // pass as a result.
    if (!socket.waitForConnected(ServiceFixture::kWaitMs))
        return {};
    // The answer is not parsed for its length. Asking the server to close the connection makes the
    // disconnect mark the end of the answer.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    // Waiting through the spy keeps this thread's event loop running, which a blocking socket wait
    // would not. The write above is only buffered until then, so the signal cannot come before the
    // spy exists.
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    closed.wait(ServiceFixture::kWaitMs);
    // Received bytes stay readable after the disconnect. After a time-out this returns whatever
    // has arrived so far.
    return socket.readAll();
}

} // namespace

class TestMediaFiles : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_fixture = std::make_unique<ServiceFixture>();
        QVERIFY(m_fixture->start());
        // Read again for each row, because the path belongs to the service just started.
        m_media = m_fixture->service().mediaDir();
    }
    void cleanup() { m_fixture.reset(); }

    // The expected type follows from the file name alone, as the test fills the files with random
    // bytes.
    void filesAreServedWithLengthAndType_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("size");
        QTest::newRow("jpeg") << "a.jpg" << QByteArray("image/jpeg") << 1234;
        QTest::newRow("png in capitals") << "B.PNG" << QByteArray("image/png") << 10;
        QTest::newRow("video") << "clip.mp4" << QByteArray("video/mp4") << 2000;
        QTest::newRow("stream list in a subfolder")
            << "live/index.m3u8" << QByteArray("application/vnd.apple.mpegurl") << 60;
        QTest::newRow("unknown kind") << "data.bin" << QByteArray("application/octet-stream") << 3;
        // 5242897 bytes is an odd number, so no even piece size divides it and the last piece is a
        // short one.
        QTest::newRow("large file, written in pieces")
            << "big.mp4" << QByteArray("video/mp4") << 5 * 1024 * 1024 + 17;
        // Without a Range header an empty file is a normal 200 with length 0;
        // rangesAreOnlyForPlainGets() covers the same case with one.
        QTest::newRow("empty file") << "empty.jpg" << QByteArray("image/jpeg") << 0;
    }
    void filesAreServedWithLengthAndType() {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QFETCH(int, size);
        // The loop below sets each byte, so nothing uninitialized is sent. Values run from 0 to
        // 255 and can include NUL and line breaks, which would expose any handling of the body as
        // text.
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char(QRandomGenerator::global()->bounded(256));
        writeFile(m_media + u'/' + name, bytes);

        const Reply get = m_fixture->get(QStringLiteral("/media/") + name);
        QCOMPARE(get.status, 200);
        QCOMPARE(get.header("content-type"), type);
        QCOMPARE(get.header("content-length"), QByteArray::number(size));
        QVERIFY(get.body == bytes);

        // HEAD must announce the size a GET would send, not 0, while the body stays empty.
        const Reply head = m_fixture->request("HEAD", QStringLiteral("/media/") + name);
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("content-type"), type);
        QCOMPARE(head.header("content-length"), QByteArray::number(size));
        QVERIFY(head.body.isEmpty());
    }

    // One byte range is answered with that part (206), a range beyond the file with 416, and
    // anything else that is not one plain range with the whole file, as common web servers do.
    void byteRangesAreServed_data() {
        // The file has 1000 bytes, so valid offsets are 0 to 999. The columns first and length cut
        // the expected body out of it and are not used by the 416 rows.
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("length");
        // Both ends are inclusive: 0-99 is 100 bytes, and 999-999 is the single last byte.
        QTest::newRow("first bytes") << QByteArray("bytes=0-99") << 206 << QByteArray("bytes 0-99/1000") << 0 << 100;
        QTest::newRow("one byte") << QByteArray("bytes=999-999") << 206 << QByteArray("bytes 999-999/1000") << 999 << 1;
        QTest::newRow("from an offset to the end")
            << QByteArray("bytes=900-") << 206 << QByteArray("bytes 900-999/1000") << 900 << 100;
        // A missing start counts from the end: 1000 - 100 = 900, so bytes 900 to 999.
        QTest::newRow("last bytes") << QByteArray("bytes=-100") << 206 << QByteArray("bytes 900-999/1000") << 900 << 100;
        // An end past the file is pulled back to 999, which leaves 1000 - 500 = 500 bytes.
        QTest::newRow("end past the file")
            << QByteArray("bytes=500-5000") << 206 << QByteArray("bytes 500-999/1000") << 500 << 500;
        // A suffix longer than the file covers all of it, yet the answer stays 206 and not 200.
        QTest::newRow("more last bytes than the file")
            << QByteArray("bytes=-5000") << 206 << QByteArray("bytes 0-999/1000") << 0 << 1000;
        QTest::newRow("blanks and capitals")
            << QByteArray(" BYTES = 10-19 ") << 206 << QByteArray("bytes 10-19/1000") << 10 << 10;
        // Offset 1000 is one past the last byte, so nothing can be sent; the star form still tells
        // the client the size.
        QTest::newRow("start at the end") << QByteArray("bytes=1000-") << 416 << QByteArray("bytes */1000") << 0 << 0;
        QTest::newRow("start past the end")
            << QByteArray("bytes=4000-5000") << 416 << QByteArray("bytes */1000") << 0 << 0;
        // Well formed but selecting nothing, hence 416, whereas 5-3 in the next row does not count
        // as a range and is ignored.
        QTest::newRow("no last bytes") << QByteArray("bytes=-0") << 416 << QByteArray("bytes */1000") << 0 << 0;
        QTest::newRow("end before start") << QByteArray("bytes=5-3") << 200 << QByteArray() << 0 << 1000;
        QTest::newRow("several ranges") << QByteArray("bytes=0-1,5-6") << 200 << QByteArray() << 0 << 1000;
        QTest::newRow("other unit") << QByteArray("items=0-1") << 200 << QByteArray() << 0 << 1000;
        QTest::newRow("not a number") << QByteArray("bytes=a-b") << 200 << QByteArray() << 0 << 1000;
        QTest::newRow("no dash") << QByteArray("bytes=10") << 200 << QByteArray() << 0 << 1000;
        QTest::newRow("negative start") << QByteArray("bytes=-5-10") << 200 << QByteArray() << 0 << 1000;
        // Twenty digits do not fit in 64 bits. The value counts as unreadable and gives the whole
        // file, not as a start past the end, which would give 416.
        QTest::newRow("huge number")
            << QByteArray("bytes=99999999999999999999-") << 200 << QByteArray() << 0 << 1000;
    }
    void byteRangesAreServed() {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(int, first);
        QFETCH(int, length);
        QByteArray bytes(1000, Qt::Uninitialized);
        // The pattern repeats only every 251 bytes, so a slice taken from a slightly wrong offset
        // differs: byte 0 is 0, byte 900 is 25 and byte 999 is 216.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 % 251);
        writeFile(m_media + QStringLiteral("/clip.mp4"), bytes);

        const Reply reply = m_fixture->get(QStringLiteral("/media/clip.mp4"), {{"Range", range}});
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("accept-ranges"), QByteArray("bytes"));
        QCOMPARE(reply.header("content-range"), contentRange);
        // The body of a 416 is no part of the file, so length and content are not compared.
        if (status == 416)
            return;
        QCOMPARE(reply.header("content-length"), QByteArray::number(length));
        QVERIFY(reply.body == bytes.mid(first, length));
    }

    // The requests for 0-9 would give 206 and 10 bytes if the range were honoured, so 200 and a
    // size of 1000 prove that it was ignored.
    void rangesAreOnlyForPlainGets() {
        writeFile(m_media + QStringLiteral("/clip.mp4"), QByteArray(1000, 'v'));
        writeFile(m_media + QStringLiteral("/empty.mp4"), QByteArray());
        const Reply whole = m_fixture->get(QStringLiteral("/media/clip.mp4"));
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.header("accept-ranges"), QByteArray("bytes"));
        // HEAD answers for the whole file; so does a GET with If-Range (no validator to match).
        const Reply head = m_fixture->request("HEAD", QStringLiteral("/media/clip.mp4"), {}, {{"Range", "bytes=0-9"}});
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("content-length"), QByteArray("1000"));
        QCOMPARE(head.header("accept-ranges"), QByteArray("bytes"));
        const Reply ifRange = m_fixture->get(QStringLiteral("/media/clip.mp4"),
                                             {{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}});
        QCOMPARE(ifRange.status, 200);
        QCOMPARE(ifRange.body.size(), 1000);
        // Nothing of an empty file can be asked for.
        QCOMPARE(m_fixture->get(QStringLiteral("/media/empty.mp4"), {{"Range", "bytes=0-"}}).status, 416);
        QCOMPARE(m_fixture->get(QStringLiteral("/media/empty.mp4"), {{"Range", "bytes=-10"}}).status, 416);
        // Other answers carry no range at all.
        QVERIFY(!m_fixture->get(QStringLiteral("/media/missing.mp4"), {{"Range", "bytes=0-9"}}).headers.contains("content-range"));
        QCOMPARE(m_fixture->get(QStringLiteral("/version.json"), {{"Range", "bytes=0-1"}}).status, 200);
    }

    // 400 stands for a path refused by its form, 404 for a well-formed path that leads to no file
    // the service will serve.
    void pathsCannotLeaveTheMediaFolder_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("dot-dot") << QByteArray("/media/../admin.key") << 400;
        QTest::newRow("encoded dot-dot") << QByteArray("/media/%2e%2e/admin.key") << 400;
        QTest::newRow("encoded slash") << QByteArray("/media/..%2fadmin.key") << 400;
        QTest::newRow("deeper dot-dot") << QByteArray("/media/live/../../admin.key") << 400;
        QTest::newRow("backslash") << QByteArray("/media/..\\admin.key") << 400;
        QTest::newRow("hidden file") << QByteArray("/media/.secret") << 400;
        QTest::newRow("empty name") << QByteArray("/media/") << 400;
        QTest::newRow("double slash") << QByteArray("/media//etc/passwd") << 400;
        // The test writes a.jpg, so a name cut off at the NUL would find that file and answer 200.
        QTest::newRow("nul byte") << QByteArray("/media/a.jpg%00.png") << 400;
        // The name itself is harmless and the link target exists, so only following the link shows
        // that it leaves the folder.
        QTest::newRow("link pointing outside") << QByteArray("/media/escape.jpg") << 404;
        QTest::newRow("folder") << QByteArray("/media/live") << 404;
        QTest::newRow("missing file") << QByteArray("/media/missing.jpg") << 404;
    }
    void pathsCannotLeaveTheMediaFolder() {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        // The hidden file, the folder and a.jpg really exist, so their rows cannot pass merely
        // because something is absent.
        writeFile(m_media + QStringLiteral("/live/index.m3u8"), "#EXTM3U\n");
        writeFile(m_media + QStringLiteral("/.secret"), "hidden");
        writeFile(m_media + QStringLiteral("/a.jpg"), "jpeg");
        const QString outside = m_fixture->dataDir() + QStringLiteral("/data/outside.jpg");
        writeFile(outside, "outside-secret");
        QVERIFY(QFile::link(outside, m_media + QStringLiteral("/escape.jpg")));

        // A client may resolve dot segments or re-encode the target before sending, and the
        // service would then never see the path under test.
        const QByteArray answer = rawGet(m_fixture->service().port(), target);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.left(80));
        // Checked apart from the status, as a body could still carry the file's content.
        QVERIFY(!answer.contains("outside-secret"));
        QVERIFY(!answer.contains("hidden"));
    }

    void onlyReadingMethodsAreAllowed() {
        writeFile(m_media + QStringLiteral("/a.jpg"), "jpeg");
        const Reply post = m_fixture->request("POST", QStringLiteral("/media/a.jpg"), "x");
        QCOMPARE(post.status, 405);
        QCOMPARE(post.header("allow"), QByteArray("GET, HEAD"));
        QCOMPARE(m_fixture->request("DELETE", QStringLiteral("/media/a.jpg")).status, 405);
        // The refused DELETE must also have had no effect on the file.
        QVERIFY(QFile::exists(m_media + QStringLiteral("/a.jpg")));
    }

private:
    std::unique_ptr<ServiceFixture> m_fixture;
    // Has no trailing slash; the tests add it before the name.
    QString m_media;
};

// Sets up a QCoreApplication, whose event loop the sockets need, without requiring a display.
QTEST_GUILESS_MAIN(TestMediaFiles)
#include "tst_media_files.moc"
