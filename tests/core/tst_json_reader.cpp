// The bounded JSON reader on its own: what it reads and how, each reason it refuses, its one log
// line, the limits a caller may choose, and values at the limits.

#include "core/json_reader.h"
#include "log_capture.h"

#include <QtTest>

using namespace qb;
using Json = JsonReader::Json;

// QtTest keeps column values in QVariant, so the enum has to be a known metatype; the macro must
// stand outside every namespace and therefore names it in full.
Q_DECLARE_METATYPE(qb::JsonFault)

namespace {

QByteArray nestedArrays(int levels)
{
    // The innermost array is empty, so the depth is exactly levels: 2 gives [[]].
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

QByteArray nestedObjects(int levels)
{
    QByteArray text;
    for (int i = 0; i < levels; ++i)
        text += "{\"a\":";
    // The null inside is a scalar and adds no level: 2 gives {"a":{"a":null}}.
    return text + "null" + QByteArray(levels, '}');
}

// Arrays and objects by turns, `levels` deep.
QByteArray nestedMixed(int levels)
{
    QByteArray open;
    QByteArray close;
    for (int i = 0; i < levels; ++i) {
        open += i % 2 ? "{\"k\":" : "[";
        // Closers are prepended so that they mirror the openers; 3 levels give [{"k":[0]}].
        close.prepend(i % 2 ? '}' : ']');
    }
    return open + "0" + close;
}

QString dumped(const Json& value)
{
    return QString::fromStdString(value.dump());
}

} // namespace

class TstJsonReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a text, the fault expected and, for accepted text, its compact dump; refused
    // rows leave the last empty and reads() does not compare it.
    void reads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qb::JsonFault>("fault");
        QTest::addColumn<QString>("value"); // compact JSON of what was read

        using F = JsonFault;
        QTest::newRow("object, key order kept") << QByteArray("{\"b\":1,\"a\":[true,null,\"x\",-2.5]}") << F::None
                                                << "{\"b\":1,\"a\":[true,null,\"x\",-2.5]}";
        QTest::newRow("text") << QByteArray("\"caf\\u00e9 \\ud83d\\ude00\"") << F::None << "\"café 😀\"";
        QTest::newRow("white space and a byte order mark") << QByteArray("\xEF\xBB\xBF \r\n\t[1] \n") << F::None << "[1]";
        QTest::newRow("repeated key: the last wins, where the first was")
            << QByteArray("{\"a\":1,\"b\":2,\"a\":3}") << F::None << "{\"a\":3,\"b\":2}";
        // k0 to k39 are followed by a second k3. The expected text has the new value in the old
        // place, fourth, so replacement must not move the key.
        QByteArray wide = "{";
        QByteArray wideRead = "{";
        for (int i = 0; i < 40; ++i) {
            wide += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ',';
            wideRead += "\"k" + QByteArray::number(i) + "\":" + (i == 3 ? "\"again\"" : QByteArray::number(i)) + ',';
        }
        wide += "\"k3\":\"again\"}";
        wideRead.chop(1);
        wideRead += '}';
        QTest::newRow("repeated key in a wide object") << wide << F::None << QString::fromLatin1(wideRead);
        QTest::newRow("brackets in strings do not nest")
            << "[\"" + QByteArray(1000, '[') + "\",\"" + QByteArray(1000, '{') + "\"]" << F::None
            << "[\"" + QString(1000, u'[') + "\",\"" + QString(1000, u'{') + "\"]";
        // Taking the escaped quote for the end of the string would count the brackets after it;
        // the second string ends after an escaped backslash.
        QTest::newRow("escaped quotes in strings") << QByteArray("[\"\\\"[[[\",\"\\\\\"]") << F::None << "[\"\\\"[[[\",\"\\\\\"]";
        QTest::newRow("100 levels of arrays") << nestedArrays(100) << F::None << QString::fromLatin1(nestedArrays(100));
        QTest::newRow("largest integers") << QByteArray("[18446744073709551615,-9223372036854775808]") << F::None
                                          << "[18446744073709551615,-9223372036854775808]";
        // One past each 64-bit limit the number becomes a double, so digits are lost but the text
        // is accepted.
        QTest::newRow("integers beyond 64 bits read as numbers")
            << QByteArray("[18446744073709551616,-9223372036854775809]") << F::None
            << "[1.8446744073709552e+19,-9.223372036854776e+18]";
        QTest::newRow("1e308") << QByteArray("1e308") << F::None << "1e+308";
        QTest::newRow("four-byte UTF-8") << QByteArray("\"\xF0\x9F\x98\x80\"") << F::None << "\"😀\"";

