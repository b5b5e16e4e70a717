/*
 * Works out which addresses and players to try for a live stream, and which HTTP headers to send.
 * liveCandidates builds an ordered list from the given address, the master playlist derived from
 * it and an optional relay, with the platform deciding players and order. liveHeaders alternates
 * between plain headers and ones naming the site, which siteRoot cuts from the host. No result
 * depends on an earlier call.
 */
#include "live_candidates.h"

#include "net/media_address.h"

#include <QRegularExpression>
#include <QUrl>

namespace qb {

namespace {

const char kUserAgent[] = "Mozilla/5.0 (Linux; Android 12; SMART-TV) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/120.0.0.0 Safari/537.36";

bool isTwoLetters(const QString& label)
{
    // The size is tested first, which keeps at(0) and at(1) in range.
    return label.size() == 2 && label.at(0).isLetter() && label.at(1).isLetter();
}

bool isCountrySecondLevel(const QString& label)
{
    static const QStringList names = {QStringLiteral("co"), QStringLiteral("com"), QStringLiteral("net"),
                                      QStringLiteral("org"), QStringLiteral("gov"), QStringLiteral("edu"),
                                      QStringLiteral("ac"), QStringLiteral("or"), QStringLiteral("ne"),
                                      QStringLiteral("go")};
    return names.contains(label);
}

} // namespace

std::optional<QString> masterPlaylistUrl(const QString& url)
{
    // Group 1 is the path and group 4 the query; the _w and _b parts are dropped. So
    // live/chunklist_w12_b800.m3u8?t=1 becomes live/playlist.m3u8?t=1. Any other file name gives
    // none.
    static const QRegularExpression chunkList(
        QStringLiteral("^(.*/)chunklist(_w\\d+)?(_b\\d+)?\\.m3u8(\\?.*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = chunkList.match(url);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1) + QStringLiteral("playlist.m3u8") + match.captured(4);
}

LiveCandidates liveCandidates(const QString& url, const std::optional<QString>& relay, const LivePlatform& platform)
{
    const std::optional<QString> master = masterPlaylistUrl(url);
    const std::optional<QString> relayUrl = relay && !relay->isEmpty() ? relay : std::nullopt;
    LiveCandidates list;
    // Every candidate keeps the rule for media addresses, in the form the player is handed.
    auto add = [&list](PlayerKind kind, const std::optional<QString>& address) {
        // A missing address, or one that webMediaAddressText gives no text for, adds nothing, so
        // the list may be shorter than the calls below suggest, or empty.
        const std::optional<QString> checked = address ? webMediaAddressText(*address) : std::nullopt;
        if (checked)
            list.append(LiveCandidate{kind, *checked});
    };
    constexpr PlayerKind mpv = PlayerKind::Mpv;
    constexpr PlayerKind qt = PlayerKind::QtMultimedia;
    if (platform.tizen) {
        add(qt, url);
        add(qt, master);
        add(qt, relayUrl);
    } else if (platform.desktop) {
        add(mpv, url);
        add(mpv, master);
        add(mpv, relayUrl);
    } else if (platform.lowRam) {
        // Low memory puts Qt Multimedia ahead of mpv for the address itself and gives it the
        // master playlist too; the last branch starts with mpv instead.
        add(qt, url);
        add(mpv, url);
        add(qt, master);
        add(mpv, relayUrl);
    } else {
        add(mpv, url);
        add(qt, url);
        add(mpv, master);
        add(mpv, relayUrl);
    }
    return list;
}

std::optional<QString> siteRoot(const QString& url)
{
    const QString host = QUrl(url).host();
    // QUrl::host() leaves the port out, so a colon here means an IPv6 address. Like the dotted
    // numbers below, it has no site name to cut.
    if (host.isEmpty() || host.contains(QLatin1Char(':')))
        return std::nullopt;
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (numeric.match(host).hasMatch())
        return std::nullopt;
    const QStringList labels = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.size() < 2)
        return std::nullopt;
    const qsizetype n = labels.size();
    // Keeps three labels under a country's second level, otherwise two: tv.site.co.uk gives
    // site.co.uk, and cdn.site.com gives site.com. Requiring three labels keeps the mid() start
    // from going below 0.
    const bool countryLevel = n >= 3 && isTwoLetters(labels.at(n - 1)) && isCountrySecondLevel(labels.at(n - 2));
    const QStringList kept = labels.mid(n - (countryLevel ? 3 : 2));
    return QStringLiteral("https://") + kept.join(QLatin1Char('.'));
}

HttpHeaders liveHeaders(const QString& url, int attempt)
{
    HttpHeaders headers{{QByteArrayLiteral("User-Agent"), QByteArray(kUserAgent)}};
    // Attempts 1 and 3 name the site, 0 and 2 do not, so a retry offers the server the other form.
    // Referer ends in a slash, while Origin is scheme and host alone. Without a site root both
    // forms are the same.
    if (attempt % 2 == 1) {
        if (const std::optional<QString> root = siteRoot(url)) {
            headers.append({QByteArrayLiteral("Referer"), (*root + QLatin1Char('/')).toUtf8()});
            headers.append({QByteArrayLiteral("Origin"), root->toUtf8()});
        }
    }
    return headers;
}

} // namespace qb
