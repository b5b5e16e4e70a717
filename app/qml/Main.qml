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
        function onResetRequested(routeId, page, props) {
            stack.clear(StackView.Immediate)
            stack.push(Qt.resolvedUrl(page + ".qml"), Object.assign({ shell: root.shell, routeId: routeId }, props), StackView.Immediate)
        }
        function onPushRequested(routeId, page, props) {
            stack.push(Qt.resolvedUrl(page + ".qml"), Object.assign({ shell: root.shell, routeId: routeId }, props))
        }
        function onReplaceRequested(routeId, page, props) {
            stack.replace(Qt.resolvedUrl(page + ".qml"), Object.assign({ shell: root.shell, routeId: routeId }, props))
        }
    }
    // popRequested is wired in C++-free form here: one line, no decision.
    Connections {
        target: root.shell.navigator
        function onPopRequested() { stack.pop() }
    }

    // The brand intro plays above every route during the first seconds.
    Item {
        id: brandIntroSlot
        objectName: "brandIntroSlot"
        anchors.fill: parent
        z: 1000
    }
}
