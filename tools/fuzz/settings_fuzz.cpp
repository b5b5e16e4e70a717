// What the player keeps in its preferences and reads back at start: the player settings and the
// menu's UI texts (both first written from server replies), read as a damaged or edited file gives
// them, and then asked for every value.

#include "core/app_text.h"
#include "core/memory_prefs.h"
#include "core/player_settings.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return qbfuzz::quietQt();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    qb::MemoryPrefs prefs;
    prefs.setString(QStringLiteral("player_settings_json"), text);
    prefs.setString(QStringLiteral("cached_menu_json"), text);

    qb::PlayerSettings settings(prefs);
    settings.loadFromCache();
    const int hour = settings.restartHour();
    QB_FUZZ_CHECK(hour >= -1 && hour <= 23);
    QB_FUZZ_CHECK(settings.updateHour() >= 0 && settings.updateHour() <= 23);
    QB_FUZZ_CHECK(settings.setupDelayMinutes() >= 1 && settings.setupDelayMinutes() <= 120);
    QB_FUZZ_CHECK(settings.updateCheckHours() >= 1 && settings.updateCheckHours() <= 48);
    (void)settings.healthMinutes();

    qb::AppText texts(prefs, QStringLiteral("example.test"));
    texts.loadFromCache();
    (void)texts.uiLanguage();
    (void)texts.t(QStringLiteral("close"));
    (void)texts.t(QStringLiteral("retry"), QVariantMap{{QStringLiteral("seconds"), 5}});
    return 0;
}