        QTest::newRow("101 levels of arrays") << nestedArrays(101) << F::TooDeep << "";
        QTest::newRow("101 levels of objects") << nestedObjects(101) << F::TooDeep << "";
        QTest::newRow("101 levels of both") << nestedMixed(101) << F::TooDeep << "";
        QTest::newRow("400,000 levels") << nestedArrays(400000) << F::TooDeep << "";
        QTest::newRow("400,000 levels in an object that grows after them")
            << "{\"ok\":" + nestedArrays(400000) + ",\"token\":\"t\"}" << F::TooDeep << "";
        // The text is cut off as well as too deep, and the depth is what gets reported.
        QTest::newRow("400,000 levels, cut off") << QByteArray(400000, '[') << F::TooDeep << "";

        // Beyond the range of a double, about 1.8e308, a number is refused instead of becoming
        // infinity.
        QTest::newRow("1e999") << QByteArray("[1e999]") << F::NotJson << "";
        QTest::newRow("-1e999") << QByteArray("{\"a\":-1e999}") << F::NotJson << "";
        QTest::newRow("400 digits") << QByteArray(400, '7') << F::NotJson << "";

        QTest::newRow("lone continuation byte") << QByteArray("\"\x80\"") << F::InvalidUtf8 << "";
        QTest::newRow("overlong form") << QByteArray("\"\xC0\xAF\"") << F::InvalidUtf8 << "";
        QTest::newRow("overlong three bytes") << QByteArray("\"\xE0\x80\xAF\"") << F::InvalidUtf8 << "";
        // These bytes would decode to U+D800, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << QByteArray("\"\xED\xA0\x80\"") << F::InvalidUtf8 << "";
        QTest::newRow("above U+10FFFF") << QByteArray("\"\xF4\x90\x80\x80\"") << F::InvalidUtf8 << "";
        // The closing quote is missing too, but the incomplete sequence, E2 82 without its third
        // byte, decides the fault.
        QTest::newRow("sequence cut at the end") << QByteArray("\"\xE2\x82") << F::InvalidUtf8 << "";
        QTest::newRow("Latin-1 text") << QByteArray("{\"city\":\"K\xF6ln\"}") << F::InvalidUtf8 << "";
        // Written as an escape the text is pure ASCII, so the bytes pass as UTF-8 and the refusal
        // is NotJson.
        QTest::newRow("escaped lone surrogate") << QByteArray("\"\\ud800\"") << F::NotJson << "";

        // In these rows the text ends where more input could still have completed it; empty input
        // further down is NotJson instead.
        QTest::newRow("object cut off") << QByteArray("{\"a\":") << F::Truncated << "";
        QTest::newRow("text cut off") << QByteArray("[\"abc") << F::Truncated << "";
        QTest::newRow("array cut off") << QByteArray("[1,2") << F::Truncated << "";
        QTest::newRow("word cut off") << QByteArray("tru") << F::Truncated << "";
        QTest::newRow("escape cut off") << QByteArray("\"\\u00") << F::Truncated << "";

        QTest::newRow("empty") << QByteArray() << F::NotJson << "";
        QTest::newRow("white space only") << QByteArray(" \n\t\r ") << F::NotJson << "";
        QTest::newRow("byte order mark only") << QByteArray("\xEF\xBB\xBF") << F::NotJson << "";
        // Exactly at the size limit, so it is judged by its content; one more byte of the same
        // blank gives TooLarge in the last row.
        QTest::newRow("8 MiB of white space") << QByteArray(8 * 1024 * 1024, ' ') << F::NotJson << "";
        QTest::newRow("trailing comma") << QByteArray("[1,]") << F::NotJson << "";
        QTest::newRow("trailing garbage") << QByteArray("[1] x") << F::NotJson << "";
        QTest::newRow("two documents") << QByteArray("[][]") << F::NotJson << "";
        // The explicit length of 6 is needed: without it QByteArray would stop at the NUL and hold
        // a valid [1].
        QTest::newRow("NUL after the value") << QByteArray("[1]\0[2", 6) << F::NotJson << "";
        QTest::newRow("NUL in a text") << QByteArray("[\"a\0b\"]", 7) << F::NotJson << "";
        QTest::newRow("NaN") << QByteArray("NaN") << F::NotJson << "";
        QTest::newRow("comment") << QByteArray("// note\n[1]") << F::NotJson << "";
        QTest::newRow("single quotes") << QByteArray("{'a':1}") << F::NotJson << "";
        QTest::newRow("HTML") << QByteArray("<html><body>502</body></html>") << F::NotJson << "";

