#pragma once

#include "core/async_wait.h"
#include "core/completion.h"
#include "core/deployment_settings.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_http_transport.h"
#include "media/media_lookup.h"
#include "monitoring/screen_power.h"
#include "net/http_access.h"
#include "net/media_http_client.h"
#include "net/server_clock.h"
#include "shell/navigator.h"
#include "shell/memory_and_input.h"
#include "slideshow/app_restarter.h"
#include "slideshow/bad_media_record.h"
#include "pictures/image_decoder.h"
#include "slideshow/media_file_remover.h"
#include "slideshow/menu_handler.h"
#include "slideshow/players/player_slides.h"
#include "pictures/slide_image_loader.h"
#include "slideshow/slideshow_services.h"
#include "slideshow/slide_playlist.h"
#include "slideshow/slide_sequencer.h"
#include "slideshow/slide_stage.h"
#include "slideshow/slideshow_session.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace qbtest {

using Json = nlohmann::ordered_json;

// Pictures as the fake server sends them: "pic:" + a name. The fake decoder turns them into a small
// picture that carries the name as its text "src", so a test can see which picture is on screen.
inline QByteArray pictureBytes(const QString& name)
{
    return "pic:" + name.toUtf8();
}

inline QString pictureName(const QImage& image)
{
    return image.text(QStringLiteral("src"));
}

// Decodes "pic:" data and files named "*.pic" (the name is the file's base name); anything else is
// no picture. A decode can be made to take time on the virtual clock.
class FakeImageDecoder final : public qb::ImageDecoder {
public:
    explicit FakeImageDecoder(qb::Clock& clock) : m_clock(clock) {}

    QHash<QString, qb::Duration> delays; // by picture name
    QStringList decoded;                 // names, in the order decoding began
    QList<int> widths;                   // the width asked for each
    QSet<QString> failOnce;              // names whose next decode fails (after its delay)

    QCoro::Task<QImage> decode(qb::ImageInput input, int width) override
    {
        QString name;
        if (input.isFile()) {
            if (input.filePath.endsWith(QLatin1String(".pic")))
                name = input.filePath.section(QLatin1Char('/'), -1).chopped(4);
        } else if (input.data.startsWith("pic:")) {
            name = QString::fromUtf8(input.data.mid(4));
        }
        if (name.isEmpty())
            throw qb::ImageDecodeError(QStringLiteral("not a picture"));
        decoded << name;
        widths << width;
        const qb::Duration delay = delays.value(name, qb::Duration::zero());
        if (delay > qb::Duration::zero())
            co_await qb::sleepFor(m_clock, delay);
        if (failOnce.remove(name))
            throw qb::ImageDecodeError(QStringLiteral("damaged picture: ") + name);
        QImage image(4, 2, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        image.setText(QStringLiteral("src"), name);
        co_return image;
    }

private:
    qb::Clock& m_clock;
};

// A media cache that knows some addresses as files (or none), answering at once or after a delay.
class FakeMediaLookup final : public qb::MediaLookup {
public:
    struct Shared {
        QHash<QString, QString> files; // url -> file path
        qb::Duration answerDelay = qb::Duration::zero();
        bool hang = false;
        QStringList asked;
        QList<Options> options;
        QList<int> queuedFrom;
        QList<size_t> predownloaded; // the number of slides of each predownload
        int cancels = 0;
        int usageRuns = 0;
    };

    explicit FakeMediaLookup(qb::Clock& clock, std::shared_ptr<Shared> shared)
        : m_clock(clock), m_shared(std::move(shared))
    {
    }

    QCoro::Task<std::optional<QString>> getCachedFile(QString url, Options options) override
    {
        const std::shared_ptr<Shared> shared = m_shared;
        shared->asked << url;
        shared->options << options;
        if (shared->hang) {
            qb::Completion<std::optional<QString>> never;
            co_return co_await never.wait();
        }
        if (shared->answerDelay > qb::Duration::zero())
            co_await qb::sleepFor(m_clock, shared->answerDelay);
        const auto it = shared->files.constFind(url);
        if (it == shared->files.constEnd())
            co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<> queueRestOfPlaylist(int from) override
    {
        m_shared->queuedFrom << from;
        co_return;
    }
    QCoro::Task<> predownloadSlides(std::vector<Json> slides) override
    {
        m_shared->predownloaded << slides.size();
        co_return;
    }
    void cancelQueuedDownloads() override { ++m_shared->cancels; }
    QCoro::Task<> calculateCacheUsage() override
    {
        ++m_shared->usageRuns;
        co_return;
    }

private:
    qb::Clock& m_clock;
    std::shared_ptr<Shared> m_shared;
};

// Video players on the virtual clock: a video starts `startDelay` after it is asked for (or never,
// with `hang`), then plays for `seconds`; each start is a play to count. Live slides fail.
class ScriptedVideos final : public qb::PlayerSlides {
public:
    explicit ScriptedVideos(qb::Clock& clock) : m_clock(clock) {}

