#pragma once

#include "calm_spinner.h"
#include "connection_diagnosis.h"
#include "core/clock.h"
#include "net/http_transport.h"
#include "pairing_delays.h"
#include "playlist/playlist_records.h"
#include "playlist/slideshow_route.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace qb {

class AppText;
class DiagnosisProbes;
class Endpoints;
class HttpAccess;
class Navigator;
class Prefs;
class SavedPlaylist;
class ScreenPower;
class SocketHandler;
struct DeploymentSettings;

// What a pairing screen works with; all process-wide, all outliving every screen.
struct PairingServices {
    Clock& clock;
    Prefs& prefs;
    HttpAccess& http;
    const Endpoints& endpoints;
    const DeploymentSettings& settings;
    AppText& texts;
    SavedPlaylist& savedPlaylist;
    ScreenPower& screenPower;
    SocketHandler& socketHandler;
    Navigator& navigator;
    DiagnosisProbes& diagnosisProbes;
    SlideshowOpener& slideshows;
};

// The pairing screen's controller: it turns a fresh device into a paired screen and starts the
// slideshow of a paired one. A fresh device asks "pair_id.php" for a code, shows it and polls the
// playlist endpoint until the dashboard has claimed the code ("Paired") and assigned a playlist. A
// device with a saved code starts at once, from the saved playlist when the server is slow or
// unreachable. Failures back off up to two minutes; every wait pauses while the screen is off.
//
// One controller per pairing route. It acts only while its route is on the navigator and until it
// has opened the slideshow; a late answer after that changes nothing.
class PairingFlow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created for each pairing screen")
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY changed)
    Q_PROPERTY(bool paired READ paired NOTIFY changed)
    Q_PROPERTY(bool showCodeView READ showCodeView NOTIFY changed)
    Q_PROPERTY(bool opened READ opened NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool showNetDetails READ showNetDetails NOTIFY changed)
    Q_PROPERTY(QString lastNetError READ lastNetError NOTIFY changed)
    Q_PROPERTY(QString diagnosisLine READ diagnosisLine NOTIFY changed)
    Q_PROPERTY(bool spinnerRunning READ spinnerRunning NOTIFY spinnerRunningChanged)

public:
    static constexpr Duration kRequestTimeout = std::chrono::seconds(20);
    static constexpr Duration kFirstPoll = std::chrono::seconds(5);
    static constexpr Duration kBusyPoll = std::chrono::seconds(5);
    static constexpr Duration kPollBase = std::chrono::seconds(5);
    static constexpr Duration kSavedCodeBase = std::chrono::seconds(10);
    static constexpr Duration kSavedPlaylistWait = std::chrono::seconds(2);
    static constexpr int kMaxInvalidReplies = 3;
    static constexpr int kMaxNetErrorChars = 160;

    enum class PlaylistResult { Opened, Failed, ServerError, Paired, NotPaired };

    PairingFlow(const PairingServices& services, int routeId, QObject* parent = nullptr);
    ~PairingFlow() override;

    // Trimmed text of 4 to 32 letters or digits that is none of the pairing replies' words.
    static bool isValidPairingCode(const QString& text);

    // Begins the flow once; called when the screen is first shown.
    Q_INVOKABLE void start();

    QString pairingCode() const { return m_code.value_or(QString()); }
    bool paired() const { return m_paired; }
    bool showCodeView() const { return m_showCodeView; }
    bool opened() const { return m_opened; }
    QString statusText() const;
    bool showNetDetails() const;
    QString lastNetError() const { return m_lastNetError; }
    QString diagnosisLine() const { return m_diagnosis.line(); }
    bool spinnerRunning() const { return m_spinner.running(); }
    int routeId() const { return m_routeId; }
    const PairingDelays& delays() const { return m_delays; }

Q_SIGNALS:
    void changed();
    void spinnerRunningChanged();

private:
    enum class Status { None, Offline, Server };

    bool mounted() const;
    bool acting() const { return mounted() && !m_opened; }
    void setStatus(Status status);

    void whenScreenOn(std::function<void()> action);
    void cancelScreenWait();
    void scheduleRetry(Duration delay, std::function<void()> action);
    void pollSliderAfter(Duration delay);

    QCoro::Task<std::optional<HttpResponse>> get(QUrl url);
    void checkForSavedCode();
    QCoro::Task<> sendHardwareId(QString id);
    QCoro::Task<> pollSliderOnce();
    QCoro::Task<> startWithSavedCode(QString code);
    QCoro::Task<PlaylistResult> fetchSlideshow(QString code);
    void openSlideshow(const QString& code, Playlist playlist);
    QString newHardwareId() const;

    Clock& m_clock;
    Prefs& m_prefs;
    HttpAccess& m_http;
    const Endpoints& m_endpoints;
    AppText& m_texts;
    SavedPlaylist& m_savedPlaylistStore;
    ScreenPower& m_screenPower;
    SocketHandler& m_socketHandler;
    Navigator& m_navigator;
    SlideshowOpener& m_slideshows;
    const int m_routeId;

    ConnectionDiagnosis m_diagnosis;
    CalmSpinner m_spinner;
    PairingDelays m_delays;
    ClockTimer m_pollTimer;
    ClockTimer m_retryTimer;
    QMetaObject::Connection m_screenWait;

    bool m_started = false;
    std::optional<QString> m_code;
    bool m_paired = false;
    bool m_showCodeView = true;
    bool m_opened = false;
    bool m_pollInFlight = false;
    Status m_status = Status::None;
    QString m_lastNetError;
    int m_invalidReplyCount = 0;
    std::optional<Playlist> m_savedPlaylist;
    bool m_savedPlaylistLoaded = false;
};

} // namespace qb
