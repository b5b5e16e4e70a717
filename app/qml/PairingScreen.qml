import QtQuick
import Quillbeam
import QtQuick.Controls

// The pairing screen: the code in large gold digits, the link icon once the dashboard has claimed
// it, a calm spinner while waiting, and the status block. Everything it shows comes from its
// controller, which also makes every decision.
Page {
    id: page
    objectName: "PairingScreen"

    required property AppShell shell
    required property int routeId

    readonly property PairingFlow flow: shell.createPairingFlow(routeId, page)
    readonly property bool hasCode: flow !== null && flow.pairingCode !== ""
    readonly property bool codeView: flow === null || flow.showCodeView
    readonly property bool hasStatus: flow !== null && flow.statusText !== ""

    StackView.visible: true
    background: Rectangle { color: "black" }

    Column {
        anchors.centerIn: parent
        spacing: 32

        Label {
            id: codeLabel
            objectName: "codeLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.codeView && page.hasCode
            text: page.flow ? page.flow.pairingCode : ""
            font.pixelSize: 80
            font.bold: true
            color: "#F7BB27"
        }

        // Two interlocked chain links: the dashboard has claimed this code.
        Item {
            id: linkIcon
            objectName: "linkIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.codeView && page.hasCode && page.flow.paired
            width: 64
            height: 64
            rotation: -45
            Repeater {
                model: 2
                Rectangle {
                    x: index === 0 ? 2 : 26
                    y: 22
                    width: 36
                    height: 20
                    radius: 10
                    color: "transparent"
                    border.color: "#4CAF50"
                    border.width: 5
                }
            }
        }

        Item {
            id: spinner
            objectName: "spinner"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.codeView ? !(page.hasCode && page.flow.paired) : page.hasStatus
            width: 48
            height: 48
            readonly property bool running: visible && page.flow !== null && page.flow.spinnerRunning

            Canvas {
                id: arc
                anchors.fill: parent
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = "#F7BB27"
                    ctx.lineWidth = 4
                    ctx.lineCap = "round"
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, width / 2 - 4, 0, Math.PI * 1.5)
                    ctx.stroke()
                }
                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 1200
                    loops: Animation.Infinite
                    running: spinner.running
                }
            }
        }

        Column {
            id: statusBlock
            objectName: "statusBlock"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.hasStatus
            spacing: 8

            Label {
                objectName: "statusLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.flow ? page.flow.statusText : ""
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 18
                color: "#C8C8C8"
            }
            Label {
                objectName: "netErrorLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.flow !== null && page.flow.showNetDetails && page.flow.lastNetError !== ""
                text: page.flow ? page.flow.lastNetError : ""
                font.pixelSize: 12
                color: "#8A8A8A"
            }
            Label {
                objectName: "diagnosisLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.flow !== null && page.flow.showNetDetails && page.flow.diagnosisLine !== ""
                text: page.flow ? page.flow.diagnosisLine : ""
                font.pixelSize: 12
                color: "#6E6E6E"
            }
        }
    }

    Component.onCompleted: if (flow) flow.start()
}
