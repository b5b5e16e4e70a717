import QtQuick
import Quillbeam
import QtQuick.Controls
import QtQuick.Controls.Material

// The root window: the navigator's stack of routes under the brand-intro overlay. The stack only
// mirrors what the C++ navigator decides.
ApplicationWindow {
    id: root

    required property AppShell shell

    title: "Quillbeam TV"
    visible: false // shown by the application, full-screen
    width: 1280
    height: 720
    color: "black"

    Material.theme: Material.Dark
    Material.accent: "#F7BB27"
    Material.primary: "#F7BB27"

    StackView {
        id: stack
        objectName: "navigatorStack"
        anchors.fill: parent
        focus: true
        // Screens replace each other at once; nothing of the old screen stays on view.
        replaceEnter: null
        replaceExit: null
        pushEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 } }
        pushExit: null
        popEnter: null
        popExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 } }
    }

    Connections {
        target: root.shell.navigator
        function onStackChange(op, routeId, page, props) {
            const url = Qt.resolvedUrl(page + ".qml")
            const properties = Object.assign({ shell: root.shell, routeId: routeId }, props)
            switch (op) {
            case Navigator.Reset:
                stack.clear(StackView.Immediate)
                stack.push(url, properties, StackView.Immediate)
                break
            case Navigator.Push:
                stack.push(url, properties)
                break
            case Navigator.Replace:
                stack.replace(url, properties)
                break
            case Navigator.Pop:
                stack.pop()
                break
            }
        }
    }

    // The brand intro plays above every route during the first seconds.
    Item {
        id: brandIntroSlot
        objectName: "brandIntroSlot"
        anchors.fill: parent
        z: 1000
    }
}
