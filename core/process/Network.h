// The network as the library's callers see it: the sockets start, and addresses of either family, numeric and
// looked up.
#pragma once

#include "core/platform/Net.h"

namespace nxCore {

/// An IPv4 socket address, byte for byte the platform's sockaddr_in.
using SocketAddress = Platform::SocketAddressV4;

using Platform::AddressFamilyIPv4;
using Platform::AddressV6;
using Platform::ConnectOutcome;
using Platform::InvalidIPv4;
using Platform::IsIPv4Text;
using Platform::LookupIPv4;
using Platform::LookupIPv6;
using Platform::LookupOutcome;
using Platform::MakeRoomForDescriptors;
using Platform::ParseIPv4;
using Platform::ParseIPv6;
using Platform::StartSockets;
using Platform::StopSockets;
using Platform::TryConnectIPv4;
using Platform::TryConnectIPv6;

} // namespace nxCore
