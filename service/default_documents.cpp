/*
 * Supplies the built-in answer for the menu, version and geoip documents. names() is the list that
 * isKnown() checks, and fallback() picks the content by the same strings, so a new document needs
 * an entry in both. The JSON is built anew on each call, so a caller may change what it gets.
 */
#include "default_documents.h"

namespace qb::service {

namespace {

// The document is built from the inside out: the troubleshoot texts go into the menu, and the menu
// into the document. Fill a level completely before assigning it to its parent.
Json menuDocument() {
    Json troubleshoot = Json::object();
    troubleshoot["check_server"] = "Server";
    troubleshoot["online"] = "Online";
    troubleshoot["offline"] = "Offline";
    troubleshoot["system_time"] = "System time";
    troubleshoot["unique_code"] = "Screen code";
    troubleshoot["local_cache_used"] = "Local cache used";
    troubleshoot["storage_use"] = "Storage used";
    troubleshoot["status_last_check"] = "Status last check";
    troubleshoot["status_last_check_respone"] = "Status last response";
    troubleshoot["no_schedule"] = "No schedule";
    troubleshoot["remaining"] = "Remaining";
    troubleshoot["last_refresh"] = "Last refresh";
    troubleshoot["device_information"] = "Device information";
    troubleshoot["app_version"] = "App version";
    troubleshoot["support_message"] = "Quillbeam reference service";

    Json menu = Json::object();
    menu["menu"] = "Menu";
    menu["auto_refresh"] = "Auto refresh";
    menu["refresh"] = "Refresh";
    menu["orientation"] = "Orientation";
    menu["choose_orientation_degree"] = "Choose orientation";
    menu["landscape"] = "Landscape";
    menu["portrait"] = "Portrait";
    menu["flip_landscape"] = "Landscape (flipped)";
    menu["flip_portrait"] = "Portrait (flipped)";
    menu["degree"] = "Degree";
    menu["refresh_minute"] = "Refresh every (minutes)";
    menu["auto_start"] = "Auto start";
    menu["auto_startdoyouwant"] = "Start the app automatically?";
    menu["auto_devicenotsupported"] = "Not supported on this device";
    menu["keep_top"] = "Keep on top";
    menu["restart_app"] = "Restart app";
    menu["save_app"] = "Save";
    menu["cancel_app"] = "Cancel";
    menu["restarttime_app"] = "Restart in (minutes)";
    menu["entervalue_app"] = "Enter a value";
    menu["screen_id"] = "Screen ID";
    menu["closemenu_window"] = "Close menu";
    menu["troubleshoot"] = "Troubleshoot";
    menu["permissions"] = "Permissions";
    menu["update_app"] = "Update app";
    menu["troubleshoot_sub_menu"] = troubleshoot;

    Json document = Json::object();
    document["menu"] = menu;
    document["expiry_message"] = "Subscription expired";
    document["no_slides"] = "No slides available";
    document["error"] = "Error";
    // Sent as an empty object, so the key is present although it holds nothing.
    document["app"] = Json::object();
    document["lang"] = "en";
    return document;
}

} // namespace

QStringList DefaultDocuments::names() {
    return {QStringLiteral("menu"), QStringLiteral("version"), QStringLiteral("geoip")};
}

// Names are compared exactly, including case: "Menu" is not "menu" and falls through to the end.
Json DefaultDocuments::fallback(const QString& name) {
    if (name == QLatin1String("menu"))
        return menuDocument();
    if (name == QLatin1String("version")) {
        // Nothing to update to: the same version as the player of this source tree.
        Json document = Json::object();
        document["latest_version"] = QB_PLAYER_VERSION;
        document["paused"] = false;
        return document;
    }
    if (name == QLatin1String("geoip")) {
        Json document = Json::object();
        // Coordinates are JSON numbers here, while the demo playlist's header carries its latitude
        // and longitude as strings.
        document["latitude"] = 48.137154;
        document["longitude"] = 11.576124;
        return document;
    }
    // An unknown name gives an empty object and no error, so a caller that must tell the
    // difference has to ask isKnown() first.
    return Json::object();
}

} // namespace qb::service
