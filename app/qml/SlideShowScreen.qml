import QtQuick
import Quillbeam
import QtQuick.Controls

// The slideshow's route: shows the slideshow view of the controller the application made for this
// route (and ends when the route leaves the navigator).
Page {
    id: page
    objectName: "SlideShowScreen"

    required property AppShell shell
    required property int routeId
    property SlideshowController controller: null

    StackView.visible: true
    background: Rectangle { color: "black" }

    SlideshowView {
        id: view
        anchors.fill: parent
        controller: page.controller
        focus: true
    }
}
