#pragma once
// A listening TCP socket on 127.0.0.1, on a port the system picks, for the
// test servers that speak the wire themselves.

#include <QtGlobal>

namespace LoopbackListener {

// The listening descriptor, its port in port; throws std::runtime_error
// naming who when it cannot listen.
int open(quint16 &port, const char *who);

} // namespace LoopbackListener
