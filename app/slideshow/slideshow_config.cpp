/*
 * Turns a route's property map into a SlideshowConfig: each playlist entry becomes a JSON record,
 * and the scalar settings are read with a default where their key is absent.
 */
#include "slideshow_config.h"

#include <QJsonDocument>
#include <QVariantList>

namespace qb {

namespace {

nlohmann::ordered_json slideFrom(const QVariant& value)
{
    QByteArray text;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        text = value.toString().toUtf8();
    else // an object handed over from script: its JSON form
        text = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
    // With exceptions switched off, malformed text gives a discarded value instead of throwing;
    // fromProps tests for that.
    return nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
}

} // namespace

SlideshowConfig SlideshowConfig::fromProps(const QVariantMap& props)
{
    SlideshowConfig config;
    const QVariantList slides = props.value(QStringLiteral("slides")).toList();
    config.slides.reserve(static_cast<size_t>(slides.size()));
    for (const QVariant& slide : slides) {
        nlohmann::ordered_json record = slideFrom(slide);
        // With three entries of which the second is malformed, the list is record, null, record,
        // and the third keeps index 2.
        config.slides.push_back(record.is_discarded() ? nlohmann::ordered_json() : std::move(record));
    }
    config.orientationDegrees = props.value(QStringLiteral("orientation"), 0).toInt();
    config.globalAutorefresh = props.value(QStringLiteral("globalAutorefresh"), 0).toInt();
    config.defaultAutorefresh = props.value(QStringLiteral("defaultAutorefresh"), 900).toInt();
    config.pairingCode = props.value(QStringLiteral("pairingCode")).toString();
    const QDateTime lastEnd = props.value(QStringLiteral("initialLastEndTime")).toDateTime();
    // An absent or unconvertible value gives an invalid QDateTime, which leaves the optional
    // empty.
    if (lastEnd.isValid())
        config.initialLastEndTime = lastEnd;
    return config;
}

} // namespace qb
