#include "slide_kind.h"

#include "transitions/transition_catalogue.h"

#include <QLocale>

namespace qb {

QString transitionKeyOf(const nlohmann::ordered_json& slide)
{
    return TransitionCatalogue::transitionKey(PlaylistRecords::transition(slide).value_or(QString()));
}

QString logTime(const QDateTime& time)
{
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace qb
