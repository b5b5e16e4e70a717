// Slide pictures: the decode width, the decoded-picture cache, the loader in front of the network,
// and the production decoder on real, generated pictures.

#include "../slideshow/slideshow_fakes.h"
#include "net/media_http_client.h"
#include "pictures/decode_width.h"
#include "pictures/decoded_image_cache.h"
#include "pictures/threaded_image_decoder.h"
#include "http_outcome.h"
#include "log_capture.h"
#include "task_probe.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace qb;
using namespace qbtest;

namespace {

// Gives a one-coloured picture as file bytes. The bytes stay empty when Qt has no writer for the
// format, so callers that depend on them have to check.
QByteArray encoded(const QSize& size, const char* format, int quality = 80)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A small WebP picture: written by Qt when its WebP writer is there, else by ffmpeg (empty when
// neither can).
QByteArray webpPicture(const QSize& size)
{
    if (QImageWriter::supportedImageFormats().contains("webp"))
        return encoded(size, "WEBP");
    // The directory is deleted on return, which is why the file is read into memory and no path is
    // handed out.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.webp"));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return {};
    // Blocks until ffmpeg has written a single generated red frame. -nostdin keeps it from reading
    // the test's terminal. The exit code is not looked at: a failed run leaves no file to open,
    // and the result below is empty.
    QProcess::execute(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                               QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                               QStringLiteral("-i"),
                               QStringLiteral("color=c=red:s=%1x%2").arg(size.width()).arg(size.height()),
                               QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-c:v"),
                               QStringLiteral("libwebp"), path});
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The outcome of a picture request: the picture's name, or "error: " + the reason.
QCoro::Task<QString> outcome(QCoro::Task<QImage> task)
{
    // Turning the exception into text lets a test compare success and failure as one string, and
    // keeps the exception from surfacing in the probe.
    try {
        const QImage image = co_await task;
        co_return pictureName(image);
    } catch (const std::exception& e) {
        co_return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

// The input is taken by value so that it lives in the coroutine frame, as callers pass
// temporaries. The decoder is only referenced and must outlive the task.
QCoro::Task<QImage> decodeTask(ImageDecoder& decoder, ImageInput input, int width)
{
    co_return co_await decoder.decode(std::move(input), width);
}

} // namespace

// A slot with a matching _data slot runs once per row. The column names and types there must agree
// with the QFETCH lines, or the test fails at run time.
class TstSlideImages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected width is the longer side, rounded and held between 720 and 7680, or 3840 on low
    // RAM. So 15360 x 8640 gives 7680, and 1365.6 gives 1366. A size that cannot be used gives
    // 1920.
    void decodeWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("lowRam");
        QTest::addColumn<int>("expected");
        // Every ordering comparison with NaN is false, so a plain range check could let it slip
        // through; it gets its own row.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("1280 x 720") << 1280.0 << 720.0 << false << 1280;
        QTest::newRow("640 x 480: at least 720") << 640.0 << 480.0 << false << 720;
        QTest::newRow("portrait: the longer side") << 1080.0 << 1920.0 << false << 1920;
        QTest::newRow("rounded") << 1365.6 << 768.0 << false << 1366;
        QTest::newRow("8K") << 7680.0 << 4320.0 << false << 7680;
        QTest::newRow("8K, low RAM") << 7680.0 << 4320.0 << true << 3840;
        QTest::newRow("beyond 8K") << 15360.0 << 8640.0 << false << 7680;
        QTest::newRow("no size") << 0.0 << 0.0 << false << 1920;
        QTest::newRow("not a number") << nan << nan << false << 1920;
        // 0.4 rounds to 0 and so counts as no size: the answer is the 1920 fallback, not the
        // minimum of 720.
        QTest::newRow("below one pixel") << 0.4 << 0.2 << true << 1920;
    }
    void decodeWidth()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(bool, lowRam);
        QFETCH(int, expected);
        QCOMPARE(DecodeWidth::compute(QSizeF(width, height), lowRam), expected);
        VirtualClock clock;
        MemoryAndInput shell(clock);
        shell.setMemory(lowRam ? 1024 : 4096, lowRam);
        // The screen size comes in through a function, here one that returns the row's size.
        DecodeWidth once(shell, [width, height] { return std::optional<QSizeF>(QSizeF(width, height)); });
        QCOMPARE(once.value(), expected);
        shell.setMemory(512, !lowRam); // worked out once per process
        // The three rows at 8K and beyond prove this: with the flag flipped, 7680 x 4320 at normal
        // RAM would now give 3840 instead of 7680.
        QCOMPARE(once.value(), expected);
    }

