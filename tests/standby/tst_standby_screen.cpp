// The stand-by screen and the way out of and back into the slideshow: display off → stand-by →
// display on → pairing screen → a fresh slideshow.

#include "../pairing/pairing_fakes.h"
#include "app_shell.h"
#include "standby/standby_controller.h"
#include "slideshow/slideshow_controller.h"
#include "../slideshow/slideshow_fakes.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qb;
using namespace qbtest;

// A small stand-in for the view mirrors the navigator, building the pairing and stand-by
// controllers as the pages would, one event-loop turn later; the slideshow's controller comes with
// its route from the application's shell, as in the application.
struct StandbyWorld : PairingFakes {
    qb::ServerClock serverClock{clock, prefs, http, settings};
    qb::MemoryAndInput shell{clock};
    qb::BadMediaRecord badMedia{clock};
    FakeImageDecoder decoder{clock};
    qb::MediaHttpClient mediaHttp{clock, transport, http};
    qb::SlideImageLoader images{mediaHttp, decoder, shell, [] { return std::optional<QSizeF>(QSizeF(1920, 1080)); }};
    RecordingRestarter restarter;
    qb::SlideshowProcessState process;
    qb::SlideshowServices slideshow{clock, serverClock, http, connectivity, shell, power, navigator,
                                    badMedia, images, restarter, process};
    qb::AppShell appShell{navigator, texts};
    qb::PairingServices pairing{clock, prefs, http, endpoints, settings, texts, saved, power, socket, navigator, probes,
                                appShell};
    QObject view;
    std::unique_ptr<QObject> page;
    QPointer<SlideshowController> slideshowPage;
    StandbyController* standbyPage = nullptr;
    QStringList opened;

    StandbyWorld()
    {
        appShell.setSlideshowServices(&slideshow);
        QObject::connect(&navigator, &Navigator::stackChange, &view,
                         [this](Navigator::Op op, int routeId, const QString& name, const QVariantMap& props) {
                             if (op == Navigator::Op::Pop)
                                 return;
                             opened << name;
                             QMetaObject::invokeMethod(&view, [this, routeId, name, props] { show(routeId, name, props); },
                                                       Qt::QueuedConnection);
                         });
    }
    void show(int routeId, const QString& name, const QVariantMap& props)
    {
        if (!navigator.contains(routeId))
            return;
        slideshowPage = nullptr;
        standbyPage = nullptr;
        page.reset();
        if (name == QLatin1String("SlideShowScreen")) {
            slideshowPage = props.value(QStringLiteral("controller")).value<SlideshowController*>();
        } else if (name == QLatin1String("StandbyScreen")) {
            auto controller = std::make_unique<StandbyController>(power, navigator, routeId);
            standbyPage = controller.get();
            page = std::move(controller);
        } else if (name == QLatin1String("PairingScreen")) {
            auto flow = std::make_unique<PairingFlow>(pairing, routeId);
            flow->start();
            page = std::move(flow);
        }
    }
};

class TstStandbyScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void displayOffGoesToStandbyAndBackThroughPairing()
    {
        StandbyWorld w;
        w.prefs.setString(QStringLiteral("pairing_code"), QStringLiteral("482913"));
        const QByteArray body = "[{\"orientation\":\"H\"},{\"url\":\"http://media.example/a.jpg\",\"type\":\"image/jpeg\"}]";
        w.saved.save(QString::fromUtf8(body));
        w.transport.answer(QStringLiteral("/function_slider.php"), 200, body);
        w.transport.answer(QStringLiteral("/a.jpg"), 200, pictureBytes(QStringLiteral("a")));
        w.navigator.resetTo(QStringLiteral("PairingScreen"));
        w.clock.advance(1s);
        QVERIFY(w.slideshowPage);
        w.clock.advance(1s);
        QCOMPARE(pictureName(w.slideshowPage->slideImage()), QStringLiteral("a"));

        const QPointer<SlideshowController> slideshowBefore = w.slideshowPage;
        const SlideHistory halted(w.slideshowPage->session().sequencer());
        w.navigator.push(QStringLiteral("OperatorMenu"));
        w.power.setDisplayOff(true, QStringLiteral("display off"));
        QCOMPARE(w.navigator.pages(), QStringList{QStringLiteral("StandbyScreen")}); // the menu went too
        w.clock.advance(1ms);
        QVERIFY(w.standbyPage);
        w.standbyPage->frameSwapped(); // still off: it stays
        const qsizetype requestsBefore = w.transport.requests().size();
        w.clock.advance(5min);
        QCOMPARE(w.navigator.pages(), QStringList{QStringLiteral("StandbyScreen")});
        // The slideshow has ended: no slide, no refresh, status check or download meanwhile.
        QVERIFY(!slideshowBefore);
        QCOMPARE(w.transport.requests().size(), requestsBefore);
        QVERIFY(halted.started.isEmpty()); // the halted screen shows no slide

        w.navigator.push(QStringLiteral("SomeDialog"));
        w.power.setDisplayOff(false, QStringLiteral("display on"));
        // Quick changes while it leaves open no second pairing screen.
        w.power.setDisplayOff(true, QStringLiteral("display off"));
        w.power.setDisplayOff(false, QStringLiteral("display on"));
        QCOMPARE(w.navigator.pages(), QStringList{QStringLiteral("PairingScreen")});
        w.clock.advance(5s);
        QCOMPARE(w.opened.count(QStringLiteral("PairingScreen")), 2); // the first start and this one
        QCOMPARE(w.navigator.pages(), QStringList{QStringLiteral("SlideShowScreen")});
        QVERIFY(w.slideshowPage);
        w.clock.advance(1s);
        QCOMPARE(pictureName(w.slideshowPage->slideImage()), QStringLiteral("a"));
    }

    void displayBackBeforeTheFirstFrame()
    {
        StandbyWorld w;
        const int route = w.navigator.resetTo(QStringLiteral("StandbyScreen"));
        w.power.setDisplayOff(true, QStringLiteral("display off"));
        StandbyController standby(w.power, w.navigator, route);
        QSignalSpy changes(&w.navigator, &Navigator::changed);
        w.power.setDisplayOff(false, QStringLiteral("display on")); // heard: it leaves at once
        QCOMPARE(w.navigator.pages(), QStringList{QStringLiteral("PairingScreen")});
        QVERIFY(standby.leaving());

        // Came back before the stand-by screen listened: its first frame finds it on.
        const int second = w.navigator.resetTo(QStringLiteral("StandbyScreen"));
        StandbyController late(w.power, w.navigator, second);
        QVERIFY(!late.leaving());
        late.frameSwapped();
        QVERIFY(late.leaving());
        QCOMPARE(w.navigator.pages(), QStringList{QStringLiteral("PairingScreen")});
    }

};

QTEST_GUILESS_MAIN(TstStandbyScreen)
#include "tst_standby_screen.moc"
