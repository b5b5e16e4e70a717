/*
 * Looks a request up in two passes: routes with the exact path first, then prefixes, each list in
 * the order of registration.
 */
#include "router.h"

namespace qb::service {

void Router::add(const QByteArray& method, const QString& path, Handler handler) {
    m_routes.append({method, path, std::move(handler)});
}

void Router::addPrefix(const QString& prefix, Handler handler) {
    m_prefixRoutes.append({prefix, std::move(handler)});
}

HttpResponse Router::dispatch(const HttpRequest& request) const {
    const QByteArray method = request.method == "HEAD" ? QByteArray("GET") : request.method;
    QList<QByteArray> allowed;
    for (const Route& route : m_routes) {
        if (route.path != request.path)
            continue;
        if (route.method == method)
            return route.handler(request);
        // The path fits but not the method, so the search goes on: the same path may be registered
        // again for another method.
        allowed.append(route.method);
        if (route.method == "GET")
            allowed.append("HEAD");
    }
    // Decided before the prefixes, so a prefix route that also covers this path is not tried.
    if (!allowed.isEmpty()) {
        return HttpResponse::error(405, QStringLiteral("method not allowed"))
            .withHeader("Allow", allowed.join(", "));
    }
    for (const PrefixRoute& route : m_prefixRoutes) {
        if (request.path.startsWith(route.prefix))
            return route.handler(request);
    }
    return HttpResponse::error(404, QStringLiteral("not found"));
}

} // namespace qb::service
