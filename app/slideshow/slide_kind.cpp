/*
 * Looks up a slide's transition in the catalogue, passing an empty name for none.
 */
#include "slide_kind.h"

#include "transitions/transition_catalogue.h"

namespace qb {

QString transitionKeyOf(const nlohmann::ordered_json& slide)
{
    return TransitionCatalogue::transitionKey(PlaylistRecords::transition(slide).value_or(QString()));
}

} // namespace qb
