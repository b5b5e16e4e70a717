/*
 * Changes the route list first and then emits stackChange followed by changed, so listeners
 * already read the new depth and top route. Every route takes its id from one counter starting at
 * 1, which leaves 0 free to mean no route.
 */
#include "navigator.h"

namespace qb {

Navigator::Navigator(QObject* parent)
    : QObject(parent)
{
}

QStringList Navigator::pages() const
{
    QStringList out;
    for (const Route& r : m_routes)
        out.append(r.page);
    return out;
}

int Navigator::indexOf(int routeId) const
{
    for (int i = 0; i < m_routes.size(); ++i) {
        if (m_routes[i].id == routeId)
            return i;
    }
    return -1;
}

int Navigator::resetTo(const QString& page, const QVariantMap& props)
{
    const int id = m_nextId++;
    m_routes = {Route{id, page}};
    Q_EMIT stackChange(Op::Reset, id, page, props);
    Q_EMIT changed();
    return id;
}

int Navigator::push(const QString& page, const QVariantMap& props)
{
    const int id = m_nextId++;
    m_routes.append(Route{id, page});
    Q_EMIT stackChange(Op::Push, id, page, props);
    Q_EMIT changed();
    return id;
}

bool Navigator::pop()
{
    if (m_routes.size() <= 1)
        return false;
    m_routes.removeLast();
    Q_EMIT stackChange(Op::Pop, 0, {}, {});
    Q_EMIT changed();
    return true;
}

void Navigator::close(int routeId)
{
    const int index = indexOf(routeId);
    // Rejects an unknown id (-1) and the bottom route (0). With index 0 the loop below would never
    // end, because pop() refuses to remove the last route.
    if (index <= 0)
        return;
    // With ids 1, 2, 3 on the stack, close(2) has index 1 and pops 3, then 2.
    while (m_routes.size() > index)
        pop();
}

void Navigator::closeRoutesAbove(int routeId)
{
    const int index = indexOf(routeId);
    if (index < 0)
        return;
    while (m_routes.size() - 1 > index && m_routes.size() > 1)
        pop();
}

int Navigator::replace(int routeId, const QString& page, const QVariantMap& props)
{
    return replaceWith(routeId, page, [&props](int) { return props; });
}

int Navigator::replaceWith(int routeId, const QString& page, const std::function<QVariantMap(int newRouteId)>& propsFor)
{
    if (indexOf(routeId) < 0)
        return 0;
    // Afterwards the route to replace is the last one, which the assignment below relies on.
    closeRoutesAbove(routeId);
    const int id = m_nextId++;
    m_routes.last() = Route{id, page};
    // propsFor runs with the new route already on the stack, so it can look its id up.
    Q_EMIT stackChange(Op::Replace, id, page, propsFor(id));
    Q_EMIT changed();
    return id;
}

} // namespace qb
