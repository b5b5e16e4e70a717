import QtQuick
import QtQuick.Controls

// A stand-in for a menu opened above a screen: it takes the focus and counts the keys it gets.
Page {
    objectName: "MenuStandIn"
    required property var shell
    required property int routeId
    property int keysSeen: 0
    focus: true
    background: Rectangle { color: "#402040" }
    Keys.onPressed: keysSeen += 1
}
