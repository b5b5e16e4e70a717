import QtQuick
import Quillbeam
import QtQuick.Controls

// Stands in for the pairing screen until pairing arrives.
Page {
    id: page
    objectName: "PairingScreen"

    required property AppShell shell
    required property int routeId

    StackView.visible: true
    background: Rectangle { color: "#08090B" }

    Column {
        anchors.centerIn: parent
        spacing: 24
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.shell.productName
            font.pixelSize: 72
            font.bold: true
            color: "#F7BB27"
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Getting a pairing code…"
            font.pixelSize: 28
            color: "#C8C8C8"
        }
    }
}