    qb::Duration startDelay = qb::Duration::zero();
    bool hang = false;
    int seconds = 3;
    QStringList started; // the addresses asked for, in order
    std::function<void()> onReleaseAll; // what letting go of every player does besides (e.g. to the stage)

    void pauseAll() override {}
    bool hasPlayer() const override { return false; }
    void handOffVideo(qb::Duration) override {}
    void releaseVideosAfterFrame() override {}
    QCoro::Task<qb::SlideOutcome> playVideo(qb::SlideRequest request) override
    {
        started << request.url;
        if (hang) {
            qb::Completion<qb::SlideOutcome> never;
            co_return co_await never.wait();
        }
        if (startDelay > qb::Duration::zero())
            co_await qb::sleepFor(m_clock, startDelay);
        co_return qb::SlideOutcome::shown(seconds, /*countPlay=*/true);
    }
    QCoro::Task<qb::SlideOutcome> playLive(qb::SlideRequest) override
    {
        co_return qb::SlideOutcome::failed(QStringLiteral("no live player"));
    }
    void haltForStandby() override {}
    void releaseAll() override
    {
        if (onReleaseAll)
            onReleaseAll();
    }

private:
    qb::Clock& m_clock;
};

class RecordingRestarter final : public qb::AppRestarter {
public:
    void hardRestartApp(const QString& reason, bool) override { reasons << reason; }
    QStringList reasons;
};

class RecordingRemover final : public qb::MediaFileRemover {
public:
    void removeCachedFile(const QString& url) override { removed << url; }
    QStringList removed;
};

class RecordingMenu final : public qb::MenuHandler {
public:
    struct Shared {
        QList<qb::MenuRequest> shown;
        int disposed = 0;
    };
    explicit RecordingMenu(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    void showMenu(const qb::MenuRequest& request) override { m_shared->shown << request; }
    void dispose() override { ++m_shared->disposed; }

private:
    std::shared_ptr<Shared> m_shared;
};

inline Json imageSlide(const QString& name, const QString& transition = {}, const QString& timing = QStringLiteral("7"))
{
    Json slide = Json::object();
    slide["url"] = (QStringLiteral("http://media.example/") + name + QStringLiteral(".jpg")).toStdString();
    slide["type"] = "image/jpeg";
    if (!timing.isNull())
        slide["data_timing"] = timing.toStdString();
    if (!transition.isEmpty())
        slide["transition"] = transition.toStdString();
    return slide;
}

inline QString urlOf(const QString& name)
{
    return QStringLiteral("http://media.example/") + name + QStringLiteral(".jpg");
}

// The process-wide services of the slideshow on fakes and a virtual clock, over a transport of
// type Transport made on the clock (the scripted server of SlideshowFakes, the dashboard of
// ScheduleWorld). The one member list both worlds share.
template <class Transport>
struct SlideshowWorld {
    SlideshowWorld() { setUp(); }
    explicit SlideshowWorld(const QDateTime& start) : clock(start) { setUp(); }
    SlideshowWorld(const SlideshowWorld&) = delete;
    SlideshowWorld& operator=(const SlideshowWorld&) = delete;

    qb::VirtualClock clock;
    qb::MemoryPrefs prefs;
    qb::DeploymentSettings settings;
    Transport transport{clock};
    FakeConnectivity connectivity;
    qb::HttpAccess http{clock, transport, settings, connectivity};
    qb::ServerClock serverClock{clock, prefs, http, settings};
    qb::MemoryAndInput shell{clock};
    qb::PlatformInfo platform{qb::PlatformProbe::pretend(QStringLiteral("linux"))};
    qb::ScreenPower power{platform};
    qb::Navigator navigator;
    RecordingRemover remover;
    qb::BadMediaRecord badMedia{clock};
    FakeImageDecoder decoder{clock};
    qb::MediaHttpClient mediaHttp{clock, transport, http};
    qb::SlideImageLoader images{mediaHttp, decoder, shell, [] { return std::optional<QSizeF>(QSizeF(1280, 720)); }};
    RecordingRestarter restarter;
    qb::SlideshowProcessState process;
    std::shared_ptr<FakeMediaLookup::Shared> media = std::make_shared<FakeMediaLookup::Shared>();
    std::shared_ptr<RecordingMenu::Shared> menu = std::make_shared<RecordingMenu::Shared>();
    qb::SlideshowServices services{clock, serverClock, http, connectivity, shell, power, navigator,
                                   badMedia, images, restarter, process};

private:
    void setUp()
    {
        settings.appServerBase = QStringLiteral("https://app.example.test");
        settings.statusServerBase = QStringLiteral("https://status.example.test");
        settings.serviceDomain = QStringLiteral("example.test");
        badMedia.setFileRemover(&remover);
        services.makeMediaLookup = [this](const qb::SlidePlaylist&) -> std::unique_ptr<qb::MediaLookup> {
            return std::make_unique<FakeMediaLookup>(clock, media);
        };
        services.makeMenuHandler = [this]() -> std::unique_ptr<qb::MenuHandler> {
            return std::make_unique<RecordingMenu>(menu);
        };
    }
};

// The slideshow's services with pictures from a scripted server ("/<name>.jpg" answers
// "pic:<name>"), decoded by the fake decoder.
struct SlideshowFakes : SlideshowWorld<FakeHttpTransport> {
    // Serves the picture of each name.
    void servePictures(const QStringList& names)
    {
        for (const QString& name : names)
            transport.answer(QStringLiteral("/") + name + QStringLiteral(".jpg"), 200, pictureBytes(name));
    }

