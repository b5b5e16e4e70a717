import QtQuick
import Quillbeam
import QtQuick.Controls

// The first screen: the splash picture on near-black; it hands over to pairing by itself.
Page {
    id: page
    objectName: "SplashScreen"

    required property AppShell shell
    required property int routeId

    StackView.visible: true
    background: Rectangle { color: "#08090B" }

    Image {
        anchors.centerIn: parent
        width: Math.min(parent.width * 0.6, sourceSize.width)
        height: Math.min(parent.height * 0.6, sourceSize.height)
        fillMode: Image.PreserveAspectFit
        source: "assets/splash/splash_image.png"
        smooth: true
    }

    Component.onCompleted: shell.flow.splashShown(routeId)
}
