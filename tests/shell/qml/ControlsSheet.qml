import QtQuick
import QtQuick.Controls
import Quillbeam

// A sample of the player's own controls (top) and of the stock Material ones (bottom) on a dark
// background, for the drawing checks and the screenshots of both backends.
Rectangle {
    width: 640
    height: 360
    color: "#101010"

    QbPane {
        objectName: "pane"
        x: 20
        y: 20
        width: 280
        height: 200
        Column {
            spacing: 8
            QbButton {
                objectName: "button"
                text: "Refresh"
            }
            QbSwitch {
                objectName: "switchOn"
                text: "Keep on top"
                checked: true
            }
            QbSwitch {
                objectName: "switchOff"
                text: "Auto-start"
            }
        }
    }

    Pane {
        x: 340
        y: 20
        width: 280
        height: 150
        Material.elevation: 6
        Column {
            spacing: 8
            Button {
                text: "Refresh"
                highlighted: true
            }
            Switch {
                text: "Keep on top"
                checked: true
            }
        }
    }

    Text {
        x: 20
        y: 250
        color: "#A0A0A0"
        font.pixelSize: 14
        text: "left: Quillbeam controls · right: stock Material style"
    }
}
