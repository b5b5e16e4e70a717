/*
 * Checks how the bytes of a playlist reply become a header and slides, how single fields of those
 * records are read, and when two slide lists count as the same. Most checks are tables: a slot
 * ending in _data fills the rows, and QtTest then runs the slot of the same name once for each
 * row, which fetches its columns by name. Whole replies go through parsePlaylist, while single
 * records are built by parsed() and read through readerValue(), which brings text, numbers,
 * booleans and missing values into one QVariant. Nothing is carried from one test to the next, so
 * each can run alone. The random bodies come from fixed seeds, so every run sees the same bytes.
 */
#include "playlist/playlist_records.h"
#include "media/download_queue.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace qb;
using Json = nlohmann::ordered_json;
using R = PlaylistRecords;

namespace {

// Builds a record from JSON text written in the tests. Json::parse throws on malformed text, so a
// row's record has to be valid JSON by itself, even where it is not an object.
Json parsed(const QString& text)
{
    return Json::parse(text.toStdString());
}

// Keeps a missing text apart from an empty one: no value gives an invalid variant, while an empty
// text gives a valid variant that holds "". The rows "ad absent" and "ad empty" depend on this
// difference.
QVariant variantOf(const std::optional<QString>& value)
{
    return value ? QVariant(*value) : QVariant();
}

// The same for numbers, so that 0 stays a value: "impressions zero" expects a valid 0 and
// "impressions absent" an invalid variant.
QVariant variantOf(const std::optional<int>& value)
{
    return value ? QVariant(*value) : QVariant();
}

// One reader by name, its answer as a variant (none = an invalid variant).
QVariant readerValue(const QString& reader, const Json& record)
{
    // The readers returned directly have an answer for every record, so their variant is valid
    // even when the key is missing. The variant takes the type of the reader's result, and
    // readers() compares that type too.
    if (reader == QLatin1String("orientation"))
        return R::orientation(record);
    if (reader == QLatin1String("degrees"))
        return R::orientationDegrees(record);
    if (reader == QLatin1String("global"))
        return R::globalAutorefresh(record);
    if (reader == QLatin1String("default"))
        return R::defaultAutorefresh(record);
    if (reader == QLatin1String("autorefresh"))
        return R::autorefreshMinutes(record);
    if (reader == QLatin1String("counter"))
        return R::counterEnabled(record);
    if (reader == QLatin1String("counterUrl"))
        return R::counterUrl(record);
    if (reader == QLatin1String("accountType"))
        return R::accountType(record);
    if (reader == QLatin1String("providerId"))
        return R::providerId(record);
    if (reader == QLatin1String("city"))
        return R::city(record);
    if (reader == QLatin1String("country"))
        return R::country(record);
    if (reader == QLatin1String("longitude"))
        return R::longitude(record);
    if (reader == QLatin1String("latitude"))
        return R::latitude(record);
    if (reader == QLatin1String("expired"))
        return R::isExpired(record);
    if (reader == QLatin1String("url"))
        return R::url(record);
    if (reader == QLatin1String("type"))
        return R::type(record);
    if (reader == QLatin1String("dataTiming"))
        return R::dataTiming(record);
    // From here on the readers return an optional, which variantOf() turns into an invalid variant
    // when there is no value.
    if (reader == QLatin1String("transition"))
        return variantOf(R::transition(record));
    if (reader == QLatin1String("medianame"))
        return variantOf(R::medianame(record));
    if (reader == QLatin1String("mediaId"))
        return variantOf(R::mediaId(record));
    if (reader == QLatin1String("ad"))
        return variantOf(R::ad(record));
    if (reader == QLatin1String("impressionsLeft"))
        return variantOf(R::impressionsLeft(record));
    if (reader == QLatin1String("slideCounterUrl"))
        return variantOf(R::slideCounterUrl(record));
    if (reader == QLatin1String("relayUrl"))
        return variantOf(R::relayUrl(record));
    // A name without a branch must stop the run. An invalid variant returned here would look like
    // "none" and let a row with a misspelt reader pass whenever it expects no value.
    qFatal("unknown reader %s", qPrintable(reader));
    return {};
}

// Fills a body with bytes over the full range 0 to 255. The same seed gives the same bytes on
// every run, so a failure can be repeated.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    // The array starts with undefined content, which is fine only because the loop below writes
    // every byte before the array is returned.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random.bounded(256));
    return bytes;
}

