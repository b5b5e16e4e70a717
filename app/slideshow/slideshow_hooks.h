#pragma once

#include <QString>

#include <functional>

namespace qb {

// Process-wide services a slideshow screen starts and stops with the pairing code it plays (each
// given only the code). Each may be left empty: the screen then skips that step.
struct SlideshowHooks {
    using CodeStep = std::function<void(const QString& pairingCode)>;

    // Start of the screen, in the order the screen calls them.
    CodeStep startPairedServices;   // location and health reports for the pairing code
    CodeStep loadTextsForCode;      // the texts and settings the server keeps for the code
    std::function<void()> forceFullScreen; // 2 s after the first frame
    CodeStep attachSocketHandler;   // the real-time channel of the code, with this screen's messages
    CodeStep loadMenuConfig;

    // Disposal: the real-time channel's messages stop coming to this screen.
    std::function<void()> detachSocketHandler;
};

} // namespace qb
