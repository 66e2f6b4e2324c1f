// The release reader speaks the program's one result type.
#pragma once

#include "base/Result.h"

namespace release {

using base::Done;
using base::Result;

}  // namespace release
