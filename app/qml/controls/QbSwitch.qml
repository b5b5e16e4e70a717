import QtQuick
import QtQuick.Templates as T

// An on/off switch in the Material look, made of plain items only (see QbButton).
T.Switch {
    id: control

    property color accent: "#F7BB27"
    property color textColor: "#FFFFFF"

    implicitWidth: indicator.width + spacing + contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: 48
    spacing: 12
    padding: 6
    focusPolicy: Qt.StrongFocus

    indicator: Item {
        x: control.leftPadding
        y: (control.height - height) / 2
        width: 44
        height: 28

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 16
            radius: 8
            color: control.checked ? Qt.rgba(control.accent.r, control.accent.g, control.accent.b, 0.5) : "#61FFFFFF"
        }
        Rectangle {
            // the handle's shadow
            x: handle.x
            y: handle.y + 1.5
            width: handle.width
            height: handle.height
            radius: width / 2
            color: "#40000000"
        }
        Rectangle {
            id: handle
            x: control.checked ? parent.width - width : 0
            y: (parent.height - height) / 2
            width: 24
            height: 24
            radius: 12
            color: control.checked ? control.accent : "#ECECEC"
            border.width: control.visualFocus ? 3 : 0
            border.color: "#FFFFFF"
            Behavior on x {
                NumberAnimation { duration: 120 }
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font.pixelSize: 16
        color: control.textColor
        verticalAlignment: Text.AlignVCenter
    }
}
