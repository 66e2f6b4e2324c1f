// The ASPI layer over Linux SG_IO: the two entry points of wnaspi32.so, answered by the
// request server every layer of ours shares, over the sg devices in sysfs.
#pragma once

#include "ServedLayer.h"
#include "SgTransport.h"
#include "SystemCalls.h"

namespace sgaspi {

using SgAspi = aspi_common::ServedLayer<SgTransport>;

}  // namespace sgaspi
