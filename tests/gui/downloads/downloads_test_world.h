#pragma once

// What main() makes once for the whole test program.

#include "integration/net/test_tls.h"

namespace lumat::test {
// The test authority named in servers.ini and the certificates it signed.
extern const TlsFiles* g_tls;
}  // namespace lumat::test
