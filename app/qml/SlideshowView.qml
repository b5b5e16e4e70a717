import QtQuick
import Quillbeam
import QtQuick.Controls

// The slideshow screen's layers, bottom to top: the live view, the video layer, the slide layer
// and the expiry bar, turned by the screen's rotation. Keys and taps go to the controller.
FocusScope {
    id: view
    objectName: "slideshowView"

    required property SlideshowController controller

    readonly property bool sideways: controller !== null && controller.quarterTurns % 2 === 1

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    // The turned stack: sideways it is laid out with width and height swapped.
    Item {
        id: stack
        objectName: "slideStack"
        anchors.centerIn: parent
        width: view.sideways ? view.height : view.width
        height: view.sideways ? view.width : view.height
        rotation: view.controller ? view.controller.quarterTurns * 90 : 0

        // A video or live slide that cannot play here: black.
        Rectangle {
            objectName: "playerLayer"
            anchors.fill: parent
            color: "black"
            visible: view.controller !== null && view.controller.blackSlideKind !== SlideshowController.BlackSlideKind.None
        }

        // The live view: the stream's pictures once its player has them, black before.
        VideoSurface {
            objectName: "liveLayer"
            anchors.fill: parent
            cover: true
            frames: view.controller ? view.controller.liveFrames : null
            visible: frames !== null
        }

        // The video layer: the playing video, or the paused one under an incoming image.
        VideoSurface {
            objectName: "videoLayer"
            anchors.fill: parent
            frames: view.controller ? view.controller.videoFrames : null
            visible: frames !== null
        }

        TransitionItem {
            id: slideLayer
            objectName: "slideLayer"
            anchors.fill: parent
            visible: view.controller !== null && view.controller.slideLayer === SlideshowController.SlideLayer.Image
            controller: view.controller ? view.controller.transitionController : null
            transition: view.controller ? view.controller.transitionName : ""
            incoming: view.controller ? view.controller.slideImage : undefined
            outgoing: view.controller ? view.controller.outImage : undefined
            seed: view.controller ? view.controller.seed : 0
            zoomKey: seed
            dataTiming: view.controller ? view.controller.dataTiming : 10
            outgoingScale: view.controller ? view.controller.outgoingScale : 1
            overStatic: view.controller !== null && view.controller.overStatic
        }

        TransitionItem {
            id: leavingLayer
            objectName: "leavingLayer"
            anchors.fill: parent
            visible: view.controller !== null && view.controller.slideLayer === SlideshowController.SlideLayer.Leaving
            outOnly: true
            controller: view.controller ? view.controller.transitionController : null
            transition: view.controller ? view.controller.leavingTransition : ""
            outgoing: view.controller ? view.controller.leavingImage : undefined
            seed: view.controller ? view.controller.leavingSeed : 0
            dataTiming: 10
            outgoingScale: view.controller ? view.controller.leavingScale : 1
        }

        // A live stream starting: black with a small ring.
        Item {
            anchors.fill: parent
            visible: view.controller !== null && view.controller.slideLayer === SlideshowController.SlideLayer.LiveWaiting
            Rectangle {
                anchors.fill: parent
                color: "black"
            }
            // A turning half ring: 36 x 36, line width 3, white at 40 %.
            Item {
                id: liveRing
                objectName: "liveRing"
                anchors.centerIn: parent
                width: 36
                height: 36
                Item {
                    width: 18
                    height: 36
                    clip: true
                    Rectangle {
                        width: 36
                        height: 36
                        radius: 18
                        color: "transparent"
                        border.width: 3
                        border.color: "#66FFFFFF"
                    }
                }
                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 1200
                    loops: Animation.Infinite
                    running: liveRing.visible
                }
            }
        }

        Label {
            objectName: "noSlidesLabel"
            anchors.centerIn: parent
            visible: view.controller !== null && view.controller.noSlides
            text: "No Slides Available"
            color: "white"
            font.pixelSize: 20
        }

        TapHandler {
            onTapped: {
                if (view.controller)
                    view.controller.tapped()
            }
        }
    }

    // The playlist has expired: a gold bar with the configured message.
    Rectangle {
        objectName: "expiryBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 80
        color: "#F7BB27"
        visible: view.controller !== null && view.controller.expired
        Label {
            anchors.centerIn: parent
            text: view.controller ? view.controller.expiryMessage : ""
            color: "black"
            font.pixelSize: 25
            font.bold: true
        }
    }

    Keys.onPressed: (event) => {
        if (view.controller && view.controller.handleKey(event.key, event.isAutoRepeat))
            event.accepted = true
    }

    // Size, focus and frames of this view are followed by the controller.
    onControllerChanged: if (controller) controller.attachView(view)
    Component.onCompleted: if (controller) controller.attachView(view)
}