    // A screen of code "482913" playing `slides` on route routeId, started (the clock not moved).
    std::unique_ptr<qb::SlideshowSession> startSession(std::vector<nlohmann::ordered_json> slides, int routeId)
    {
        qb::SlideshowRoute route;
        route.playlist.slides = std::move(slides);
        route.pairingCode = QStringLiteral("482913");
        auto session = std::make_unique<qb::SlideshowSession>(services, std::move(route), routeId);
        session->start();
        return session;
    }
};

// The history of a screen's slide changes as its sequencer tells it: the slides handed to their
// handlers, the slides passed over and why, the waits when nothing could be shown, the slide ends
// armed.
class SlideHistory final : public QObject {
public:
    struct Skip {
        int index = 0;
        QString url;
        qb::SlideSkip why = qb::SlideSkip::Failed;
        QString reason; // a failed handler's own words
    };
    struct Wait {
        int seconds = 0;
        bool allFailedMedia = false;
    };

    explicit SlideHistory(qb::SlideSequencer& sequencer)
    {
        connect(&sequencer, &qb::SlideSequencer::slideStarted, this, [this](const qb::SlideStart& s) { started << s; });
        connect(&sequencer, &qb::SlideSequencer::slideSkipped, this,
                [this](int index, const QString& url, qb::SlideSkip why, const QString& reason) {
                    skipped << Skip{index, url, why, reason};
                });
        connect(&sequencer, &qb::SlideSequencer::nothingPlayable, this,
                [this](int seconds, bool allFailed) { waits << Wait{seconds, allFailed}; });
        connect(&sequencer, &qb::SlideSequencer::slideEndArmed, this, [this](int seconds) { endsArmed << seconds; });
    }

    QList<qb::SlideStart> started;
    QList<Skip> skipped;
    QList<Wait> waits;
    QList<int> endsArmed;

    // The playlist positions of the slides started, in order.
    QList<int> startedIndexes() const
    {
        QList<int> out;
        for (const qb::SlideStart& s : started)
            out << s.index;
        return out;
    }
    int startsOf(const QString& url) const
    {
        return int(std::count_if(started.begin(), started.end(), [&](const qb::SlideStart& s) { return s.url == url; }));
    }
    // The slides passed over for `why`: their playlist positions, in order.
    QList<int> skippedIndexes(qb::SlideSkip why) const
    {
        QList<int> out;
        for (const Skip& s : skipped) {
            if (s.why == why)
                out << s.index;
        }
        return out;
    }
    int skipsOf(const QString& url, qb::SlideSkip why) const
    {
        return int(std::count_if(skipped.begin(), skipped.end(),
                                 [&](const Skip& s) { return s.url == url && s.why == why; }));
    }
    // The reasons the handlers gave for the slides of `url` they could not show, in order.
    QStringList failuresOf(const QString& url) const
    {
        QStringList reasons;
        for (const Skip& s : skipped) {
            if (s.url == url && s.why == qb::SlideSkip::Failed)
                reasons << s.reason;
        }
        return reasons;
    }
};

// Every snapshot of a stage, one per change it told of.
class StageHistory final : public QObject {
public:
    explicit StageHistory(qb::SlideStage& stage)
    {
        connect(&stage, &qb::SlideStage::changed, this, [this, &stage] { snapshots << stage.snapshot(); });
    }

    QList<qb::StageSnapshot> snapshots;

    // The pictures that came on screen, in order (a picture shown again counts again).
    QStringList picturesShown() const
    {
        QStringList names;
        qint64 last = 0;
        for (const qb::StageSnapshot& s : snapshots) {
            if (s.image.isSet() && s.image.image.cacheKey() != last)
                names << pictureName(s.image.image);
            last = s.image.isSet() ? s.image.image.cacheKey() : 0;
        }
        return names;
    }
    // The kinds shown as black, in order.
    QList<qb::SlideKind> blackShown() const
    {
        QList<qb::SlideKind> kinds;
        qb::SlideKind last = qb::SlideKind::None;
        for (const qb::StageSnapshot& s : snapshots) {
            if (s.blackSlideKind != qb::SlideKind::None && s.blackSlideKind != last)
                kinds << s.blackSlideKind;
            last = s.blackSlideKind;
        }
        return kinds;
    }
};

} // namespace qbtest