// Random text made of JSON's own characters, so the parser gets far before it fails.
QByteArray jsonishGarbage(int size, quint32 seed)
{
    // Holds the brackets, quote, separators, digits and number signs of JSON, and the letters
    // needed to spell true, false and null.
    static const QByteArray alphabet = QByteArrayLiteral("[]{}\",:0123456789.-eE truefalsn\\");
    QRandomGenerator random(seed);
    // The fixed start opens an array and an object, so the text is not turned down at its first
    // character. These two bytes count towards size.
    QByteArray bytes = "[{";
    while (bytes.size() < size)
        bytes += alphabet.at(random.bounded(alphabet.size()));
    return bytes;
}

// Makes a list with an empty header and one slide that is levels arrays deep. The outer list adds
// one more level, so nested(3) gives [{},[[[]]]] with a total depth of 4.
QByteArray nested(int levels)
{
    return "[{}," + QByteArray(levels, '[') + QByteArray(levels, ']') + "]";
}

} // namespace

// QtTest finds the tests through the private slots, so a new test has to be declared among them,
// and its table has to carry the test's name followed by _data.
class TstPlaylistRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows that must parse come first, then those that must be refused. A refused row still fills
    // the two counts, because every column needs a value, but the test returns before it compares
    // them.
    void parsePlaylist_data()
    {
        // The bodies are wrapped in QByteArray because a plain literal would enter the row as a
        // QString, which does not fit this column.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("headerKeys");
        QTest::addColumn<int>("slides");

        QTest::newRow("one empty object") << QByteArray("[{}]") << true << 0 << 0;
        // The first element is the header and is not counted as a slide: three elements give a
        // header with 2 keys and 2 slides.
        QTest::newRow("header and slides")
            << QByteArray(R"([{"orientation":"H","counter":"yes"},{"url":"a.jpg"},{"url":"b.mp4"}])") << true << 2 << 2;
        // Only the first element has to be an object. The other four are kept as slides whatever
        // their kind, so nothing is dropped and positions stay as sent.
        QTest::newRow("later elements of any kind") << QByteArray(R"([{}, 1, "x", null, []])") << true << 0 << 4;
        QTest::newRow("white space around") << QByteArray(" \r\n[{}]\n ") << true << 0 << 0;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[{}]") << true << 0 << 0;
        // The byte E9 followed by a quote is not valid UTF-8, and the JSON library refuses such
        // text. The row passes only as long as the body is repaired before or while it is read.
        QTest::newRow("malformed UTF-8 in a text") << QByteArray("[{}, {\"medianame\":\"caf\xE9\"}]") << true << 0 << 1;
        // The outer list adds a level to the kMaxDepth - 1 inner ones, so this body is exactly
        // kMaxDepth deep, the deepest that is accepted. "too deep" below has one level more and is
        // refused.
        QTest::newRow("deep but allowed") << nested(PlaylistRecords::kMaxDepth - 1) << true << 0 << 1;

        // Valid JSON, but without a first element there is no header, so the reader gives no
        // playlist rather than an empty one.
        QTest::newRow("empty array") << QByteArray("[]") << false << 0 << 0;
        QTest::newRow("top-level object") << QByteArray(R"({"url":"a.jpg"})") << false << 0 << 0;
        QTest::newRow("first element a number") << QByteArray("[1, {}]") << false << 0 << 0;
        QTest::newRow("first element an array") << QByteArray("[[{}]]") << false << 0 << 0;
        QTest::newRow("first element null") << QByteArray("[null, {}]") << false << 0 << 0;
        QTest::newRow("first element a text") << QByteArray(R"(["{}"])") << false << 0 << 0;
        // The body is one JSON string whose content looks like a playlist. It is not parsed a
        // second time.
        QTest::newRow("JSON text of a playlist") << QByteArray(R"("[{}]")") << false << 0 << 0;
        QTest::newRow("invalid JSON") << QByteArray(R"([{"url": }])") << false << 0 << 0;
        QTest::newRow("truncated") << QByteArray(R"([{"url":"a.jpg"})") << false << 0 << 0;
        // A valid list at the start is not enough: apart from white space, nothing may follow it.
        QTest::newRow("trailing garbage") << QByteArray("[{}] x") << false << 0 << 0;
        QTest::newRow("two documents") << QByteArray("[{}][{}]") << false << 0 << 0;
        QTest::newRow("HTML error page")
            << QByteArray("<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>"
                          "<body><h1>Bad Gateway</h1></body></html>")
            << false << 0 << 0;
        QTest::newRow("empty body") << QByteArray() << false << 0 << 0;
        QTest::newRow("white space only") << QByteArray(" \n\t") << false << 0 << 0;
        QTest::newRow("Paired") << QByteArray("Paired") << false << 0 << 0;
        QTest::newRow("wait") << QByteArray("wait") << false << 0 << 0;
        // Unlike the two words above, this is valid JSON and is refused because it is not a list.
        QTest::newRow("null") << QByteArray("null") << false << 0 << 0;
        QTest::newRow("64 KB random bytes") << randomBytes(64 * 1024, 7) << false << 0 << 0;
        QTest::newRow("64 KB JSON-like garbage") << jsonishGarbage(64 * 1024, 11) << false << 0 << 0;
        QTest::newRow("too deep") << nested(PlaylistRecords::kMaxDepth) << false << 0 << 0;
        // About 64 KB made almost wholly of brackets, with 32768 levels. Refusing it must not
        // depend on the call stack being large enough to follow them.
        QTest::newRow("64 KB of nesting") << nested(32 * 1024) << false << 0 << 0;
    }
    void parsePlaylist()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(int, headerKeys);
        QFETCH(int, slides);

        const auto playlist = PlaylistRecords::parsePlaylist(body);
        // Checked before anything is dereferenced: a refused body has no header or slides to look
        // at.
        QCOMPARE(playlist.has_value(), valid);
        if (!valid)
            return;
        QVERIFY(playlist->header.is_object());
        QCOMPARE(int(playlist->header.size()), headerKeys);
        QCOMPARE(int(playlist->slides.size()), slides);
        // What was parsed can be printed, as the signature does.
        QVERIFY(!PlaylistRecords::playlistSig(playlist->slides).isEmpty());
    }

    // Uses keys that are not in alphabetical order, so a change to a JSON type that sorts its keys
    // shows up at once: the header would then print alpha before zeta, and b after a.
    void parsedPlaylistKeepsOrderAndValues()
    {
        const auto playlist = PlaylistRecords::parsePlaylist(
            R"([{"zeta":1,"alpha":{"b":2,"a":1}},{"url":"1.jpg","type":"image/jpeg"},"odd",{"url":"2.mp4"}])");
        QVERIFY(playlist);
        // Comparing the printed text checks order, nesting and number types together, which
        // comparing single values would not.
        QCOMPARE(playlist->header.dump(), std::string(R"({"zeta":1,"alpha":{"b":2,"a":1}})"));
        QCOMPARE(playlist->slides.size(), std::size_t(3));
        QCOMPARE(playlist->slides[0].dump(), std::string(R"({"url":"1.jpg","type":"image/jpeg"})"));
        QCOMPARE(playlist->slides[1], Json("odd"));
        QCOMPARE(R::url(playlist->slides[2]), QStringLiteral("2.mp4"));
    }

    // The bad byte becomes one U+FFFD and the letters around it stay, so a damaged name does not
    // cost the whole playlist.
    void malformedUtf8IsReadAsReplacement()
    {
        const auto playlist = PlaylistRecords::parsePlaylist("[{}, {\"medianame\":\"caf\xE9\"}]");
        QVERIFY(playlist);
        QCOMPARE(R::medianame(playlist->slides[0]), std::optional<QString>(QStringLiteral("caf\uFFFD")));
    }

    // Each row names a record, a reader and the expected answer. The type inside the expected
    // variant counts as well: QVariant(7) is an int and QVariant("7") a text, and they are not
    // interchangeable here.
    void readers_data()
    {
        QTest::addColumn<QString>("record"); // JSON text of a header or slide
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QVariant>("expected"); // invalid = none

        // The one integer rule, through the display time of a slide.
        QTest::newRow("timing absent") << R"({})" << "dataTiming" << QVariant(10);
        // A number is taken either as a JSON integer or as text that is an integer as a whole.
        // Spaces around it, a plus sign and leading zeros do no harm; any other form falls back to
        // the reader's default, here 10.
        QTest::newRow("timing number") << R"({"data_timing":7})" << "dataTiming" << QVariant(7);
        QTest::newRow("timing text") << R"({"data_timing":"7"})" << "dataTiming" << QVariant(7);
        QTest::newRow("timing text with spaces") << R"({"data_timing":" 7 "})" << "dataTiming" << QVariant(7);
        QTest::newRow("timing text with plus") << R"({"data_timing":"+7"})" << "dataTiming" << QVariant(7);
        QTest::newRow("timing leading zeros") << R"({"data_timing":"007"})" << "dataTiming" << QVariant(7);
        QTest::newRow("timing zero") << R"({"data_timing":"0"})" << "dataTiming" << QVariant(0);
        QTest::newRow("timing negative") << R"({"data_timing":-3})" << "dataTiming" << QVariant(-3);
        QTest::newRow("timing not a number") << R"({"data_timing":"abc"})" << "dataTiming" << QVariant(10);
        // The text has to be a number to its end. Reading only the leading digits would give 7
        // here.
        QTest::newRow("timing number then text") << R"({"data_timing":"7s"})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing two numbers") << R"({"data_timing":"1 2"})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing empty text") << R"({"data_timing":""})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing fraction") << R"({"data_timing":7.5})" << "dataTiming" << QVariant(10);
        // The JSON library stores 7.0 as a floating-point number, and the rule goes by that type,
        // not by the value being whole.
        QTest::newRow("timing whole float") << R"({"data_timing":7.0})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing fraction text") << R"({"data_timing":"7.5"})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing boolean") << R"({"data_timing":true})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing null") << R"({"data_timing":null})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing array") << R"({"data_timing":[7]})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing object") << R"({"data_timing":{"s":7}})" << "dataTiming" << QVariant(10);
        // The text holds the Arabic-Indic digit seven. Only the digits 0 to 9 count.
        QTest::newRow("timing non-ASCII digit") << R"({"data_timing":"٧"})" << "dataTiming" << QVariant(10);
        // Held within a day either way, so that adding to it never runs over.
        QTest::newRow("timing largest int") << R"({"data_timing":2147483647})" << "dataTiming" << QVariant(86400);
        QTest::newRow("timing smallest int") << R"({"data_timing":"-2147483648"})" << "dataTiming" << QVariant(-86400);
        QTest::newRow("timing a day") << R"({"data_timing":86400})" << "dataTiming" << QVariant(86400);
        QTest::newRow("timing a day and a second") << R"({"data_timing":"86401"})" << "dataTiming" << QVariant(86400);
        // Two limits apply in order. 2147483647 still fits an int and is held to 86400, while one
        // more does not fit, counts as unreadable and gives the default 10.
        QTest::newRow("timing above int") << R"({"data_timing":2147483648})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing below int") << R"({"data_timing":-2147483649})" << "dataTiming" << QVariant(10);
        // This is the largest unsigned 64-bit value, 2^64 - 1. Converted to a signed type without
        // a range check, it would become -1 and be taken as a real time.
        QTest::newRow("timing huge unsigned") << R"({"data_timing":18446744073709551615})" << "dataTiming" << QVariant(10);
        QTest::newRow("timing huge text") << R"({"data_timing":"99999999999999999999"})" << "dataTiming" << QVariant(10);

        // Header.
        QTest::newRow("orientation absent") << R"({})" << "orientation" << QVariant("H");
        QTest::newRow("orientation absent degrees") << R"({})" << "degrees" << QVariant(0);
        // Only the exact text H, or no value at all, gives 0 degrees. Anything else that is
        // present gives 90, including a lower-case h, an empty text and the number 0.
        QTest::newRow("orientation H degrees") << R"({"orientation":"H"})" << "degrees" << QVariant(0);
        QTest::newRow("orientation V") << R"({"orientation":"V"})" << "orientation" << QVariant("V");
        QTest::newRow("orientation V degrees") << R"({"orientation":"V"})" << "degrees" << QVariant(90);
        QTest::newRow("orientation lower-case h degrees") << R"({"orientation":"h"})" << "degrees" << QVariant(90);
        QTest::newRow("orientation empty degrees") << R"({"orientation":""})" << "degrees" << QVariant(90);
        QTest::newRow("orientation number degrees") << R"({"orientation":0})" << "degrees" << QVariant(90);
        // A null counts as an absent key, so the default H applies and the angle is 0, unlike the
        // empty text two rows above.
        QTest::newRow("orientation null degrees") << R"({"orientation":null})" << "degrees" << QVariant(0);
        QTest::newRow("global absent") << R"({})" << "global" << QVariant(0);
        QTest::newRow("global text") << R"({"global_autorefresh":"300"})" << "global" << QVariant(300);
        QTest::newRow("global number") << R"({"global_autorefresh":300})" << "global" << QVariant(300);
        QTest::newRow("global unparsable") << R"({"global_autorefresh":"soon"})" << "global" << QVariant(0);
        // The value is passed on with its sign. Code that uses it has to expect less than zero.
        QTest::newRow("global negative") << R"({"global_autorefresh":"-5"})" << "global" << QVariant(-5);
        // The fallback differs by key although the integer rule is the same: 0 for the global
        // value, 900 for this one.
        QTest::newRow("default absent") << R"({})" << "default" << QVariant(900);
        QTest::newRow("default unparsable") << R"({"default_autorefresh":"abc"})" << "default" << QVariant(900);
        QTest::newRow("default text") << R"({"default_autorefresh":"600"})" << "default" << QVariant(600);
        QTest::newRow("default number") << R"({"default_autorefresh":600})" << "default" << QVariant(600);
        QTest::newRow("default null") << R"({"default_autorefresh":null})" << "default" << QVariant(900);
        QTest::newRow("autorefresh absent") << R"({})" << "autorefresh" << QVariant(0);
        QTest::newRow("autorefresh text") << R"({"autorefresh":"5"})" << "autorefresh" << QVariant(5);
        QTest::newRow("counter yes") << R"({"counter":"yes"})" << "counter" << QVariant(true);
        QTest::newRow("counter no") << R"({"counter":"no"})" << "counter" << QVariant(false);
        QTest::newRow("counter absent") << R"({})" << "counter" << QVariant(false);
        // Only a text can switch the counter on; the JSON value true leaves it off.
        QTest::newRow("counter boolean") << R"({"counter":true})" << "counter" << QVariant(false);
        QTest::newRow("counter url absent") << R"({})" << "counterUrl" << QVariant("");
        QTest::newRow("counter url null") << R"({"counter_url":null})" << "counterUrl" << QVariant("");
        QTest::newRow("counter url") << R"({"counter_url":"https://c.example/count"})" << "counterUrl"
                                     << QVariant("https://c.example/count");
        QTest::newRow("account type") << R"({"account_type":"pro"})" << "accountType" << QVariant("pro");
        QTest::newRow("account type absent") << R"({})" << "accountType" << QVariant("");
        // Text readers also take numbers and give their decimal text, so an id reads the same
        // whether it was sent as 123 or "123". Objects are not turned into text, as "latitude
        // object" shows.
        QTest::newRow("provider id number") << R"({"provider_id":123})" << "providerId" << QVariant("123");
        QTest::newRow("city") << R"({"city":"Zürich"})" << "city" << QVariant("Zürich");
        QTest::newRow("country absent") << R"({})" << "country" << QVariant("");
        QTest::newRow("longitude number") << R"({"longitude":8.5417})" << "longitude" << QVariant("8.5417");
        QTest::newRow("latitude text") << R"({"latitude":"47.3769"})" << "latitude" << QVariant("47.3769");
        QTest::newRow("latitude object") << R"({"latitude":{"v":1}})" << "latitude" << QVariant("");
        QTest::newRow("expired yes") << R"({"expire_date":"yes"})" << "expired" << QVariant(true);
        // The comparison ignores case. An actual date in this field is not compared with the clock
        // and reads as not expired.
        QTest::newRow("expired YES") << R"({"expire_date":"YES"})" << "expired" << QVariant(true);
        QTest::newRow("expired Yes") << R"({"expire_date":"Yes"})" << "expired" << QVariant(true);
        QTest::newRow("expired no") << R"({"expire_date":"no"})" << "expired" << QVariant(false);
        QTest::newRow("expired date") << R"({"expire_date":"2024-05-01"})" << "expired" << QVariant(false);
        QTest::newRow("expired absent") << R"({})" << "expired" << QVariant(false);

        // Slide.
        QTest::newRow("url") << R"({"url":"https://m.example/a.jpg"})" << "url" << QVariant("https://m.example/a.jpg");
        QTest::newRow("url absent") << R"({})" << "url" << QVariant("");
        QTest::newRow("url null") << R"({"url":null})" << "url" << QVariant("");
        // The type comes back as written. Ignoring case is left to the media type checks tested in
        // mediaTypes().
        QTest::newRow("type") << R"({"type":"Video/MP4"})" << "type" << QVariant("Video/MP4");
        QTest::newRow("type absent") << R"({})" << "type" << QVariant("");
        QTest::newRow("transition") << R"({"transition":"fade"})" << "transition" << QVariant("fade");
        QTest::newRow("transition absent") << R"({})" << "transition" << QVariant();
        QTest::newRow("medianame") << R"({"medianame":"Spring sale"})" << "medianame" << QVariant("Spring sale");
        QTest::newRow("media id number") << R"({"media_id":42})" << "mediaId" << QVariant("42");
        QTest::newRow("media id absent") << R"({})" << "mediaId" << QVariant();
        QTest::newRow("ad empty") << R"({"ad":""})" << "ad" << QVariant("");
        QTest::newRow("ad absent") << R"({})" << "ad" << QVariant();
        QTest::newRow("impressions absent") << R"({})" << "impressionsLeft" << QVariant();
        QTest::newRow("impressions text") << R"({"impressions_left":"2"})" << "impressionsLeft" << QVariant(2);
        QTest::newRow("impressions zero") << R"({"impressions_left":0})" << "impressionsLeft" << QVariant(0);
        QTest::newRow("impressions null") << R"({"impressions_left":null})" << "impressionsLeft" << QVariant();
        // There is no default to fall back on here, so an unreadable number becomes none. Reading
        // it as 0 would make it equal to a slide that has a count of zero.
        QTest::newRow("impressions unparsable") << R"({"impressions_left":"many"})" << "impressionsLeft" << QVariant();
        QTest::newRow("slide counter url") << R"({"counter_url":"https://ads.example/c"})" << "slideCounterUrl"
                                           << QVariant("https://ads.example/c");
        // The header reader takes the same key, counter_url, but gives an empty text when it is
        // absent. This one gives none.
        QTest::newRow("slide counter url absent") << R"({})" << "slideCounterUrl" << QVariant();
        QTest::newRow("relay url") << R"({"relay_url":"https://relay.example/live.m3u8"})" << "relayUrl"
                                   << QVariant("https://relay.example/live.m3u8");
        QTest::newRow("relay url absent") << R"({})" << "relayUrl" << QVariant();

        // A record that is not an object reads as an empty one.
        QTest::newRow("array record url") << R"(["url","a.jpg"])" << "url" << QVariant("");
        QTest::newRow("number record timing") << R"(7)" << "dataTiming" << QVariant(10);
        QTest::newRow("text record default") << R"("default_autorefresh")" << "default" << QVariant(900);
        QTest::newRow("null record orientation") << R"(null)" << "degrees" << QVariant(0);
        QTest::newRow("null record impressions") << R"(null)" << "impressionsLeft" << QVariant();
    }
    void readers()
    {
        QFETCH(QString, record);
        QFETCH(QString, reader);
        QFETCH(QVariant, expected);
        const QVariant actual = readerValue(reader, parsed(record));
        // Validity comes first, so "none" and an empty or zero value are told apart before the
        // contents are compared.
        QCOMPARE(actual.isValid(), expected.isValid());
        if (expected.isValid()) {
            // QVariant can treat numbers of different types as equal, such as true and 1, so the
            // type is compared separately.
            QCOMPARE(actual.typeId(), expected.typeId());
            QCOMPARE(actual, expected);
        }
    }

    // The expected text can use empty for "none" because a printed object has at least its two
    // braces.
    void playerIsTakenOnlyAsObject_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("expected"); // JSON text, empty = none

        QTest::newRow("object") << R"({"player":{"health_min":15,"restart_hour":"3"}})"
                                << R"({"health_min":15,"restart_hour":"3"})";
        QTest::newRow("empty object") << R"({"player":{}})" << "{}";
        QTest::newRow("absent") << R"({})" << "";
        // An object written inside a string is not unpacked, so it counts as none, while the real
        // empty object above is a player without settings.
        QTest::newRow("text") << R"({"player":"{}"})" << "";
        QTest::newRow("array") << R"({"player":[1]})" << "";
        QTest::newRow("null") << R"({"player":null})" << "";
    }
    void playerIsTakenOnlyAsObject()
    {
        QFETCH(QString, header);
        QFETCH(QString, expected);
        const auto player = PlaylistRecords::player(parsed(header));
        QCOMPARE(player.has_value(), !expected.isEmpty());
        // The printed form is compact and keeps the order of the keys, so the expected text in the
        // table must have no spaces and the same order.
        if (player)
            QCOMPARE(QString::fromStdString(player->dump()), expected);
    }

    // The three kinds exclude one another: live is exactly video/m3u8, video is any other type
    // starting with video/, and image is any type starting with image/. Case is ignored
    // throughout. A slide is kept on disk when it is an image or a video, but not when it is live.
    void mediaTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("live");
        // Whether the download queue keeps such a slide on disk.
        QTest::addColumn<bool>("cached");

        QTest::newRow("image/jpeg") << "image/jpeg" << true << false << false << true;
        QTest::newRow("IMAGE/PNG") << "IMAGE/PNG" << true << false << false << true;
        QTest::newRow("Image/JPEG") << "Image/JPEG" << true << false << false << true;
        QTest::newRow("video/mp4") << "video/mp4" << false << true << false << true;
        QTest::newRow("VIDEO/MP4") << "VIDEO/MP4" << false << true << false << true;
        QTest::newRow("Video/QuickTime") << "Video/QuickTime" << false << true << false << true;
        QTest::newRow("video/m3u8") << "video/m3u8" << false << false << true << false;
        QTest::newRow("VIDEO/M3U8") << "VIDEO/M3U8" << false << false << true << false;
        QTest::newRow("Video/M3u8") << "Video/M3u8" << false << false << true << false;
        // One extra letter is enough to leave the live kind: the whole type has to match, so this
        // one falls back to an ordinary video and is cached.
        QTest::newRow("video/m3u8 with suffix") << "video/m3u8x" << false << true << false << true;
        QTest::newRow("application/pdf") << "application/pdf" << false << false << false << false;
        QTest::newRow("empty") << "" << false << false << false << false;
        // The slash is part of the prefix. Without it, "image" here and "videos/mp4" below belong
        // to no kind.
        QTest::newRow("image without slash") << "image" << false << false << false << false;
        QTest::newRow("videos/mp4") << "videos/mp4" << false << false << false << false;
    }
    void mediaTypes()
    {
        QFETCH(QString, type);
        QFETCH(bool, image);
        QFETCH(bool, video);
        QFETCH(bool, live);
        QFETCH(bool, cached);
        QCOMPARE(PlaylistRecords::isImageType(type), image);
        QCOMPARE(PlaylistRecords::isVideoType(type), video);
        QCOMPARE(PlaylistRecords::isLiveType(type), live);
        Json slide = Json::object();
        // The address is the same in every row and ends in .jpg, so a row such as application/pdf
        // shows that the decision follows the type and not the file name.
        slide["url"] = "http://media.example/a.jpg";
        slide["type"] = type.toStdString();
        QCOMPARE(DownloadQueue::isCacheableSlide(slide), cached);
    }

    // The signature covers the slides alone and leaves out impressions_left and relay_url at their
    // top level. Rows marked true differ in those parts or in the header; rows marked false differ
    // in something the signature keeps.
    void signatureComparesReplies_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("same");

        // The rows below change a copy of this text with replace(), which does nothing when the
        // pattern is not found. Keep the patterns in step with this text, or a row marked true
        // compares two equal bodies.
        const QByteArray base = R"([{"counter":"yes"},{"url":"a.jpg","type":"image/jpeg","data_timing":"8","impressions_left":"5"},)"
                                R"({"url":"l.m3u8","type":"video/m3u8","relay_url":"https://r1.example/l.m3u8"}])";
        QTest::newRow("identical") << base << base << true;
        QTest::newRow("other impressions left")
            << base << QByteArray(base).replace(R"("impressions_left":"5")", R"("impressions_left":"4")") << true;
        // The pattern includes the comma before the key, so the object stays valid JSON once the
        // key is gone.
        QTest::newRow("impressions left dropped")
            << base << QByteArray(base).replace(R"(,"impressions_left":"5")", "") << true;
        QTest::newRow("other relay address")
            << base << QByteArray(base).replace("r1.example", "r2.example") << true;
        QTest::newRow("other header")
            << base << QByteArray(base).replace(R"({"counter":"yes"})", R"({"counter":"no"})") << true;
        QTest::newRow("other display time")
            << base << QByteArray(base).replace(R"("data_timing":"8")", R"("data_timing":"9")") << false;
        // The signature is printed JSON, so "8" and 8 differ in it although dataTiming() reads
        // both as 8.
        QTest::newRow("display time as number")
            << base << QByteArray(base).replace(R"("data_timing":"8")", R"("data_timing":8)") << false;
        QTest::newRow("other address") << base << QByteArray(base).replace("a.jpg", "b.jpg") << false;
        // Key order is part of the printed text, so the same values in another order count as a
        // change.
        QTest::newRow("keys in another order")
            << base << QByteArray(base).replace(R"("url":"a.jpg","type":"image/jpeg")", R"("type":"image/jpeg","url":"a.jpg")")
            << false;
        // The closing bracket of the list is the only one in base, so the new slide is inserted
        // exactly once, at the end.
        QTest::newRow("one slide more")
            << base << QByteArray(base).replace("]", R"(,{"url":"c.jpg"}])") << false;
        QTest::newRow("no slides") << QByteArray("[{}]") << QByteArray("[{\"x\":1}]") << true;
        // Only keys of the slide itself are left out. The same name inside a nested object stays
        // in the signature, so 1 and 2 differ.
        QTest::newRow("nested impressions left kept")
            << QByteArray(R"([{},{"url":"a","meta":{"impressions_left":1}}])")
            << QByteArray(R"([{},{"url":"a","meta":{"impressions_left":2}}])") << false;
        QTest::newRow("elements other than objects unchanged")
            << QByteArray(R"([{},"a",1])") << QByteArray(R"([{},"a",2])") << false;
    }
    void signatureComparesReplies()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, same);
        const auto a = PlaylistRecords::parsePlaylist(first);
        const auto b = PlaylistRecords::parsePlaylist(second);
        // Both bodies have to parse first. Two refused replies would have nothing to compare, and
        // reading their slides would be undefined.
        QVERIFY(a && b);
        QCOMPARE(PlaylistRecords::playlistSig(a->slides) == PlaylistRecords::playlistSig(b->slides), same);
    }

    // Fixes the exact text, not just equality, so the rule for what is left out and the compact
    // form cannot change unnoticed.
    void signatureText()
    {
        const std::vector<Json> slides{
            parsed(R"({"url":"a.jpg","impressions_left":3,"type":"image/jpeg","relay_url":"r","data_timing":"7"})"),
            Json(5),
            parsed(R"({"relay_url":"r"})"),
        };
        // The keys that remain keep their order after the two are taken out of the middle and the
        // end. The 5 passes through unchanged, and the third slide, which held only relay_url,
        // stays as {} so that the number of slides still shows.
        QCOMPARE(PlaylistRecords::playlistSig(slides),
                 QString::fromUtf8(R"([{"url":"a.jpg","type":"image/jpeg","data_timing":"7"},5,{}])"));
        QCOMPARE(PlaylistRecords::playlistSig({}), QStringLiteral("[]"));
        // The slides themselves keep their keys.
        QVERIFY(slides[0].contains("impressions_left"));
    }
};

// Supplies main() with a QCoreApplication, so the tests need no display. The .moc file is included
// afterwards because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstPlaylistRecords)
#include "tst_playlist_records.moc"
