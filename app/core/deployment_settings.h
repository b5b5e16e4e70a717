#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qb {

// Where this copy of the player finds its servers and the few names that differ between
// deployments. Each value comes from, later winning: the built-in default, the first existing
// quillbeam.ini of a list of candidate paths, and the environment variable "QUILLBEAM_" + the
// upper-case key (QUILLBEAM_APP_SERVER, ...).
//
// quillbeam.ini holds UTF-8 lines "key = value". Blank lines, lines starting with '#' or ';' and
// "[section]" lines are skipped. White space around the key and the value and one pair of double
// quotes around the value are removed. Keys: app_server, status_server, service_domain, site_name,
// store_product_id, store_link_play, store_link_amazon, store_link_msstore, diagnosis_host,
// diagnosis_ip. Anything else is ignored with one log line for the file.
//
// app_server and status_server must be absolute http(s) addresses (otherwise the earlier value is
// kept, with a log line) and lose their trailing "/". An environment variable that is set but
// empty counts as not set.
struct DeploymentSettings {
    using EnvironmentLookup = std::function<std::optional<QString>(const QString& name)>;

    QString appServerBase = QStringLiteral("https://app.quillbeam.tv");
    QString statusServerBase = QStringLiteral("https://status.quillbeam.tv");
    QString serviceDomain = QStringLiteral("quillbeam.tv");
    QString siteName = QStringLiteral("quillbeam.tv");
    QString storeProductId;   // empty = none
    QString storeLinkPlay;    // empty = no store link
    QString storeLinkAmazon;  // empty = no store link
    QString storeLinkMsStore; // empty = no store link
    QString diagnosisHost = QStringLiteral("www.google.com"); // public web site probed by name and HTTPS
    QString diagnosisIp = QStringLiteral("8.8.8.8");          // IPv4 address probed on TCP port 443

    static DeploymentSettings load(const QStringList& iniCandidates, const EnvironmentLookup& env);
    // load() with the environment of this process.
    static DeploymentSettings fromEnvironment(const QStringList& iniCandidates);
    // The usual candidates: quillbeam.ini beside the executable, then in the config folder.
    // Empty inputs are left out.
    static QStringList candidatePaths(const QString& executablePath, const QString& configDir);
};

} // namespace qb
