// Whether the machine has a network connection.
#pragma once

namespace platform {

// True when some interface other than loopback is up and running with an
// address, or when the deployment setting `assume_network_alive` is set.
bool IsNetworkAlive();

}  // namespace platform
