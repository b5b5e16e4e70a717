import QtQuick
import Quillbeam
import QtQuick.Controls

// The slideshow's route: what the pairing screen opens it with. Until the slideshow is drawn here,
// the page shows how many slides it received and the screen's code.
Page {
    id: page
    objectName: "SlideShowScreen"

    required property AppShell shell
    required property int routeId
    required property var slides // compact JSON text of each slide record, in play order
    required property int orientation // degrees: 0 or 90
    required property int globalAutorefresh // seconds; 0 = not set
    required property int defaultAutorefresh // seconds
    required property string pairingCode

    StackView.visible: true
    background: Rectangle { color: "black" }

    Column {
        anchors.centerIn: parent
        spacing: 16
        Label {
            objectName: "slideCountLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.slides.length === 1 ? "1 slide" : page.slides.length + " slides"
            font.pixelSize: 40
            color: "#F7BB27"
        }
        Label {
            objectName: "codeLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.pairingCode
            font.pixelSize: 24
            color: "#C8C8C8"
        }
    }
}
