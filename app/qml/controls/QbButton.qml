import QtQuick
import QtQuick.Templates as T

// A raised button in the Material look, made of plain items only, so that it draws the same on
// every Qt Quick backend (the software one draws no shader effects). Its shadow is two
// translucent rectangles; focus (remote control) shows as a light ring.
T.Button {
    id: control

    property color accent: "#F7BB27"
    property color textColor: "#1B1B1B"

    implicitWidth: Math.max(88, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: 44
    leftPadding: 20
    rightPadding: 20
    focusPolicy: Qt.StrongFocus

    contentItem: Text {
        text: control.text
        font.pixelSize: 16
        font.weight: Font.Medium
        font.capitalization: Font.AllUppercase
        color: control.enabled ? control.textColor : "#80000000"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Item {
        Rectangle {
            x: 0
            y: control.down ? 3 : 2
            width: parent.width
            height: parent.height
            radius: 4
            color: "#33000000"
        }
        Rectangle {
            x: 1
            y: control.down ? 5 : 3
            width: parent.width - 2
            height: parent.height
            radius: 5
            color: "#1A000000"
        }
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: !control.enabled ? "#BDBDBD" : control.down ? Qt.darker(control.accent, 1.15) : control.accent
            border.width: control.visualFocus ? 3 : 0
            border.color: "#FFFFFF"
        }
    }
}