        QTest::newRow("over 8 MiB") << QByteArray(8 * 1024 * 1024 + 1, ' ') << F::TooLarge << "";
    }
    void reads()
    {
        QFETCH(QByteArray, text);
        QFETCH(qb::JsonFault, fault);
        QFETCH(QString, value);
        const JsonRead read = JsonReader::readQuietly(text);
        QCOMPARE(JsonReader::faultName(read.fault), JsonReader::faultName(fault));
        QCOMPARE(read.ok(), read.error.isEmpty());
        if (read.ok()) {
            QCOMPARE(dumped(read.value), value);
        } else {
            // A refusal yields a discarded value, neither null nor a part of the document, and a
            // message opening with the fault's name.
            QVERIFY(read.value.is_discarded());
            QVERIFY2(read.error.startsWith(QLatin1String(JsonReader::faultName(fault))), qPrintable(read.error));
        }
    }

    void logsOneLineNamingTheReader()
    {
        qbtest::LogCapture log;
        QVERIFY(JsonReader::read("[1]", "probe").ok());
        QVERIFY(!JsonReader::readQuietly(nestedArrays(200)).ok());
        QCOMPARE(log.lines, QStringList{});
        QVERIFY(JsonReader::parse(nestedArrays(200), "probe").is_discarded());
        QVERIFY(!JsonReader::read("[\"\xFF\"]", "status reply").ok());
        // The byte position counts from 1: the bracket and the quote are bytes 1 and 2, \xFF is 3.
        QCOMPARE(log.lines, (QStringList{"⚠️ JSON refused (probe): too deep: nested more than 100 levels",
                                         "⚠️ JSON refused (status reply): invalid UTF-8 at byte 3"}));
    }

    void limitsAreTheCallersChoice()
    {
        JsonLimits limits;
        limits.maxDepth = 2;
        limits.maxBytes = 5;
        // Five bytes and two levels sit exactly on both limits. The next text, 6 bytes and 3
        // levels deep, breaks both, and size is reported first.
        QCOMPARE(dumped(JsonReader::readQuietly("[[1]]", limits).value), QStringLiteral("[[1]]"));
        QCOMPARE(JsonReader::readQuietly("[[[]]]", limits).fault, JsonFault::TooLarge);
        QCOMPARE(JsonReader::readQuietly("[[[]]", limits).fault, JsonFault::TooDeep);
        QCOMPARE(JsonReader::readQuietly("{\"a\":{\"b\":{}}}", JsonLimits{100, 2, JsonLimits::Utf8::Refuse}).fault,
                 JsonFault::TooDeep);

        // Malformed UTF-8 as U+FFFD, the way the text reads once kept as a QString.
        const JsonLimits replacing{JsonLimits::kMaxBytes, JsonLimits::kMaxDepth, JsonLimits::Utf8::Replace};
        const JsonRead replaced = JsonReader::readQuietly("{\"city\":\"K\xF6ln\",\"n\":\"\xED\xA0\x80\"}", replacing);
        QVERIFY(replaced.ok());
        QCOMPARE(QString::fromStdString(replaced.value["city"].get<std::string>()), QStringLiteral("K\uFFFDln"));
        QVERIFY(!QString::fromStdString(replaced.value["n"].get<std::string>()).contains(QChar(0xD800)));
        // Outside a string the replacement character is not JSON either, so the fault is NotJson
        // and not InvalidUtf8.
        QCOMPARE(JsonReader::readQuietly("\xFF[1]", replacing).fault, JsonFault::NotJson);
        QCOMPARE(JsonReader::readQuietly(nestedArrays(101), replacing).fault, JsonFault::TooDeep);
    }

    // A value at the depth limit, with objects that grow after their deepest member, copies, prints
    // and goes away like any other.
    void valuesAtTheLimitAreOrdinaryValues()
    {
        QByteArray text;
        // kMaxDepth - 1 objects plus the array inside them make kMaxDepth levels.
        for (int i = 0; i < JsonReader::kMaxDepth - 1; ++i)
            text += "{\"deep\":";
        text += "[]";
        // i = 0 closes the innermost object, so the outermost one gets kMaxDepth - 2, which the
        // last check expects.
        for (int i = 0; i < JsonReader::kMaxDepth - 1; ++i)
            text += ",\"after\":" + QByteArray::number(i) + '}';
        const JsonRead read = JsonReader::readQuietly(text);
        QVERIFY2(read.ok(), qPrintable(read.error));
        const Json copy = read.value;
        QCOMPARE(copy, read.value);
        // Holds byte for byte because the text has no white space and key order is kept.
        QCOMPARE(QByteArray::fromStdString(copy.dump()), text);
        QCOMPARE(read.value["after"].get<int>(), JsonReader::kMaxDepth - 2);
    }

    // Objects of any width read with each key once, in order; a repeated key late in a wide object
    // replaces its first value.
    void wideObjects()
    {
        QByteArray text = "{";
        // At no more than 17 bytes a member the text stays below 3.4 MB, under the 8 MiB limit; a
        // larger count would have to respect that.
        for (int i = 0; i < 200000; ++i)
            text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ',';
        text += "\"k7\":-1}";
        const JsonRead read = JsonReader::readQuietly(text);
        QVERIFY(read.ok());
        QCOMPARE(read.value.size(), size_t(200000));
        QCOMPARE(read.value["k7"].get<int>(), -1);
        QCOMPARE(read.value.begin().key(), std::string("k0"));
        // The last key is still k199999: the second k7 took the place of the first and added
        // nothing at the end.
        QCOMPARE((--read.value.end()).key(), std::string("k199999"));
    }
};

QTEST_MAIN(TstJsonReader)
#include "tst_json_reader.moc"
