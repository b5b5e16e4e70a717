/*
 * Runs the real pairing page in a window while the network, the probes and the slideshow opener
 * are fakes. A test scripts the HTTP replies by path and fills the preferences first, then calls
 * load(), which builds the window and starts the flow. From there the virtual clock triggers the
 * polls, and QTRY checks run the event loop until the QML has caught up. Items are looked up by
 * object name on whichever page is on top of the navigator stack, so the same helpers serve before
 * and after a page change.
 */
#include "app_shell.h"
#include "core/app_text.h"
#include "core/deployment_settings.h"
#include "core/memory_prefs.h"
#include "core/platform_info.h"
#include "core/virtual_clock.h"
#include "fake_connectivity.h"
#include "fake_diagnosis_probes.h"
#include "fake_http_transport.h"
#include "log_capture.h"
#include "pairing_fakes.h"
#include "monitoring/screen_power.h"
#include "net/endpoints.h"
#include "net/http_access.h"
#include "net/memory_secret_store.h"
#include "net/tv_auth.h"
#include "pairing/pairing_flow.h"
#include "playlist/saved_playlist.h"
#include "realtime/socket_handler.h"
#include "shell/navigator.h"
#include "shell/screen_flow.h"

#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Refers to the plugin of the statically linked QML module, which no other code here names, so the
// linker keeps it and the page's types can be found.
Q_IMPORT_QML_PLUGIN(QuillbeamPlugin)

using namespace qb;
using namespace qbtest;

namespace {
const QString kPairId = QStringLiteral("/pair_id.php");
const QString kSlider = QStringLiteral("/function_slider.php");
const QColor kGold(0xF7, 0xBB, 0x27);
} // namespace

// The root window as the application builds it, with the pairing services on fakes and a virtual
// clock.
struct ScreenWorld : PairingFakes {
    // The clock, navigator and preferences come from the base struct, which is complete before
    // these members are built from them.
    ScreenFlow flow{clock, navigator, prefs, false};
    AppShell appShell{navigator, texts};
    // Declared after the flow and the shell and so destroyed before them: the QML objects it owns
    // are gone before the objects they are bound to.
    QQmlApplicationEngine engine;
    // Owned by the engine as its root object and null until load() has run.
    QQuickWindow* window = nullptr;
    QStringList qmlWarnings; // what the QML engine reported: binding and script errors

    // Returns false when the QML gives no root object or the window is not exposed. Replies and
    // preferences must be in place before the call, since it already starts the flow.
    bool load()
    {
        // Connected before the load, so that errors raised while the root object is being created
        // are collected too.
        QObject::connect(&engine, &QQmlEngine::warnings, &engine, [this](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                qmlWarnings << warning.toString();
        });
        appShell.setPairingServices(&services);
        appShell.setFlow(&flow);
        // Has to come before load(), because initial properties are applied while the root object
        // is created.
        engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&appShell)}});
        engine.load(QUrl(QStringLiteral("qrc:/Quillbeam/Main.qml")));
        if (engine.rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        window->resize(960, 540);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // The first page appears once the splash time has passed on the virtual clock, so screen()
        // is already the pairing page when load() returns.
        flow.startHome();
        VirtualClock::drainEvents();
        clock.advance(ScreenFlow::kSplashTime);
        return true;
    }
    // Reads the stack's current item afresh on each call. A pointer kept from an earlier call
    // belongs to the earlier page and may dangle after a page change.
    QQuickItem* screen() const
    {
        auto* stack = window->findChild<QQuickItem*>(QStringLiteral("navigatorStack"));
        return stack->property("currentItem").value<QQuickItem*>();
    }
    QQuickItem* item(const QString& name) const { return screen()->findChild<QQuickItem*>(name); }
    PairingFlow* pairing() const { return screen()->property("flow").value<PairingFlow*>(); }
    // A missing item counts as not shown, and isVisible() is also false when a parent is hidden.
    bool shows(const QString& name) const
    {
        QQuickItem* i = item(name);
        return i && i->isVisible();
    }
};

class TstPairingScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The style must be chosen before the first QML that uses Qt Quick Controls is loaded, hence
    // once ahead of all tests.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void showsTheCodeInGoldThenTheLinkIconThenOpensTheSlideshow()
    {
        ScreenWorld w;
        w.transport.answer(kPairId, 200, "482913");
        w.transport.answer(kSlider, 200, "wait");
        QVERIFY(w.load());
        QCOMPARE(w.screen()->objectName(), QStringLiteral("PairingScreen"));
        QVERIFY(w.pairing());
        QCOMPARE(w.pairing()->routeId(), w.navigator.currentId());

        QTRY_VERIFY(w.shows(QStringLiteral("codeLabel")));
        QQuickItem* code = w.item(QStringLiteral("codeLabel"));
        QCOMPARE(code->property("text").toString(), QStringLiteral("482913"));
        QCOMPARE(code->property("color").value<QColor>(), kGold);
        QCOMPARE(code->property("font").value<QFont>().pixelSize(), 80);
        QVERIFY(w.shows(QStringLiteral("spinner")));
        QVERIFY(!w.shows(QStringLiteral("linkIcon")));
        QVERIFY(!w.shows(QStringLiteral("statusBlock")));

        // Gold digits on black in the code's row.
        const QImage shot = w.window->grabWindow(); // also settles the layout
        QCOMPARE(shot.pixelColor(5, 5), QColor(Qt::black));
        // One pixel row through the middle of the label is enough, as the digits' strokes cross
        // it. The mapping follows the grab because the label may still move until the layout has
        // settled.
        const QPointF centre = code->mapToScene(QPointF(code->width() / 2, code->height() / 2));
        int gold = 0;
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, int(centre.y()));
            // The tolerance allows for smoothed edges: red from 236, green from 176 to 198 and
            // blue below 80 count as gold.
            gold += (qAbs(c.red() - 0xF7) < 12 && qAbs(c.green() - 0xBB) < 12 && c.blue() < 0x50) ? 1 : 0;
        }
        QVERIFY2(gold > 20, "the code is drawn in gold");

        w.transport.answer(kSlider, 200, "Paired");
        // One poll period, so the next poll picks up the reply set just above.
        w.clock.advance(5s);
        QTRY_VERIFY(w.shows(QStringLiteral("linkIcon")));
        QVERIFY(!w.shows(QStringLiteral("spinner")));
        QVERIFY(w.shows(QStringLiteral("codeLabel")));
        QQuickItem* link = w.item(QStringLiteral("linkIcon"));
        const QImage pairedShot = w.window->grabWindow(); // also settles the layout
        const QRectF linkArea = link->mapRectToScene(QRectF(0, 0, link->width(), link->height()));
        int green = 0;
        for (int y = int(linkArea.top()); y < int(linkArea.bottom()); ++y) {
            for (int x = int(linkArea.left()); x < int(linkArea.right()); ++x) {
                const QColor c = pairedShot.pixelColor(x, y);
                green += (c.green() > 140 && c.red() < 120 && c.blue() < 120) ? 1 : 0;
            }
        }
        QVERIFY2(green > 50, "the link icon is drawn in green");
        // A QPointer turns null when its object is destroyed, so the end of the controller can be
        // seen without keeping it alive.
        const QPointer<PairingFlow> controller = w.pairing();

        // The first element carries just the orientation, so these four elements make three
        // slides.
        w.transport.answer(kSlider, 200,
                           "[{\"orientation\":\"H\"},{\"url\":\"a.jpg\"},{\"url\":\"b.jpg\"},{\"url\":\"c.jpg\"}]");
        w.clock.advance(5s);
        QTRY_COMPARE(w.screen()->objectName(), QStringLiteral("SlideShowScreen"));
        // The slideshow opens with the playlist and the code it was paired with.
        QCOMPARE(w.slideshows.opened.size(), 1);
        QCOMPARE(w.slideshows.opened.first().playlist.slides.size(), size_t(3));
        QCOMPARE(w.slideshows.opened.first().pairingCode, QStringLiteral("482913"));
        QCOMPARE(w.navigator.pages(), QStringList{"SlideShowScreen"});
        QTRY_VERIFY(controller.isNull()); // the controller ends with its page
        // A minute has room for twelve more polls, so a count that stays at two shows that polling
        // ended with the page.
        w.clock.advance(1min);
        QCOMPARE(w.transport.requestsTo(kSlider).size(), 2);
        QVERIFY2(w.qmlWarnings.isEmpty(), qPrintable(w.qmlWarnings.join(u'\n')));
    }

    void statusBlockShowsTheNetErrorAndDiagnosis()
    {
        ScreenWorld w;
        // With a saved code the flow goes straight to the playlist request, so no reply for a new
        // code is scripted.
        w.prefs.setString(QStringLiteral("pairing_code"), QStringLiteral("482913"));
        w.transport.fail(kSlider, QStringLiteral("Host app.example.test not found"));
        LogCapture quiet;
        QVERIFY(w.load());
        QTRY_VERIFY(w.shows(QStringLiteral("statusBlock")));
        QVERIFY(w.shows(QStringLiteral("codeLabel")));
        QCOMPARE(w.item(QStringLiteral("statusLabel"))->property("text").toString(),
                 QStringLiteral("No internet connection. Retrying…"));
        QVERIFY(w.shows(QStringLiteral("netErrorLabel")));
        QCOMPARE(w.item(QStringLiteral("netErrorLabel"))->property("text").toString(),
                 QStringLiteral("Host app.example.test not found"));
        QVERIFY(w.shows(QStringLiteral("diagnosisLabel")));
        QVERIFY(w.item(QStringLiteral("diagnosisLabel"))->property("text").toString().startsWith(
            QStringLiteral("DNS app ok")));

        // A server problem has no network details.
        w.transport.answer(kSlider, 500, "oops");
        w.clock.advance(10s);
        QTRY_COMPARE(w.item(QStringLiteral("statusLabel"))->property("text").toString(),
                     QStringLiteral("Server problem. Retrying…"));
        // The labels must be hidden again, not merely left with the text of the earlier failure.
        QVERIFY(!w.shows(QStringLiteral("netErrorLabel")));
        QVERIFY(!w.shows(QStringLiteral("diagnosisLabel")));
    }

    // As long as the first request for a saved code is unanswered, the code, the spinner and the
    // status block all stay hidden.
    void savedCodeStartShowsNothingButTheSpinnerAndStatus()
    {
        ScreenWorld w;
        w.prefs.setString(QStringLiteral("pairing_code"), QStringLiteral("482913"));
        // A request that gets no reply holds the page in this state, so the checks do not race
        // against an answer.
        w.transport.hang(kSlider);
        LogCapture quiet;
        QVERIFY(w.load());
        QVERIFY(!w.pairing()->showCodeView());
        QVERIFY(!w.shows(QStringLiteral("codeLabel")));
        QVERIFY(!w.shows(QStringLiteral("spinner")));
        QVERIFY(!w.shows(QStringLiteral("statusBlock")));
    }
};

// Windows need a GUI application object, which the guiless variant would not create.
QTEST_MAIN(TstPairingScreen)
#include "tst_pairing_screen.moc"
