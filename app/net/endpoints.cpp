/*
 * Builds the addresses of the server's scripts as QUrl values, without sending anything. Most
 * methods join a fixed script path with their arguments and pass it to app() or statusServer(),
 * which put the matching configured base in front.
 */
#include "endpoints.h"

namespace qb {

namespace {
// Uses the clock fields of the time as given, without converting its zone, in fixed widths on a
// 24-hour clock: 7:09 in the evening ends in &hour=19&min=09.
QString dateQuery(const QDateTime& at)
{
    return QStringLiteral("&date=") + at.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("&hour=")
        + at.toString(QStringLiteral("HH")) + QStringLiteral("&min=") + at.toString(QStringLiteral("mm"));
}
} // namespace

QString queryEncode(const QString& text)
{
    QByteArray encoded = QUrl::toPercentEncoding(text);
    // A plus sign in the text is already %2B by now, so each + made here stands for a space: "a
    // b+c" becomes "a+b%2Bc".
    encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

QUrl Endpoints::app(const QString& pathAndQuery) const
{
    // Plain joining: the base must not end in a slash, or the path would start with two.
    return QUrl(m_settings.appServerBase + pathAndQuery);
}

QUrl Endpoints::statusServer(const QString& pathAndQuery) const
{
    return QUrl(m_settings.statusServerBase + pathAndQuery);
}

QUrl Endpoints::appRoot() const
{
    return QUrl(m_settings.appServerBase);
}

QUrl Endpoints::pairId(const QString& hardwareId) const
{
    return app(QStringLiteral("/pair_id.php?ip=") + hardwareId);
}

QUrl Endpoints::functionSlider(const QString& code) const
{
    return app(QStringLiteral("/function_slider.php?code=") + queryEncode(code));
}

QUrl Endpoints::functionSlider(const QString& code, const QDateTime& at) const
{
    return app(QStringLiteral("/function_slider.php?code=") + queryEncode(code) + dateQuery(at));
}

QUrl Endpoints::tvToken() const
{
    return app(QStringLiteral("/tv_token.php"));
}

QUrl Endpoints::rtToken(const QString& code) const
{
    return app(QStringLiteral("/rt_token.php?code=") + queryEncode(code));
}

QUrl Endpoints::tvLog(const QString& code) const
{
    return app(QStringLiteral("/tv_log.php?code=") + queryEncode(code));
}

QUrl Endpoints::tvHealth(const QString& code) const
{
    return app(QStringLiteral("/tv_health.php?code=") + queryEncode(code));
}

QUrl Endpoints::geoip() const
{
    return app(QStringLiteral("/geoip.php"));
}

QUrl Endpoints::getgeo() const
{
    return app(QStringLiteral("/getgeo.php"));
}

QUrl Endpoints::menu(const QString& code) const
{
    return app(QStringLiteral("/menu.php?code=") + queryEncode(code));
}

QUrl Endpoints::versionJson(std::optional<qint64> epochMs) const
{
    if (!epochMs)
        return app(QStringLiteral("/version.json"));
    // The changing time makes each address differ, so a cache keyed by address cannot answer with
    // an older reply.
    return app(QStringLiteral("/version.json?t=") + QString::number(*epochMs));
}

QUrl Endpoints::versionPhp(qint64 epochMs) const
{
    return app(QStringLiteral("/version.php?t=") + QString::number(epochMs));
}

QUrl Endpoints::updateStatus(const QString& code) const
{
    return app(QStringLiteral("/update_status.php?code=") + queryEncode(code));
}

QUrl Endpoints::status(const QString& code, const QDateTime& minute, const QString& tz, bool windows) const
{
    // tz is a ready piece of query such as HttpAccess::tzParam() returns, with its own &tz= and
    // already encoded, so encoding it again would garble it.
    QString query = QStringLiteral("/status.php?code=") + queryEncode(code) + dateQuery(minute) + tz;
    if (windows)
        query += QStringLiteral("&windows=1");
    return statusServer(query);
}

QUrl Endpoints::screenPower(const QString& code, int on, const QString& reason, const QString& at,
                            const QString& platform, const QString& tz) const
{
    return statusServer(QStringLiteral("/screen_power.php?code=") + queryEncode(code) + QStringLiteral("&on=")
                        + QString::number(on) + QStringLiteral("&r=") + queryEncode(reason)
                        + QStringLiteral("&at=") + queryEncode(at) + QStringLiteral("&p=") + queryEncode(platform) + tz);
}

} // namespace qb
