#pragma once

#include <QCoroTask>

namespace qb {

class MethodChannel;
class MemoryAndInput;

// Asks the host for the device's memory ("memInfo", 3 s) and sets the memory class: low-RAM when
// the host says so or the device has 2560 MB or less. Any failure leaves the defaults, silently.
QCoro::Task<> detectDeviceMemory(MethodChannel& host, MemoryAndInput& state);

} // namespace qb
