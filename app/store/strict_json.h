#pragma once

#include "core/strict_json.h"

namespace ovelta_lib {
namespace strict_json = pevo_core::strict_json;
}