    void decodedPicturesStayWithinTheirLimits()
    {
        // Three pictures, and 768 bytes: an 8 x 8 picture at 4 bytes a pixel takes 256, so three
        // of them fill both limits exactly.
        ImageCacheLimits limits{3, 4 * 8 * 8 * 3};
        // The cache asks for its limits through this function, which refers to the local variable;
        // that variable has to outlive the cache.
        DecodedImageCache cache([&limits] { return limits; });
        const auto picture = [](int side) { return QImage(side, side, QImage::Format_RGB32); };
        cache.insert(QStringLiteral("a"), picture(8));
        cache.insert(QStringLiteral("b"), picture(8));
        cache.insert(QStringLiteral("c"), picture(8));
        QVERIFY(cache.find(QStringLiteral("a"))); // a is now the most recent
        // The fourth picture is one too many. The lookup above made a recent, which leaves b as
        // the least recently used, so b goes and not a.
        cache.insert(QStringLiteral("d"), picture(8));
        QCOMPARE(cache.count(), 3);
        QVERIFY(!cache.find(QStringLiteral("b")));
        QVERIFY(cache.find(QStringLiteral("a")));

        // 16 x 16 x 4 is 1024 bytes against a limit of 768, so all the others are dropped and this
        // one stays alone.
        cache.insert(QStringLiteral("big"), picture(16)); // over the byte limit on its own
        QCOMPARE(cache.count(), 1);
        QVERIFY(cache.find(QStringLiteral("big"))); // the newest picture always stays
        // Inserting under a key already held replaces the picture, and the old one's 1024 bytes
        // must leave the total, or 1280 would be counted instead of 256.
        cache.insert(QStringLiteral("big"), picture(8));
        QCOMPARE(cache.bytes(), qint64(8 * 8 * 4));
        cache.clear();
        QCOMPARE(cache.count(), 0);
        QCOMPARE(cache.bytes(), 0);
    }


    // The slide pictures kept are a few screenfuls at the decode width, never more than the
    // memory class allows.
    void slidePicturesKeptAreAFewScreenfuls_data()
    {
        QTest::addColumn<bool>("lowRam");
        QTest::addColumn<int>("decodeWidth");
        QTest::addColumn<int>("maxImages");
        QTest::addColumn<qint64>("maxBytes");
        // Three screens at 4 bytes a pixel, with the 16:9 height that belongs to the width. For
        // 1920 x 1080 that is 24,883,200 bytes.
        const auto screens = [](qint64 w, qint64 h) { return 3 * w * h * 4; };
        QTest::newRow("1080p") << false << 1920 << 3 << screens(1920, 1080);
        QTest::newRow("720p") << false << 1280 << 3 << screens(1280, 720);
        QTest::newRow("4K") << false << 3840 << 3 << screens(3840, 2160);
        // Three 8K screens would take 398,131,200 bytes, so the ceiling of 150 MiB, 157,286,400
        // bytes, applies. Three 4K screens need 99,532,800 and still fit.
        QTest::newRow("8K, over the memory class") << false << 7680 << 3 << 150LL * 1024 * 1024;
        // The same 99,532,800 bytes are over the low-RAM ceiling of 48 MiB, which is 50,331,648
        // bytes, while three 1080p screens stay under it.
        QTest::newRow("4K, low RAM") << true << 3840 << 3 << 48LL * 1024 * 1024;
        QTest::newRow("1080p, low RAM") << true << 1920 << 3 << screens(1920, 1080);
    }

    void slidePicturesKeptAreAFewScreenfuls()
    {
        QFETCH(bool, lowRam);
        QFETCH(int, decodeWidth);
        QFETCH(int, maxImages);
        QFETCH(qint64, maxBytes);
        // The memory class sets the ceiling first, and the decode width can then only bring the
        // byte limit down.
        const ImageCacheLimits limits = DecodedImageCache::forSlides(ImageCacheLimits::forMemory(lowRam), decodeWidth);
        QCOMPARE(limits.maxImages, maxImages);
        QCOMPARE(limits.maxBytes, maxBytes);
    }

