#pragma once

#include <cstddef>

namespace Tarvoline::Zelk {

// The certificate-authority bundle (PEM) of the build machine, embedded at build time; the
// transport's retry after a certificate failure uses it.
extern const char kBuiltInCaBundle[];
extern const size_t kBuiltInCaBundleSize;

}  // namespace Tarvoline::Zelk
