#pragma once

#include "play_store.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qb::service {

// Plays as CSV (RFC 4180): a header row, then one row per play, every field in double quotes
// (a quote inside doubled), rows ending in CRLF. A field that a spreadsheet would read as a
// formula (starting with "=", "+", "-", "@", a tab or a carriage return) gets a leading "'".
QByteArray playsCsv(const QList<StoredPlay>& plays);

// One field in that form.
QString csvField(const QString& text);

} // namespace qb::service
