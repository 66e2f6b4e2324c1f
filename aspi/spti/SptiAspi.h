// The ASPI layer over Windows SCSI pass-through: the two entry points of wnaspi32.dll, answered
// by the request server every layer of ours shares, over the CD/DVD devices \\.\CdRom0,
// \\.\CdRom1, ...
#pragma once

#include "DeviceIo.h"
#include "ServedLayer.h"
#include "SptiTransport.h"

namespace sptiaspi {

using SptiAspi = aspi_common::ServedLayer<SptiTransport>;

}  // namespace sptiaspi