    // Through the loader: a sixth picture finds only the last three still decoded, and the least
    // recently asked-for goes first.
    void theLoaderKeepsOnlyTheLastPictures()
    {
        SlideshowFakes w;
        // Loads one picture from its cached file and returns its name. The millisecond on the
        // virtual clock lets the fake decoder finish before the value is read.
        const auto load = [&w](const QString& name) {
            TaskProbe<QString> probe(outcome(w.images.load(urlOf(name), QStringLiteral("/cache/") + name + ".pic")));
            w.clock.advance(1ms);
            return probe.value();
        };
        // The fourth load pushes out a, which leaves b, c and d.
        for (const QString name : {"a", "b", "c", "d"})
            QCOMPARE(load(name), name);
        QCOMPARE(w.images.cache().count(), 3);
        QCOMPARE(load(QStringLiteral("b")), QStringLiteral("b")); // kept, and now the most recent
        // After the request for b the order from oldest to newest is c, d, b, so e pushes out c
        // and leaves d, b, e.
        QCOMPARE(load(QStringLiteral("e")), QStringLiteral("e")); // c goes, the least recent
        QCOMPARE(w.decoder.decoded, (QStringList{"a", "b", "c", "d", "e"}));
        // Still held, so nothing is decoded and the order becomes b, e, d. The next two are
        // misses: c pushes out b, then a pushes out e.
        QCOMPARE(load(QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(load(QStringLiteral("c")), QStringLiteral("c"));
        QCOMPARE(load(QStringLiteral("a")), QStringLiteral("a"));
        // The decoder's list grows on misses alone, so the repeated requests for b and d are
        // absent while c and a appear a second time.
        QCOMPARE(w.decoder.decoded, (QStringList{"a", "b", "c", "d", "e", "c", "a"}));
        QCOMPARE(w.images.cache().count(), 3);
    }
    void bigPhotoIsDecodedAtTheDecodeWidthOffTheUiThread()
    {
        const QByteArray photo = encoded(QSize(6000, 4000), "JPG");
        ThreadedImageDecoder decoder;
        // The decoder is declared before the probe and so outlives the task that refers to it.
        TaskProbe<QImage> probe(decodeTask(decoder, ImageInput::fromData(photo), 1920));
        // Checked before the event loop runs again: a decode on the calling thread would already
        // be finished here.
        QVERIFY(!probe.isDone()); // the UI thread only waits
        // The worker thread runs in real time, which the virtual clock cannot move, so this waits
        // with a generous limit.
        QTRY_VERIFY_WITH_TIMEOUT(probe.isDone(), 30000);
        QVERIFY(!probe.hasFailed());
        // The width shrinks from 6000 to 1920 and the height in proportion, 4000 * 1920 / 6000 =
        // 1280.
        QCOMPARE(probe.value().size(), QSize(1920, 1280));
        // This format takes 4 bytes a pixel, the figure the cache limits above are worked out
        // with.
        QCOMPARE(probe.value().format(), QImage::Format_RGB32);
    }

    void decoderReadsFilesAndNeverScalesUp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("small.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(encoded(QSize(800, 600), "PNG"));
        // Closing flushes the buffered bytes, so the decoder finds the whole file when it opens
        // the path itself.
        file.close();
        // decodeNow() works on the calling thread and returns the picture directly, so no probe or
        // waiting is needed.
        const QImage image = ThreadedImageDecoder::decodeNow(ImageInput::fromFile(path), 1920);
        QCOMPARE(image.size(), QSize(800, 600));
    }

    // Slides are JPEG, PNG, GIF, WebP or BMP pictures: only those are decoded, told by their first
    // bytes; whatever else Qt's plugins or built-in readers could read is refused, from memory and
    // from a file alike.
    void decoderReadsOnlyTheAllowedFormats_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("size"); // invalid: refused
        const QSize size(40, 30);
        QTest::newRow("JPEG") << encoded(size, "JPG") << size;
        QTest::newRow("PNG") << encoded(size, "PNG") << size;
        QTest::newRow("BMP") << encoded(size, "BMP") << size;
        // Qt can read GIF but has no writer for it, so this row brings its bytes along instead of
        // calling encoded().
        QTest::newRow("GIF") << QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==")
                             << QSize(1, 1);
        QTest::newRow("WebP") << webpPicture(size) << size;
        QTest::newRow("SVG") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'><rect width='40' height='30'/></svg>")
                             << QSize();
        // The explicit length is needed because the literal contains zero bytes; without it the
        // array would end at the first one.
        QTest::newRow("TIFF") << QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(64, '\0') << QSize();
        // This row and the two after it hold complete pictures written by Qt, so a refusal comes
        // from the format and not from damaged data.
        QTest::newRow("PPM") << encoded(size, "PPM") << QSize();
        QTest::newRow("XPM") << encoded(size, "XPM") << QSize();
        QTest::newRow("ICO") << encoded(size, "ICO") << QSize();
    }
    void decoderReadsOnlyTheAllowedFormats()
    {
        QFETCH(QByteArray, data);
        QFETCH(QSize, size);
        // Empty bytes mean that a writer was absent on this machine. The row then fails here
        // instead of being refused later for the wrong reason.
        QVERIFY(!data.isEmpty());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("slide.jpg")); // the name says nothing
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        // Memory and file input must give the same verdict, so each row is decoded both ways.
        for (const ImageInput& input : {ImageInput::fromData(data), ImageInput::fromFile(path)}) {
            if (size.isValid()) {
                QCOMPARE(ThreadedImageDecoder::decodeNow(input, 1920).size(), size);
                continue;
            }
            try {
                ThreadedImageDecoder::decodeNow(input, 1920);
                QFAIL("decoded");
            } catch (const ImageDecodeError& e) {
                // The exact text matters: it tells a refusal by format from a decode that was
                // tried and failed. Another type of exception is not caught here and fails the
                // test.
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("not a JPEG, PNG, GIF, WebP or BMP picture"));
            }
        }
    }

    // Every format the decoder takes has its reader in this Qt: none is missing at start.
    void everyFormatTakenHasItsReader()
    {
        // The names are those Qt uses for its readers, so "jpeg" and not "jpg", and the comparison
        // covers their order too.
        const QList<QByteArray> taken = ThreadedImageDecoder::formats();
        QCOMPARE(taken, (QList<QByteArray>{"jpeg", "png", "gif", "webp", "bmp"}));
        QCOMPARE(ThreadedImageDecoder::missingFormats(), QList<QByteArray>());
        for (const QByteArray& format : taken)
            QVERIFY2(QImageReader::supportedImageFormats().contains(format), format.constData());
    }

    // An empty reason accepts any error text, because the wording for broken data is not fixed.
    // The missing file is the one row that also checks the message.
    void decoderRejectsWhatIsNoPicture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("reason");
        QTest::newRow("html page") << QString() << QByteArray("<html>404</html>") << QString();
        QTest::newRow("empty") << QString() << QByteArray() << QString();
        // The first 40 bytes still begin like a JPEG, so this gets past the check of the first
        // bytes and has to fail in the decoding itself.
        QTest::newRow("cut-off JPEG") << QString() << encoded(QSize(64, 64), "JPG").left(40) << QString();
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/x.jpg") << QByteArray() << QStringLiteral("cannot open /nonexistent/x.jpg");
    }
    void decoderRejectsWhatIsNoPicture()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, data);
        QFETCH(QString, reason);
        ThreadedImageDecoder decoder;
        // An empty file name selects the bytes, which is also how the row with empty data reaches
        // the decoder.
        const ImageInput input = file.isEmpty() ? ImageInput::fromData(data) : ImageInput::fromFile(file);
        TaskProbe<QString> probe(outcome(decodeTask(decoder, input, 1920)));
        QTRY_VERIFY_WITH_TIMEOUT(probe.isDone(), 10000);
        // Compares the beginning only, so whatever follows the reason is left open.
        QVERIFY2(probe.value().startsWith(QStringLiteral("error: ") + reason), qPrintable(probe.value()));
    }

    void oneDownloadForTheSamePicture()
    {
        SlideshowFakes w;
        w.servePictures({QStringLiteral("a")});
        // The slow decode keeps the first load running when the second begins one second later.
        w.decoder.delays.insert(QStringLiteral("a"), 2s);
        TaskProbe<QString> first(outcome(w.images.load(urlOf(QStringLiteral("a")), std::nullopt)));
        w.clock.advance(1s);
        TaskProbe<QString> second(outcome(w.images.load(urlOf(QStringLiteral("a")), std::nullopt)));
        // Now at 2 s the first decode ends and both loads have their picture. A decode of its own
        // for the second would last until 3 s, and its value would not be there yet.
        w.clock.advance(1s);
        QCOMPARE(first.value(), QStringLiteral("a"));
        QCOMPARE(second.value(), QStringLiteral("a"));
        TaskProbe<QString> third(outcome(w.images.load(urlOf(QStringLiteral("a")), std::nullopt)));
        // The clock has not moved since the call, so the picture must come from the decoded cache.
        QCOMPARE(third.value(), QStringLiteral("a"));
        QCOMPARE(w.transport.requestsTo(QStringLiteral("/a.jpg")).size(), 1);
        QCOMPARE(w.decoder.decoded.size(), 1);

        // The cached file of the same address is another picture.
        TaskProbe<QString> fromFile(outcome(w.images.load(urlOf(QStringLiteral("a")), QStringLiteral("/cache/b.pic"))));
        w.clock.advance(1s);
        // The file's name decides here although the address is the one already held, so an address
        // alone does not identify a cached picture.
        QCOMPARE(fromFile.value(), QStringLiteral("b"));
    }

    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("result");
        QTest::newRow("local file") << "file:///etc/passwd" << "error: not a web address: file:///etc/passwd";
        QTest::newRow("plain path") << "/etc/passwd" << "error: not a web address: /etc/passwd";
        QTest::newRow("other scheme") << "ftp://media.example/a.jpg" << "error: not a web address: ftp://media.example/a.jpg";
        // This address passes the check for web addresses and fails at the server instead, so its
        // error carries the status and not the refusal text.
        QTest::newRow("missing") << "http://media.example/gone.jpg"
                                 << "error: HTTP request failed, statusCode: 404, http://media.example/gone.jpg";
        QTest::newRow("https") << "https://media.example/a.jpg" << "a";
    }
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, url);
        QFETCH(QString, result);
        SlideshowFakes w;
        w.servePictures({QStringLiteral("a")});
        TaskProbe<QString> probe(outcome(w.images.load(url, std::nullopt)));
        w.clock.advance(1ms);
        QCOMPARE(probe.value(), result);
        // A refused address must not reach the transport at all, not even as a request that fails.
        if (!url.startsWith(QLatin1String("http")))
            QVERIFY(w.transport.requests().isEmpty());
    }

    // Pictures not yet cached come through the media client: redirects are followed, the device
    // token goes only to the service host the request was sent to.
    void picturesBehindRedirectsAreFetched_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("tokenFirst");
        QTest::addColumn<bool>("tokenSecond");
        // The token columns tell whether the first and the second request carry the device token.
        // Here the first goes to a service host over https and the second leaves the service, so
        // the token is dropped.
        QTest::newRow("to a CDN") << "https://media.example.test/a.jpg" << "https://cdn.elsewhere.net/cdn/a.jpg" << "a"
                                  << true << false;
        // The first request goes in clear and carries no token, and a redirect does not add one
        // later, even on the same host over https.
        QTest::newRow("http to https, same host: never in clear")
            << "http://media.example.test/a.jpg" << "https://media.example.test/cdn/a.jpg" << "a" << false << false;
        // Resolved against the first address, this stays on the same host and scheme, so the token
        // goes along.
        QTest::newRow("relative") << "https://media.example.test/a.jpg" << "/cdn/a.jpg" << "a" << true << true;
        QTest::newRow("https to http, same host") << "https://media.example.test/a.jpg"
                                                  << "http://media.example.test/cdn/a.jpg" << "a" << true << false;
        // The target belongs to the service as well, but the token is tied to the host first asked
        // and is not passed on to a sibling.
        QTest::newRow("to another service host") << "https://media.example.test/a.jpg"
                                                 << "https://img.example.test/cdn/a.jpg" << "a" << true << false;
        // The name ends in the service domain but without a dot before it, so a bare suffix
        // comparison would wrongly match.
        QTest::newRow("to a look-alike host") << "https://media.example.test/a.jpg"
                                              << "https://evilexample.test/cdn/a.jpg" << "a" << true << false;
        QTest::newRow("from outside to the service") << "http://cdn.elsewhere.net/a.jpg"
                                                     << "https://media.example.test/cdn/a.jpg" << "a" << false << false;
        // A different port counts as a different server, even with the same host name.
        QTest::newRow("the http server, then another port of it")
            << "http://app.example.test:8080/a.jpg" << "http://app.example.test:9090/cdn/a.jpg" << "a" << true << false;
        QTest::newRow("the http server, then its own other path")
            << "http://app.example.test:8080/a.jpg" << "/cdn/a.jpg" << "a" << true << true;
        // The redirect is not followed, so the 302 itself becomes the error. With a single request
        // made, the last column is not checked for this row.
        QTest::newRow("not a web address") << "https://media.example.test/a.jpg" << "file:///etc/passwd"
                                           << "error: HTTP request failed, statusCode: 302, https://media.example.test/a.jpg"
                                           << true << false;
    }
    void picturesBehindRedirectsAreFetched()
    {
        QFETCH(QString, url);
        QFETCH(QString, location);
        QFETCH(QString, result);
        QFETCH(bool, tokenFirst);
        QFETCH(bool, tokenSecond);
        SlideshowFakes w;
        // This lets the two rows on port 8080 carry the token over plain http; the http address of
        // the media host still goes without it.
        w.settings.appServerBase = QStringLiteral("http://app.example.test:8080"); // a server in clear
        w.http.setTvToken(QStringLiteral("device-token"));
        // Replies are matched by path, so these two serve every row whatever its host, scheme or
        // port.
        w.transport.answer(QStringLiteral("/a.jpg"), 302, {}, {{"Location", location.toUtf8()}});
        w.transport.answer(QStringLiteral("/cdn/a.jpg"), 200, pictureBytes(QStringLiteral("a")));
        TaskProbe<QString> probe(outcome(w.images.load(url, std::nullopt)));
        w.clock.advance(1ms);
        QCOMPARE(probe.value(), result);

        const auto requests = w.transport.requests();
        // A failed row stops after the first request; in the others the redirect adds exactly one.
        QCOMPARE(requests.size(), result.startsWith(QLatin1String("error")) ? 1 : 2);
        QCOMPARE(requests[0].request.header("X-TV-Token").has_value(), tokenFirst);
        if (requests.size() > 1) {
            // Resolving against the first address covers both kinds of row: a relative location
            // takes over its host and port, an absolute one replaces it.
            QCOMPARE(requests[1].request.url, QUrl(url).resolved(QUrl(location)));
            QCOMPARE(requests[1].request.header("X-TV-Token").has_value(), tokenSecond);
        }
    }

    void endlessRedirectsEndAfterFiveHops()
    {
        SlideshowFakes w;
        // The location points back to the same path, so each request that follows it gets another
        // redirect.
        w.transport.answer(QStringLiteral("/loop.jpg"), 302, {}, {{"Location", "/loop.jpg"}});
        TaskProbe<QString> probe(outcome(w.images.load(QStringLiteral("http://media.example.test/loop.jpg"), std::nullopt)));
        w.clock.advance(1ms);
        QCOMPARE(probe.value(), QStringLiteral("error: HTTP request failed, statusCode: 302, http://media.example.test/loop.jpg"));
        // The first request is not a redirect, hence the one added to the limit. The last 302 is
        // then reported as the failure.
        QCOMPARE(w.transport.requests().size(), 1 + qb::MediaHttpClient::kMaxRedirects);
    }

    // A picture fetched into memory may weigh at most the picture limit: announced larger, or
    // bringing more (an endless body), it fails at the limit with one log line and its transfer is
    // aborted; up to the limit it is fetched.
    void picturesOverTheLimitAreRefused_data()
    {
        QTest::addColumn<int>("pieces"); // 8 MiB each, one a second
        QTest::addColumn<QByteArray>("contentLength");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<bool>("refused");
        // Nine pieces make 72 MiB, so the ninth is the one that crosses the limit of 64 MiB, and
        // no announced length warns beforehand.
        QTest::newRow("endless body") << 9 << QByteArray() << true << true;
        // One byte more than 64 MiB, which is 67,108,864. The single piece is far below the limit,
        // so the announcement alone must cause the refusal.
        QTest::newRow("announced over the limit") << 1 << QByteArray("67108865") << false << true;
        // Eight pieces of 8 MiB are exactly 64 MiB: the limit itself is still allowed.
        QTest::newRow("exactly the limit") << 8 << QByteArray() << false << false;
    }
    void picturesOverTheLimitAreRefused()
    {
        QFETCH(int, pieces);
        QFETCH(QByteArray, contentLength);
        QFETCH(bool, endless);
        QFETCH(bool, refused);
        SlideshowFakes w;
        const QByteArray piece(8 * 1024 * 1024, 'x');
        QList<FakeHttpTransport::Chunk> chunks;
        for (int i = 0; i < pieces; ++i)
            chunks.append({i == 0 ? 0ms : 1000ms, piece});
        HttpHeaders headers;
        if (!contentLength.isEmpty())
            headers.append({"Content-Length", contentLength});
        // Stall leaves the body open after the last piece, so the request cannot end by itself and
        // has to be cut off by the limit.
        w.transport.script(QStringLiteral("/big.jpg"),
                           FakeHttpTransport::streamed(200, chunks,
                                                       endless ? FakeHttpTransport::BodyEnd::Stall : FakeHttpTransport::BodyEnd::Finish,
                                                       headers));
        LogCapture log;
        TaskProbe<HttpOutcome> probe(outcomeOf(w.mediaHttp.get(QUrl(QStringLiteral("http://media.example.test/big.jpg")), 20s)));
        // The first piece comes at 0 s and the ninth at 8 s. Ten seconds cover them all and stay
        // below the 20 s given to get(), so a time-out cannot be mistaken for the limit.
        w.clock.advance(10s);
        QVERIFY(probe.isDone());
        if (!refused) {
            QCOMPARE(probe.value().response->body.size(), MediaHttpClient::kMaxPictureBytes);
            QVERIFY(log.lines.isEmpty());
            return;
        }
        QCOMPARE(probe.value().error, std::optional<HttpError::Kind>(HttpError::Kind::TooLarge));
        QCOMPARE(log.lines, QStringList{QStringLiteral("⚠️ Media reply dropped, reply larger than 64 MiB: "
                                                       "GET http://media.example.test/big.jpg")});
        // Exactly one transfer was aborted and none is left open, so an endless body does not go
        // on arriving after the refusal.
        QCOMPARE(w.transport.abortedStreams(), 1);
        QCOMPARE(w.transport.openStreams(), 0);
    }

    void aPictureTimeOutLeavesTheServerClientAlone()
    {
        SlideshowFakes w;
        w.transport.answer(QStringLiteral("/status.php"), 200, "ok");
        TaskProbe<HttpResponse> before(w.http.httpGet(QUrl(QStringLiteral("https://status.example.test/status.php"))));
        w.clock.advance(1ms);
        QVERIFY(before.isDone());
        // Identifies the client that server requests use, for comparison after the picture has
        // timed out.
        const int serverClient = w.transport.requests().constLast().clientId;

        w.transport.hang(QStringLiteral("/slow.jpg"));
        TaskProbe<QString> picture(outcome(w.images.load(QStringLiteral("http://media.example.test/slow.jpg"), std::nullopt)));
        // One second short of the limit the load must still be waiting; the next second ends it.
        // Together they pin the time-out at 20 s.
        w.clock.advance(19s);
        QVERIFY(!picture.isDone());
        w.clock.advance(1s);
        QCOMPARE(picture.value(), QStringLiteral("error: GET http://media.example.test/slow.jpg timed out after 20 s"));
        QCOMPARE(w.transport.openStreams(), 0); // its connection is released

        // The server requests go on over the same client, which is never closed.
        w.clock.advance(qb::HttpAccess::kRetiredClientGrace);
        // The grace period has passed by now, so if the time-out had retired the server client,
        // this request would carry another client id.
        TaskProbe<HttpResponse> after(w.http.httpGet(QUrl(QStringLiteral("https://status.example.test/status.php"))));
        w.clock.advance(1ms);
        QVERIFY(after.isDone());
        QCOMPARE(w.transport.requests().constLast().clientId, serverClient);
        // An empty value means that no closing time was recorded for this client.
        QCOMPARE(w.transport.closedAtMs(serverClient), std::nullopt);

        // The media client stays in use for the next picture.
        w.servePictures({QStringLiteral("a")});
        TaskProbe<QString> next(outcome(w.images.load(urlOf(QStringLiteral("a")), std::nullopt)));
        w.clock.advance(1ms);
        QCOMPARE(next.value(), QStringLiteral("a"));
    }
};

// Decoding into QImage needs no window system, so a core application is enough and the test can
// run without a display.
QTEST_GUILESS_MAIN(TstSlideImages)
#include "tst_slide_images.moc"
