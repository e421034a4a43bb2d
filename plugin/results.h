// The plug-in's view of the host interface: result codes, selectors and record layouts come
// from the host SDK headers, as a real plug-in's do.
#pragma once

#include <hostsdk/packed.h>
#include <hostsdk/records/entry.h>
#include <hostsdk/records/result_codes.h>
#include <hostsdk/records/selectors.h>

#include <stdint.h>

namespace sondrel {
using namespace hostsdk;
using ResultCode = int32_t;
} // namespace sondrel
