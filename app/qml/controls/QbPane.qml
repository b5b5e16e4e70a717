import QtQuick
import QtQuick.Templates as T

// A raised sheet (menus, dialogs) in the Material look, made of plain items only (see QbButton):
// its elevation is three translucent rectangles below and around it.
T.Pane {
    id: control

    property color color: "#2B2B2B"
    property int elevation: 6

    padding: 16

    background: Item {
        Repeater {
            model: 3
            Rectangle {
                required property int index
                x: -index
                y: control.elevation / 3 * (index + 1) - index
                width: control.width + 2 * index
                height: control.height + 2 * index
                radius: 6 + index
                color: Qt.rgba(0, 0, 0, 0.16 - index * 0.04)
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 6
            color: control.color
        }
    }
}
