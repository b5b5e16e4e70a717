/*
 * Builds the whole CSV in memory as UTF-8. playsCsv gathers the raw fields of a row, and appendRow
 * passes them through csvField before joining them. The header and the data rows walk the same
 * kRecordColumns list, so a change to that list moves both together.
 */
#include "plays_csv.h"

namespace qb::service {

namespace {

// The record's keys as the player writes them, after the service's own columns.
constexpr const char* kRecordColumns[] = {"record_id",    "medianame",   "apptype", "startdate", "enddate",
                                          "account_type", "provider_id", "city",    "country",   "longitude",
                                          "latitude",     "media_id",    "ad"};

void appendRow(QByteArray& csv, const QStringList& fields) {
    QStringList quoted;
    for (const QString& field : fields)
        quoted.append(csvField(field));
    csv += quoted.join(u',').toUtf8() + "\r\n";
}

} // namespace

QString csvField(const QString& text) {
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    QString value = text;
    // Looks at the raw first character, before the outer quotes go on: =1+2 becomes "'=1+2", while
    // a=b is only quoted.
    if (!value.isEmpty() && formulaStarts.contains(value.front()))
        value.prepend(u'\'');
    value.replace(u'"', QStringLiteral("\"\""));
    return u'"' + value + u'"';
}

QByteArray playsCsv(const QList<StoredPlay>& plays) {
    QByteArray csv;
    QStringList header{QStringLiteral("code"), QStringLiteral("destination"), QStringLiteral("received_at")};
    for (const char* column : kRecordColumns)
        header.append(QLatin1String(column));
    appendRow(csv, header);
    for (const StoredPlay& play : plays) {
        QStringList row{play.code, play.destination, play.receivedAt};
        // A missing key, or a record that is not an object, gives an empty field, so each row
        // keeps the header's 16 columns.
        for (const char* column : kRecordColumns)
            row.append(play.record.is_object() && play.record.contains(column) ? jsonText(play.record[column])
                                                                               : QString());
        appendRow(csv, row);
    }
    return csv;
}

} // namespace qb::service
