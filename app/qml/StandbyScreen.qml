import QtQuick
import Quillbeam
import QtQuick.Controls

// The stand-by screen: plain black while the display is off. Its controller replaces it with the
// pairing screen once the display is on again.
Page {
    id: page
    objectName: "StandbyScreen"

    required property AppShell shell
    required property int routeId

    readonly property StandbyController controller: shell.createStandby(routeId, page)

    StackView.visible: true
    background: Rectangle { color: "black" }

    Connections {
        target: page.Window.window
        function onFrameSwapped() {
            if (page.controller)
                page.controller.frameSwapped()
        }
    }
}
