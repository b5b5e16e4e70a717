import QtQuick
import Quillbeam
import QtQuick.Controls

// The slideshow's route: creates the screen's controller from what the pairing flow (or a
// playlist swap) opened it with, and shows the slideshow view. The controller is destroyed with
// the page, which disposes the screen.
Page {
    id: page
    objectName: "SlideShowScreen"

    required property AppShell shell
    required property int routeId
    required property var slides // compact JSON text of each slide record, in play order
    required property int orientation // degrees
    required property int globalAutorefresh // seconds; 0 = not set
    required property int defaultAutorefresh // seconds
    required property string pairingCode
    property var initialLastEndTime: undefined

    readonly property SlideshowController controller: shell.createSlideshow(routeId, {
        slides: page.slides,
        orientation: page.orientation,
        globalAutorefresh: page.globalAutorefresh,
        defaultAutorefresh: page.defaultAutorefresh,
        pairingCode: page.pairingCode,
        initialLastEndTime: page.initialLastEndTime
    }, page)

    StackView.visible: true
    background: Rectangle { color: "black" }

    SlideshowView {
        id: view
        anchors.fill: parent
        controller: page.controller
        focus: true
    }

    Component.onCompleted: {
        if (controller)
            controller.start()
    }
}
